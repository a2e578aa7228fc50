// One device: its link, GATT discovery, writes, reads, notifications and descriptors.

#include "PeripheralBluez.h"

#include <algorithm>

#include "BluezCall.h"
#include "BluezFailure.h"
#include "CentralBluez.h"
#include "GattValues.h"

namespace orvane {
namespace {

// Our own failures; the details are for tests and the log.
const BluetoothError notConnected{BluetoothFailure::notConnected, "Not connected."};
// One fixed error per failure this file reports for itself; each is copied into the delegate
// callbacks that report it.
const BluetoothError linkLostError{BluetoothFailure::linkLost, "The connection was lost."};
const BluetoothError deviceGone{BluetoothFailure::deviceGone, "The device is gone."};
const BluetoothError adapterOff{BluetoothFailure::adapterOff, "Bluetooth isn’t on."};
const BluetoothError unknownAttribute{BluetoothFailure::attributeGone, "Unknown service or characteristic."};
const BluetoothError discoveryTimedOutError{BluetoothFailure::timedOut, "Service discovery timed out."};
const BluetoothError attributeRemoved{BluetoothFailure::attributeGone, "The characteristic was removed."};
const BluetoothError descriptorRemoved{BluetoothFailure::attributeGone, "The descriptor was removed."};
const BluetoothError unknownDescriptor{BluetoothFailure::attributeGone, "Unknown descriptor."};
const BluetoothError oddAnswer{BluetoothFailure::failed, "BlueZ answered a read with something else than bytes."};

// The bytes of a ReadValue reply, which must be (ay).
std::optional<Bytes> bytesRead(const CallReply& reply) {
    // A reply with no value, or with a value of any other type, gives nullopt, which the callers
    // report as oddAnswer; otherwise child 0 of the tuple is turned into bytes.
    if (!reply.value || !g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE("(ay)"))) return std::nullopt;
    return bytesValue(reply.value.child(0).get());
}

// The result is a floating GVariant; every use passes it through a "@a{sv}" slot of g_variant_new,
// which takes ownership of it.
GVariant* noOptions() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// GATT object paths in handle order (the order of the device's table).
void sortByHandle(std::vector<std::string>& paths) {
    // The comparison falls back to the path strings only when two handles are equal, so the order
    // stays total and the same from one call to the next.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        const long ha = handleOfPath(a);
        const long hb = handleOfPath(b);
        return ha != hb ? ha < hb : a < b;
    });
}

}  // namespace

// The cancellable exists from the start, so every BlueZ call made before the first link can
// already be tied to one.
PeripheralBluez::PeripheralBluez(std::weak_ptr<CentralBluez> central, Uuid id, std::string path)
    : central_(std::move(central)), id_(id), path_(std::move(path)), linkCancellable_(adopt(g_cancellable_new())) {}

// Cancelling the link's calls and the three timers keeps queued work from firing for an object
// that is going away; the callbacks also hold only weak pointers, so any that still run find
// nothing.
PeripheralBluez::~PeripheralBluez() {
    g_cancellable_cancel(linkCancellable_.get());
    retryTimer_.cancel();
    discoveryTimer_.cancel();
    settleTimer_.cancel();
}

// The last name read is kept in lastName_, so the name is still given after the central is gone or
// the device object was removed (path_ empty).
std::optional<std::string> PeripheralBluez::name() const {
    if (const auto central = central_.lock(); central && !path_.empty())
        if (auto name = stringValue(central->objects().get(path_, deviceInterface, "Name")))
            lastName_ = std::move(name);
    return lastName_;
}

// The work runs on a later turn of the central's queue, never inside the caller. It is dropped if
// this object or the central is gone by then, or, with sameLink, if a new link was started since
// posting (link_ moved on).
void PeripheralBluez::post(std::function<void(PeripheralBluez&)> work, bool sameLink) {
    const auto central = central_.lock();
    if (!central) return;
    central->queue().async([weak = weak_from_this(), link = link_, sameLink, work = std::move(work)] {
        const auto self = weak.lock();
        if (!self || self->central_.expired() || (sameLink && self->link_ != link)) return;
        work(*self);
    });
}

// With no delegate set, or the delegate gone, the callback is not run and the news is lost.
void PeripheralBluez::tell(const std::function<void(PeripheralDelegate&)>& callback) {
    if (const auto delegate = delegate_.lock()) callback(*delegate);
}

// Used before acting on a failed reply, so that a removal or disconnection BlueZ reported just
// before it is handled first. With no device path or no bus connection there is nothing to wait
// for, and a plain post does the job.
void PeripheralBluez::afterPendingSignals(std::function<void(PeripheralBluez&)> then, bool sameLink) {
    const auto central = central_.lock();
    if (!central) return;
    if (path_.empty() || !central->connection()) return post(std::move(then), sameLink);
    // Any answer will do: it comes after every signal BlueZ sent before it.
    callBluez(central->connection(), path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
              g_variant_new("(ss)", deviceInterface, "Connected"), sameLink ? linkCancellable_.get() : nullptr,
              [weak = weak_from_this(), link = link_, sameLink, then = std::move(then)](CallReply&) {
                  // The reply itself is ignored, error or not; only its arrival matters. A new
                  // link drops the work when sameLink is set, both here and through the
                  // cancellable.
                  const auto self = weak.lock();
                  if (self && (!sameLink || self->link_ == link) && !self->central_.expired()) then(*self);
              });
}

// The link ----------------------------------------------------------------

void PeripheralBluez::freshLink() {
    // Cancel the old cancellable before replacing it, and bump link_: every reply, timer and post
    // captured with the old link number then finds a mismatch and does nothing.
    g_cancellable_cancel(linkCancellable_.get());
    linkCancellable_ = adopt(g_cancellable_new());
    ++link_;
    retryWhenDown_ = false;
    retryTimer_.cancel();
    // Discovery starts over: no pending discoverServices calls, no wait for objects, no refetch
    // yet, and the table is not followed until finishServices runs again.
    servicesWanted_ = 0;
    waitingForObjects_ = false;
    refetched_ = false;
    tableKnown_ = false;
    discoveryTimer_.cancel();
    settleTimer_.cancel();
    // Every link discovers afresh.
    services_.clear();
    // The ServiceBluez objects stay in serviceObjects_ so their pointers survive a reconnection,
    // but their characteristic lists are emptied until discovery fills them again.
    for (auto& [path, service] : serviceObjects_) service->setCharacteristics({});
    for (auto& [path, descriptor] : descriptorObjects_) {
        descriptor->operations.clear();
        descriptor->sent = false;
    }
    // Commands in flight on the old link are dropped without an isReadyToSendWriteWithoutResponse
    // call; the count simply starts again at zero.
    commandsInFlight_ = 0;
    sendsPosted_ = false;  // the posted sends belong to the old link
    const auto central = central_.lock();
    for (auto& [path, characteristic] : characteristicObjects_) {
        characteristic->setDescriptors({});
        characteristic->queued.clear();
        characteristic->requestSent = false;
        characteristic->readSent = false;
        characteristic->heldValues.clear();
        characteristic->commandsSent = 0;
        characteristic->notifyChanges.clear();
        characteristic->changingNotify = false;
        characteristic->notifying = false;
        // BlueZ keeps notify sessions over a reconnection and would send
        // values nobody asked for on the next link: end ours now.
        if (characteristic->mayHaveSession && central && central->connection())
            callBluez(central->connection(), path.c_str(), characteristicInterface, "StopNotify", nullptr, nullptr, {});
        characteristic->mayHaveSession = false;
    }
}

void PeripheralBluez::connect() {
    const auto central = central_.lock();
    if (!central) return;
    switch (state_) {
    // A second connect() while one is under way gets no extra callback; the one attempt reports
    // once.
    case PeripheralState::connecting: return;  // the attempt under way answers
    case PeripheralState::connected:
        // Already connected: the delegate hears didConnect again, on a later turn, as if the
        // connection had just been made.
        return post([](PeripheralBluez& self) {
            if (const auto c = self.central_.lock())
                c->tell([&](CentralDelegate& d, Central& m) { d.didConnect(m, self.shared_from_this()); });
        });
    case PeripheralState::disconnecting:
        // BlueZ refuses a new attempt until the old link is down.
        connectWhenDown_ = true;
        return;
    case PeripheralState::disconnected: break;
    }
    // An empty path means BlueZ removed the device object (deviceRemoved clears it), so the
    // failure is deviceGone; otherwise the adapter is off. Either way the answer is posted, never
    // given inside connect().
    if (path_.empty() || !central->poweredOn()) {
        const BluetoothError error = path_.empty() ? deviceGone : adapterOff;
        return post([error](PeripheralBluez& self) {
            if (const auto c = self.central_.lock())
                c->tell([&](CentralDelegate& d, Central& m) { d.didFailToConnect(m, self.shared_from_this(), error); });
        });
    }
    startConnect();
}

// freshLink runs first so any leftovers of an earlier link are ignored, and the retry budget is
// refilled for this attempt only.
void PeripheralBluez::startConnect() {
    if (path_.empty()) return;
    freshLink();
    state_ = PeripheralState::connecting;
    retriesLeft_ = connectRetries;
    sendConnect();
}

// Sent without a timeout because BlueZ answers Connect only when the link is up or the attempt has
// failed. A reply counts only while the same link is still connecting; cancel() or a loss in
// between makes it stale.
void PeripheralBluez::sendConnect() {
    const auto central = central_.lock();
    if (!central || path_.empty()) return;
    // The reply comes when the link is up (before the services are known),
    // or with BlueZ's reason when it failed.
    callBluez(
        central->connection(), path_.c_str(), deviceInterface, "Connect", nullptr, linkCancellable_.get(),
        [weak = weak_from_this(), link = link_](CallReply& reply) {
            const auto self = weak.lock();
            if (!self || self->link_ != link || self->state_ != PeripheralState::connecting) return;
            self->connectDone(reply);
        },
        noTimeout);
}

void PeripheralBluez::connectDone(CallReply& reply) {
    const auto central = central_.lock();
    if (!central) return;
    // An access-denied error is handed to the central and nothing else is done for this peripheral
    // here.
    if (reply.error && reply.error->kind == BluezErrorKind::accessDenied) return central->refused(*reply.error);
    // An absent Connected property counts as up: only an explicit false makes the link down. This
    // is read from the central's cached objects, not from the reply.
    const bool up = boolValue(central->objects().get(path_, deviceInterface, "Connected")) != false;
    // Example: retriesLeft_ starts at connectRetries; each aborted reply takes one, and once it
    // reaches zero the next aborted reply falls through to didFailToConnect. If the half-made link
    // is still up, deviceChanged starts the retry when Connected turns false.
    if (reply.error && reply.error->kind == BluezErrorKind::aborted && retriesLeft_ > 0) {
        // Radio trouble or a busy controller; another try usually works, but
        // only once the half-made link is down.
        --retriesLeft_;
        if (up) retryWhenDown_ = true;
        else retryLater();
        return;
    }
    // A reply with no error but Connected false is also a failure, reported with connectFailed.
    if (reply.error || !up) {
        // Never reported connected, so no disconnection follows either.
        freshLink();
        state_ = PeripheralState::disconnected;
        const BluetoothError error = reply.error
                                         ? bluetoothError(*reply.error, BluetoothFailure::connectFailed)
                                         : BluetoothError{BluetoothFailure::connectFailed, "The connection was lost."};
        return central->tell([&](CentralDelegate& d, Central& m) { d.didFailToConnect(m, shared_from_this(), error); });
    }
    // Success: the delegate hears didConnect before any service is known; discoverServices is
    // needed for those.
    state_ = PeripheralState::connected;
    central->tell([&](CentralDelegate& d, Central& m) { d.didConnect(m, shared_from_this()); });
}

// The delay comes from the central's options. The timer does not start a new link, so the Connect
// it sends keeps link_ and its reply is accepted by the same checks as the first one.
void PeripheralBluez::retryLater() {
    const auto central = central_.lock();
    if (!central) return;
    retryTimer_ = central->queue().after(central->options().connectRetryDelay, [weak = weak_from_this(), link = link_] {
        const auto self = weak.lock();
        if (self && self->link_ == link && self->state_ == PeripheralState::connecting) self->sendConnect();
    });
}

// A pending connectWhenDown_ request is cleared even when already disconnected, so cancel() also
// withdraws a connect() made while disconnecting.
void PeripheralBluez::cancel() {
    connectWhenDown_ = false;
    if (state_ == PeripheralState::disconnected || state_ == PeripheralState::disconnecting) return;
    const auto central = central_.lock();
    if (!central) return;
    // freshLink first, so the pending Connect reply and all operations of this link are dropped;
    // the Disconnect below is tied to the new link number and cancellable.
    freshLink();
    state_ = PeripheralState::disconnecting;
    // A pending Connect fails with "br-connection-canceled" and this one
    // succeeds; on a live link the reply waits for the link to go down.
    callBluez(central->connection(), path_.c_str(), deviceInterface, "Disconnect", nullptr, linkCancellable_.get(),
              [weak = weak_from_this(), link = link_](CallReply&) {
                  const auto self = weak.lock();
                  if (self && self->link_ == link) self->disconnectConfirmed();
              });
    // The delegate hears of it at once: BlueZ may take seconds to take a
    // live link down, and a new connect() meanwhile must not meet this news.
    post(
        [](PeripheralBluez& self) {
            if (const auto c = self.central_.lock())
                c->tell(
                    [&](CentralDelegate& d, Central& m) { d.didDisconnect(m, self.shared_from_this(), std::nullopt); });
        },
        false);
}

// Reached from the Disconnect reply, from Connected turning false, or from device removal; the
// state check makes every call after the first do nothing.
void PeripheralBluez::disconnectConfirmed() {
    if (state_ != PeripheralState::disconnecting) return;
    state_ = PeripheralState::disconnected;
    // connect() called while disconnecting is carried out now that BlueZ accepts a new attempt.
    if (std::exchange(connectWhenDown_, false)) startConnect();
}

// freshLink has already moved link_ on, so the report below is posted with sameLink false and
// still reaches the delegate.
void PeripheralBluez::linkLost() {
    const auto central = central_.lock();
    if (!central) return;
    freshLink();
    state_ = PeripheralState::disconnected;
    // When the adapter goes off, BlueZ takes the links down just before it
    // says so, and then the delegate learns it from the state alone: report
    // the loss once the signals sent by now are in, if the adapter has stayed on.
    afterPendingSignals(
        [timesOff = central->timesOff()](PeripheralBluez& self) {
            const auto c = self.central_.lock();
            if (!c || !c->poweredOn() || c->timesOff() != timesOff) return;
            c->tell(
                [&](CentralDelegate& d, Central& m) { d.didDisconnect(m, self.shared_from_this(), linkLostError); });
        },
        false);
}

// changed is the a{sv} of changed properties from PropertiesChanged; a property absent from it
// gives nullopt, so none of the comparisons below hold for it.
void PeripheralBluez::deviceChanged(GVariant* changed) {
    const auto connected = boolValue(VariantPtr::adopt(g_variant_lookup_value(changed, "Connected", nullptr)).get());
    if (connected == false) {
        if (state_ == PeripheralState::connected) return linkLost();  // one callback per lost link
        if (state_ == PeripheralState::disconnecting) return disconnectConfirmed();
        // A Connected false while connecting, after an aborted reply found the link still up, is
        // the moment to retry.
        if (state_ == PeripheralState::connecting && std::exchange(retryWhenDown_, false)) return retryLater();
        // Otherwise, while connecting, the attempt's reply decides.
    }
    const auto resolved =
        boolValue(VariantPtr::adopt(g_variant_lookup_value(changed, "ServicesResolved", nullptr)).get());
    // ServicesResolved true is acted on only while connected; tryResolve also needs a pending
    // discoverServices call.
    if (resolved == true && state_ == PeripheralState::connected) tryResolve();
}

// Clearing path_ marks the device as gone: connect() then fails with deviceGone. Detaching breaks
// the weak links of characteristics and descriptors still held by the caller, so they answer with
// no service or characteristic.
void PeripheralBluez::deviceRemoved() {
    path_.clear();
    serviceObjects_.clear();
    for (auto& [path, characteristic] : characteristicObjects_) characteristic->detach();
    characteristicObjects_.clear();
    for (auto& [path, descriptor] : descriptorObjects_) descriptor->detach();
    descriptorObjects_.clear();
    switch (state_) {
    case PeripheralState::connected: return linkLost();
    // A pending Connect is abandoned by freshLink, so this is the only answer the attempt gets.
    case PeripheralState::connecting: {
        const auto central = central_.lock();
        freshLink();
        state_ = PeripheralState::disconnected;
        if (central)
            central->tell(
                [&](CentralDelegate& d, Central& m) { d.didFailToConnect(m, shared_from_this(), deviceGone); });
        return;
    }
    case PeripheralState::disconnecting: return disconnectConfirmed();
    case PeripheralState::disconnected: return;
    }
}

// Only the state is reset here; no delegate callback is made.
void PeripheralBluez::adapterLost() {
    connectWhenDown_ = false;
    if (state_ == PeripheralState::disconnected) return;
    freshLink();
    state_ = PeripheralState::disconnected;
}

// The Disconnect is sent with no cancellable and no handler, so the freshLink just after cannot
// cancel it.
void PeripheralBluez::centralGone() {
    const auto central = central_.lock();
    if (central && central->connection() && !path_.empty() &&
        (state_ == PeripheralState::connecting || state_ == PeripheralState::connected))
        callBluez(central->connection(), path_.c_str(), deviceInterface, "Disconnect", nullptr, nullptr, {});
    freshLink();
    state_ = PeripheralState::disconnected;
    connectWhenDown_ = false;
}

// Discovery -----------------------------------------------------------------

void PeripheralBluez::discoverServices() {
    const auto central = central_.lock();
    if (!central) return;
    if (state_ != PeripheralState::connected)
        return post([](PeripheralBluez& self) {
            self.tell([&](PeripheralDelegate& d) { d.didDiscoverServices(self, notConnected); });
        });
    if (servicesWanted_++ == 0)
        discoveryTimer_ =
            central->queue().after(central->options().discoveryTimeout, [weak = weak_from_this(), link = link_] {
                const auto self = weak.lock();
                if (self && self->link_ == link) self->discoveryTimedOut();
            });
    // Resolution is tried on a later turn, so even an already resolved device answers after
    // discoverServices returns.
    post([](PeripheralBluez& self) { self.tryResolve(); });
}

// Needs every condition at once: a pending discoverServices, a live link, no wait already under
// way, and BlueZ's ServicesResolved true.
void PeripheralBluez::tryResolve() {
    const auto central = central_.lock();
    if (!central || servicesWanted_ == 0 || state_ != PeripheralState::connected || waitingForObjects_) return;
    if (boolValue(central->objects().get(path_, deviceInterface, "ServicesResolved")) != true) return;
    // Service objects whose Device property is this device's path already exist, so the table is
    // taken as it is now.
    if (!central->objects().children(serviceInterface, "Device", path_).empty()) return finishServices();
    // Resolved, but no objects yet: BlueZ can say so before it has exported
    // them. Read its objects again, then take what came once none has come
    // for a moment (a device may have no services at all).
    waitingForObjects_ = true;
    // refetched_ is reset only by freshLink, so the central is asked for its objects again at most
    // once per link.
    if (!std::exchange(refetched_, true)) central->refetch(path_);
    // The empty path arms the longer first wait, gattWait.
    gattAdded({});
}

// Called with an object's path as it appears. Once the table is known, any new object refreshes
// it; before that, each object during a wait restarts the timer, so the table is taken after a
// quiet period.
void PeripheralBluez::gattAdded(const std::string& path) {
    if (tableKnown_ && !path.empty()) return refreshTable();
    if (!waitingForObjects_) return;
    const auto central = central_.lock();
    if (!central) return;
    settleTimer_.cancel();
    // Longer for the first object than for more after the last one.
    const BluezOptions& options = central->options();
    auto settled = [weak = weak_from_this(), link = link_] {
        const auto self = weak.lock();
        if (self && self->link_ == link && self->waitingForObjects_) self->finishServices();
    };
    // Example: the empty path arms gattWait; every object that then comes cancels it and arms
    // gattSettle, and finishServices runs once gattSettle passes with nothing new.
    settleTimer_ = central->queue().after(path.empty() ? options.gattWait : options.gattSettle, std::move(settled));
}

// One call handles a path whether it was a service, a characteristic or a descriptor; a path found
// in none of the maps only refreshes the table.
void PeripheralBluez::gattRemoved(const std::string& path) {
    // BlueZ removes the objects of a changed table in no fixed order: a
    // service may go before its characteristics, or after them.
    if (const auto it = serviceObjects_.find(path); it != serviceObjects_.end()) {
        for (auto& [charPath, characteristic] : characteristicObjects_)
            if (characteristic->service() == it->second) characteristic->detach();
        serviceObjects_.erase(it);
    }
    // The removed objects are kept alive past their erasure so they can still be answered below.
    CharacteristicPtr removed;
    if (const auto it = characteristicObjects_.find(path); it != characteristicObjects_.end()) {
        removed = it->second;
        characteristicObjects_.erase(it);
        for (auto& [descPath, descriptor] : descriptorObjects_)
            if (descriptor->belongsTo(removed.get())) descriptor->detach();
    }
    DescriptorPtr removedDescriptor;
    if (const auto it = descriptorObjects_.find(path); it != descriptorObjects_.end()) {
        removedDescriptor = it->second;
        descriptorObjects_.erase(it);
    }
    // The table is refreshed before anyone is answered, so delegates answered in abandon see it
    // without the removed object.
    if (tableKnown_) refreshTable();
    if (removed) abandon(removed);
    if (removedDescriptor) abandon(removedDescriptor);
}

// Answers go in a fixed order, not call order: requests, then reads, then notification changes,
// then the command count.
void PeripheralBluez::abandon(const CharacteristicPtr& characteristic) {
    // Whatever still waits on the removed object is owed an answer: BlueZ's
    // replies to it, if any come, find nothing left to answer.
    auto queued = std::exchange(characteristic->queued, {});
    auto changes = std::exchange(characteristic->notifyChanges, {});
    int requests = std::exchange(characteristic->requestSent, false) ? 1 : 0;
    int reads = std::exchange(characteristic->readSent, false) ? 1 : 0;
    int commands = std::exchange(characteristic->commandsSent, 0);
    characteristic->heldValues.clear();
    characteristic->changingNotify = false;
    characteristic->notifying = false;
    using Kind = CharacteristicBluez::Kind;
    // Example: requestSent true and queued holding command, read and request gives two
    // didWriteValue, one didReadValue and one command answered, plus commandsSent.
    for (const auto& operation : queued)
        (operation.kind == Kind::request ? requests : operation.kind == Kind::read ? reads : commands) += 1;
    const auto weak = weak_from_this();
    const auto link = link_;
    // A delegate may drop this peripheral or start a new link from inside a callback; the
    // remaining answers are then not given.
    const auto gone = [&] { return weak.expired() || link_ != link; };
    for (; requests > 0; --requests) {
        tell([&](PeripheralDelegate& d) { d.didWriteValue(*this, *characteristic, attributeRemoved); });
        if (gone()) return;
    }
    for (; reads > 0; --reads) {
        tell([&](PeripheralDelegate& d) { d.didReadValue(*this, *characteristic, Bytes{}, attributeRemoved); });
        if (gone()) return;
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        tell([&](PeripheralDelegate& d) { d.didUpdateNotificationState(*this, *characteristic, attributeRemoved); });
        if (gone()) return;
    }
    // Queued commands were counted in commandsInFlight_ by writeValue, so they are taken off here
    // with the sent ones.
    commandsAnswered(commands);
}

// Each operation gets its own answer in queue order, the sent one at the front included; its late
// BlueZ reply is dropped because ours() no longer finds the descriptor.
void PeripheralBluez::abandon(const DescriptorPtr& descriptor) {
    auto operations = std::exchange(descriptor->operations, {});
    descriptor->sent = false;
    const auto weak = weak_from_this();
    const auto link = link_;
    for (const auto& operation : operations) {
        if (operation.write)
            tell([&](PeripheralDelegate& d) { d.didWriteDescriptor(*this, *descriptor, descriptorRemoved); });
        else tell([&](PeripheralDelegate& d) { d.didReadDescriptor(*this, *descriptor, Bytes{}, descriptorRemoved); });
        if (weak.expired() || link_ != link) return;
    }
}

void PeripheralBluez::refreshTable() {
    // After discovery the table follows BlueZ's objects as they change, so
    // that "services" answers from what is there.
    const auto central = central_.lock();
    // Nothing is done while waiting for the first objects; finishServices lists the table then.
    if (!central || waitingForObjects_) return;
    listServices();
    // The copy keeps this loop's list fixed even if a callback from abandon inside
    // fillCharacteristics makes services_ change.
    const auto listed = services_;  // answers given on the way may change the list
    for (const auto& service : listed) fillCharacteristics(static_cast<ServiceBluez&>(*service));
}

void PeripheralBluez::finishServices() {
    const auto central = central_.lock();
    if (!central) return;
    // Both timers are cancelled so neither the settle nor the timeout path fires for a table
    // already taken.
    waitingForObjects_ = false;
    settleTimer_.cancel();
    discoveryTimer_.cancel();
    listServices();
    tableKnown_ = true;
    const auto weak = weak_from_this();
    const auto link = link_;
    // The count is cleared before the callbacks, so a discoverServices made from within one starts
    // a new batch with its own timer.
    for (int left = std::exchange(servicesWanted_, 0); left > 0; --left) {
        tell([&](PeripheralDelegate& d) { d.didDiscoverServices(*this, std::nullopt); });
        if (weak.expired() || link_ != link) return;
    }
}

// services_ is rebuilt in handle order from the service objects under this device; a service whose
// UUID is missing or cannot be parsed is left out.
void PeripheralBluez::listServices() {
    const auto central = central_.lock();
    if (!central) return;
    auto paths = central->objects().children(serviceInterface, "Device", path_);
    sortByHandle(paths);
    services_.clear();
    for (const std::string& path : paths) {
        const auto uuid =
            GattUuid::parse(stringValue(central->objects().get(path, serviceInterface, "UUID")).value_or(""));
        if (!uuid) continue;
        // The same ServiceBluez stays in place while its path keeps its UUID, so pointers compare
        // equal across refreshes; a new UUID at the same path gets a new object.
        auto& service = serviceObjects_[path];
        if (!service || service->uuid() != *uuid) service = std::make_shared<ServiceBluez>(path, *uuid);
        services_.push_back(service);
    }
}

// tableKnown_ stays false, so a later ServicesResolved with a new discoverServices can still
// complete discovery.
void PeripheralBluez::discoveryTimedOut() {
    const auto weak = weak_from_this();
    const auto link = link_;
    waitingForObjects_ = false;
    settleTimer_.cancel();
    for (int left = std::exchange(servicesWanted_, 0); left > 0; --left) {
        tell([&](PeripheralDelegate& d) { d.didDiscoverServices(*this, discoveryTimedOutError); });
        if (weak.expired() || link_ != link) return;
    }
}

void PeripheralBluez::discoverCharacteristics(const std::shared_ptr<Service>& service) {
    // A service counts as ours only if the map holds this very object under its path; a replaced
    // or foreign one gets unknownAttribute.
    const auto* mine = dynamic_cast<const ServiceBluez*>(service.get());
    const auto it = mine ? serviceObjects_.find(mine->path()) : serviceObjects_.end();
    const bool ours = it != serviceObjects_.end() && it->second == service;
    if (!service) return;
    if (!ours || state_ != PeripheralState::connected) {
        const BluetoothError error = ours ? notConnected : unknownAttribute;
        return post([service, error](PeripheralBluez& self) {
            self.tell([&](PeripheralDelegate& d) { d.didDiscoverCharacteristics(self, *service, error); });
        });
    }
    // The characteristics are read from BlueZ's objects when the posted work runs, not when the
    // call was made.
    post([target = it->second](PeripheralBluez& self) {
        self.fillCharacteristics(*target);
        self.tell([&](PeripheralDelegate& d) { d.didDiscoverCharacteristics(self, *target, std::nullopt); });
    });
}

// Same identity rules as listServices: the object under a path is kept only while its UUID, its
// properties and its owning service object all match.
void PeripheralBluez::fillCharacteristics(ServiceBluez& service) {
    const auto central = central_.lock();
    if (!central) return;
    const BluezObjects& objects = central->objects();
    auto paths = objects.children(characteristicInterface, "Service", service.path());
    sortByHandle(paths);
    std::vector<std::shared_ptr<Characteristic>> found;
    std::vector<CharacteristicPtr> replaced;
    const auto owner = serviceObjects_.find(service.path());
    for (const std::string& path : paths) {
        const auto uuid = GattUuid::parse(stringValue(objects.get(path, characteristicInterface, "UUID")).value_or(""));
        if (!uuid) continue;
        const std::uint32_t properties =
            propertiesFromFlags(stringsValue(objects.get(path, characteristicInterface, "Flags")));
        auto& characteristic = characteristicObjects_[path];
        // A characteristic whose service object was replaced is a new one.
        if (!characteristic || characteristic->uuid() != *uuid || characteristic->properties() != properties ||
            owner == serviceObjects_.end() || characteristic->service() != owner->second) {
            // Objects that were replaced are answered only after the service lists the new ones.
            if (characteristic) replaced.push_back(characteristic);
            characteristic = std::make_shared<CharacteristicBluez>(
                path, *uuid, properties,
                owner == serviceObjects_.end() ? std::weak_ptr<ServiceBluez>() : owner->second);
        }
        found.push_back(characteristic);
    }
    service.setCharacteristics(std::move(found));
    for (const auto& old : replaced) abandon(old);
}

// Writes ----------------------------------------------------------------------

PeripheralBluez::CharacteristicPtr PeripheralBluez::ours(const std::shared_ptr<Characteristic>& characteristic) const {
    // nullptr for another implementation's object or for a stale one: only the instance stored
    // under its path is ours, so calls with a replaced or removed characteristic fail.
    const auto* mine = dynamic_cast<const CharacteristicBluez*>(characteristic.get());
    if (!mine) return nullptr;
    const auto it = characteristicObjects_.find(mine->path());
    return it != characteristicObjects_.end() && it->second == characteristic ? it->second : nullptr;
}

void PeripheralBluez::writeValue(const Bytes& value, const std::shared_ptr<Characteristic>& characteristic,
                                 WriteType type) {
    const auto target = ours(characteristic);
    if (!target || state_ != PeripheralState::connected) {
        // Writes without response have no callback, so on failure they are dropped silently; a
        // null characteristic is also just ignored.
        if (type != WriteType::withResponse || !characteristic) return;
        const BluetoothError error = target ? notConnected : unknownAttribute;
        return post([characteristic, error](PeripheralBluez& self) {
            self.tell([&](PeripheralDelegate& d) { d.didWriteValue(self, *characteristic, error); });
        });
    }
    // Counted when queued, not when sent, so canSendWriteWithoutResponse also sees commands still
    // waiting behind a request.
    if (type == WriteType::withoutResponse) ++commandsInFlight_;
    using Kind = CharacteristicBluez::Kind;
    target->queued.push_back({type == WriteType::withResponse ? Kind::request : Kind::command, value});
    // A request's answer waits for BlueZ anyway; it goes now, after what
    // waits before it. Commands go on the next turn of the loop: the page's
    // answer to one leaves before its D-Bus call is even built, and a burst
    // goes out together.
    if (type == WriteType::withResponse) return sendWrites(target);
    // sendsPosted_ lets a burst of commands share one posted flush; that flush goes through every
    // characteristic's queue, not just this one's.
    if (std::exchange(sendsPosted_, true)) return;
    post([](PeripheralBluez& self) {
        self.sendsPosted_ = false;
        for (const auto& [path, waiting] : self.characteristicObjects_) self.sendWrites(waiting);
    });
}

bool PeripheralBluez::canSendWriteWithoutResponse() const {
    // kMostCommandsInFlight caps commands queued or sent but not yet answered, across all
    // characteristics.
    return state_ == PeripheralState::connected && commandsInFlight_ < kMostCommandsInFlight;
}

// Sends from the front of the queue until a request or a read is out. Example: queued command,
// command, request, command sends two commands (commandsSent 2), then the request, and stops; the
// last command waits for the request's answer.
void PeripheralBluez::sendWrites(const CharacteristicPtr& characteristic) {
    const auto central = central_.lock();
    if (!central) return;
    using Kind = CharacteristicBluez::Kind;
    while (!characteristic->queued.empty() && !characteristic->requestSent && !characteristic->readSent) {
        CharacteristicBluez::Operation next = std::move(characteristic->queued.front());
        characteristic->queued.pop_front();
        if (next.kind == Kind::read) {
            characteristic->readSent = true;
            callBluez(
                central->connection(), characteristic->path().c_str(), characteristicInterface, "ReadValue",
                g_variant_new("(@a{sv})", noOptions()), linkCancellable_.get(),
                [weak = weak_from_this(), link = link_, target = std::weak_ptr(characteristic)](CallReply& reply) {
                    const auto self = weak.lock();
                    const auto c = target.lock();
                    // The reply counts only on the same link and for the characteristic still
                    // stored under its path; one removed or replaced was already answered in
                    // abandon.
                    if (self && c && self->link_ == link && self->ours(c)) self->readDone(c, reply);
                });
            // readSent is now true, so the loop condition ends the sending here.
            continue;
        }
        const bool request = next.kind == Kind::request;
        const WriteType type = request ? WriteType::withResponse : WriteType::withoutResponse;
        if (request) characteristic->requestSent = true;
        else ++characteristic->commandsSent;
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        // BlueZ's type option picks a write with response ("request") or without ("command").
        g_variant_builder_add(&options, "{sv}", "type", g_variant_new_string(request ? "request" : "command"));
        callBluez(
            central->connection(), characteristic->path().c_str(), characteristicInterface, "WriteValue",
            g_variant_new("(@ay@a{sv})", newByteArray(next.value), g_variant_builder_end(&options)),
            linkCancellable_.get(),
            [weak = weak_from_this(), link = link_, target = std::weak_ptr(characteristic), type](CallReply& reply) {
                const auto self = weak.lock();
                const auto c = target.lock();
                if (self && c && self->link_ == link && self->ours(c)) self->writeDone(c, type, reply);
            });
    }
}

void PeripheralBluez::writeDone(const CharacteristicPtr& characteristic, WriteType type, CallReply& reply,
                                bool settled) {
    // An access-denied error goes to the central, and neither the counts nor the delegate are
    // updated here.
    if (reply.error && reply.error->kind == BluezErrorKind::accessDenied)
        if (const auto central = central_.lock()) return central->refused(*reply.error);
    // A failure is handled only after the signals BlueZ sent before it, so a removal or
    // disconnection is handled first; the copied reply comes back with settled true, and only if
    // the characteristic is still ours.
    if (reply.error && !settled)
        return afterPendingSignals([characteristic, type, reply](PeripheralBluez& self) mutable {
            if (self.ours(characteristic)) self.writeDone(characteristic, type, reply, true);
        });
    if (type == WriteType::withResponse) {
        // Clearing requestSent lets the next queued operations go out before the delegate hears of
        // this one.
        characteristic->requestSent = false;
        // The next ones are on their way before anybody hears of this one.
        sendWrites(characteristic);
        const std::optional<BluetoothError> error =
            reply.error ? std::optional(bluetoothError(*reply.error)) : std::nullopt;
        return tell([&](PeripheralDelegate& d) { d.didWriteValue(*this, *characteristic, error); });
    }
    // A failed command has nobody to tell; the device only misses it.
    --characteristic->commandsSent;
    commandsAnswered(1);
}

// Example: with limit L, going from L in flight to L-1 tells the delegate it may send again; going
// from L-1 to L-2 tells it nothing, as it was never held back.
void PeripheralBluez::commandsAnswered(int count) {
    if (count == 0) return;
    const bool wasFull = commandsInFlight_ >= kMostCommandsInFlight;
    commandsInFlight_ -= count;
    if (wasFull && canSendWriteWithoutResponse())
        tell([&](PeripheralDelegate& d) { d.isReadyToSendWriteWithoutResponse(*this); });
}

// Reads -------------------------------------------------------------------------

void PeripheralBluez::readValue(const std::shared_ptr<Characteristic>& characteristic) {
    const auto target = ours(characteristic);
    if (!target || state_ != PeripheralState::connected) {
        if (!characteristic) return;
        const BluetoothError error = target ? notConnected : unknownAttribute;
        return post([characteristic, error](PeripheralBluez& self) {
            self.tell([&](PeripheralDelegate& d) { d.didReadValue(self, *characteristic, Bytes{}, error); });
        });
    }
    // A read waits behind the writes queued before it on the same characteristic, and what is
    // queued after it waits for its answer.
    target->queued.push_back({CharacteristicBluez::Kind::read, {}});
    sendWrites(target);
}

void PeripheralBluez::readDone(const CharacteristicPtr& characteristic, CallReply& reply, bool settled) {
    if (reply.error && reply.error->kind == BluezErrorKind::accessDenied)
        if (const auto central = central_.lock()) return central->refused(*reply.error);
    if (reply.error && !settled)
        return afterPendingSignals([characteristic, reply](PeripheralBluez& self) mutable {
            if (self.ours(characteristic)) self.readDone(characteristic, reply, true);
        });
    // A failure reaches this point only after afterPendingSignals, with settled true.
    characteristic->readSent = false;
    auto held = std::exchange(characteristic->heldValues, {});
    std::optional<BluetoothError> error;
    Bytes value;
    if (reply.error) {
        error = bluetoothError(*reply.error);
    } else if (auto bytes = bytesRead(reply)) {
        value = std::move(*bytes);
        // The read's own value change is the last one held with its bytes;
        // the others were notifications.
        const auto echo = std::find(held.rbegin(), held.rend(), value);
        if (echo != held.rend()) held.erase(std::next(echo).base());
    } else {
        error = oddAnswer;
    }
    // The next queued operations are sent before the delegate hears anything.
    sendWrites(characteristic);
    const auto weak = weak_from_this();
    const auto link = link_;
    // Held values are reported first, each set as the value before its didUpdateValue, so the
    // read's answer comes last.
    for (auto& bytes : held) {
        characteristic->setValue(std::move(bytes));
        tell([&](PeripheralDelegate& d) { d.didUpdateValue(*this, *characteristic, std::nullopt); });
        if (weak.expired() || link_ != link) return;
    }
    // On a failure the stored value is left unchanged and the read is answered with empty bytes.
    if (!error) characteristic->setValue(value);
    tell([&](PeripheralDelegate& d) { d.didReadValue(*this, *characteristic, value, error); });
}

// Descriptors -------------------------------------------------------------------

PeripheralBluez::DescriptorPtr PeripheralBluez::ours(const std::shared_ptr<Descriptor>& descriptor) const {
    // Same rule as for characteristics: only the instance stored under its path counts.
    const auto* mine = dynamic_cast<const DescriptorBluez*>(descriptor.get());
    if (!mine) return nullptr;
    const auto it = descriptorObjects_.find(mine->path());
    return it != descriptorObjects_.end() && it->second == descriptor ? it->second : nullptr;
}

void PeripheralBluez::discoverDescriptors(const std::shared_ptr<Characteristic>& characteristic) {
    const auto target = ours(characteristic);
    if (!characteristic) return;
    if (!target || state_ != PeripheralState::connected) {
        const BluetoothError error = target ? notConnected : unknownAttribute;
        return post([characteristic, error](PeripheralBluez& self) {
            self.tell([&](PeripheralDelegate& d) { d.didDiscoverDescriptors(self, *characteristic, error); });
        });
    }
    // BlueZ exported the descriptors with the characteristics.
    post([target](PeripheralBluez& self) {
        // Checked again in the posted work: the characteristic may have been removed or replaced
        // since the call.
        if (!self.ours(std::shared_ptr<Characteristic>(target))) {
            return self.tell([&](PeripheralDelegate& d) { d.didDiscoverDescriptors(self, *target, attributeRemoved); });
        }
        self.fillDescriptors(*target);
        self.tell([&](PeripheralDelegate& d) { d.didDiscoverDescriptors(self, *target, std::nullopt); });
    });
}

// Descriptor objects are kept by path while the UUID and the owning characteristic object stay the
// same; a characteristic not stored under its path is left as it is.
void PeripheralBluez::fillDescriptors(CharacteristicBluez& characteristic) {
    const auto central = central_.lock();
    if (!central) return;
    const BluezObjects& objects = central->objects();
    auto paths = objects.children(descriptorInterface, "Characteristic", characteristic.path());
    sortByHandle(paths);
    const auto owner = characteristicObjects_.find(characteristic.path());
    if (owner == characteristicObjects_.end()) return;
    std::vector<std::shared_ptr<Descriptor>> found;
    std::vector<DescriptorPtr> replaced;
    for (const std::string& path : paths) {
        const auto uuid = GattUuid::parse(stringValue(objects.get(path, descriptorInterface, "UUID")).value_or(""));
        if (!uuid) continue;
        auto& descriptor = descriptorObjects_[path];
        // A descriptor whose characteristic object was replaced is a new one.
        if (!descriptor || descriptor->uuid() != *uuid || !descriptor->belongsTo(owner->second.get())) {
            if (descriptor) replaced.push_back(descriptor);
            descriptor = std::make_shared<DescriptorBluez>(path, *uuid, owner->second);
        }
        found.push_back(descriptor);
    }
    characteristic.setDescriptors(std::move(found));
    for (const auto& old : replaced) abandon(old);
}

void PeripheralBluez::readDescriptor(const std::shared_ptr<Descriptor>& descriptor) {
    const auto target = ours(descriptor);
    if (!descriptor) return;
    if (!target || state_ != PeripheralState::connected) {
        const BluetoothError error = target ? notConnected : unknownDescriptor;
        return post([descriptor, error](PeripheralBluez& self) {
            self.tell([&](PeripheralDelegate& d) { d.didReadDescriptor(self, *descriptor, Bytes{}, error); });
        });
    }
    // Reads and writes share one queue per descriptor and are sent one at a time in call order.
    target->operations.push_back({.write = false, .value = {}});
    sendDescriptorOperation(target);
}

void PeripheralBluez::writeDescriptor(const Bytes& value, const std::shared_ptr<Descriptor>& descriptor) {
    const auto target = ours(descriptor);
    if (!descriptor) return;
    if (!target || state_ != PeripheralState::connected) {
        const BluetoothError error = target ? notConnected : unknownDescriptor;
        return post([descriptor, error](PeripheralBluez& self) {
            self.tell([&](PeripheralDelegate& d) { d.didWriteDescriptor(self, *descriptor, error); });
        });
    }
    target->operations.push_back({.write = true, .value = value});
    sendDescriptorOperation(target);
}

void PeripheralBluez::sendDescriptorOperation(const DescriptorPtr& descriptor) {
    const auto central = central_.lock();
    // Only one operation goes out at a time; the front one stays in the queue until descriptorDone
    // pops it.
    if (!central || descriptor->sent || descriptor->operations.empty()) return;
    descriptor->sent = true;
    const auto& next = descriptor->operations.front();
    GVariant* params = next.write ? g_variant_new("(@ay@a{sv})", newByteArray(next.value), noOptions())
                                  : g_variant_new("(@a{sv})", noOptions());
    callBluez(central->connection(), descriptor->path().c_str(), descriptorInterface,
              next.write ? "WriteValue" : "ReadValue", params, linkCancellable_.get(),
              [weak = weak_from_this(), link = link_, target = std::weak_ptr(descriptor)](CallReply& reply) {
                  const auto self = weak.lock();
                  const auto d = target.lock();
                  // sent is cleared by freshLink and abandon, so replies to operations already
                  // answered there are dropped.
                  if (self && d && self->link_ == link && self->ours(d) && d->sent) self->descriptorDone(d, reply);
              });
}

void PeripheralBluez::descriptorDone(const DescriptorPtr& descriptor, CallReply& reply, bool settled) {
    if (reply.error && reply.error->kind == BluezErrorKind::accessDenied)
        if (const auto central = central_.lock()) return central->refused(*reply.error);
    if (reply.error && !settled)
        return afterPendingSignals([descriptor, reply](PeripheralBluez& self) mutable {
            if (self.ours(descriptor) && descriptor->sent) self.descriptorDone(descriptor, reply, true);
        });
    // The reply belongs to the front operation, as only that one was sent.
    const bool write = descriptor->operations.front().write;
    descriptor->operations.pop_front();
    descriptor->sent = false;
    std::optional<BluetoothError> error;
    if (reply.error) error = bluetoothError(*reply.error);
    Bytes value;
    if (!write && !error) {
        if (auto bytes = bytesRead(reply)) value = std::move(*bytes);
        else error = oddAnswer;
    }
    // Only a successful read changes the descriptor's stored value.
    if (!write && !error) descriptor->setValue(value);
    // The next operation goes out before the delegate hears of this one.
    sendDescriptorOperation(descriptor);
    if (write) return tell([&](PeripheralDelegate& d) { d.didWriteDescriptor(*this, *descriptor, error); });
    tell([&](PeripheralDelegate& d) { d.didReadDescriptor(*this, *descriptor, value, error); });
}

// Notifications -------------------------------------------------------------

void PeripheralBluez::setNotifyValue(bool enabled, const std::shared_ptr<Characteristic>& characteristic) {
    const auto target = ours(characteristic);
    if (!target || state_ != PeripheralState::connected) {
        // Never StartNotify without a link: BlueZ would keep the session and
        // enable it on a later link nobody asked for it on.
        if (!characteristic) return;
        const BluetoothError error = target ? notConnected : unknownAttribute;
        return post([characteristic, error](PeripheralBluez& self) {
            self.tell([&](PeripheralDelegate& d) { d.didUpdateNotificationState(self, *characteristic, error); });
        });
    }
    // Changes wait in order; while one is in flight, notifyDone sends the next.
    target->notifyChanges.push_back(enabled);
    if (!target->changingNotify) sendNotify(target);
}

void PeripheralBluez::sendNotify(const CharacteristicPtr& characteristic) {
    const auto central = central_.lock();
    if (!central || characteristic->notifyChanges.empty()) return;
    characteristic->changingNotify = true;
    const bool enabled = characteristic->notifyChanges.front();
    // wasOn lets notifyDone tell whether a failed stop left anything on.
    const bool wasOn = characteristic->notifying;
    // Values may arrive before BlueZ answers StartNotify; they count.
    characteristic->notifying = enabled;
    // Marked before the call, so a session BlueZ starts is ended by freshLink even if the link
    // drops before the answer.
    if (enabled) characteristic->mayHaveSession = true;
    callBluez(central->connection(), characteristic->path().c_str(), characteristicInterface,
              enabled ? "StartNotify" : "StopNotify", nullptr, linkCancellable_.get(),
              [weak = weak_from_this(), link = link_, target = std::weak_ptr(characteristic), enabled,
               wasOn](CallReply& reply) {
                  const auto self = weak.lock();
                  const auto c = target.lock();
                  // freshLink and abandon clear notifyChanges, so an answer to a change already
                  // answered there is dropped here.
                  if (!self || !c || self->link_ != link || c->notifyChanges.empty()) return;
                  self->notifyDone(c, enabled, wasOn, reply);
              });
}

void PeripheralBluez::notifyDone(const CharacteristicPtr& characteristic, bool enabled, bool wasOn, CallReply& reply,
                                 bool settled) {
    if (reply.error && reply.error->kind == BluezErrorKind::accessDenied)
        if (const auto central = central_.lock()) return central->refused(*reply.error);
    if (reply.error && !settled)
        return afterPendingSignals([characteristic, enabled, wasOn, reply](PeripheralBluez& self) mutable {
            // The deferred answer is still acted on only while a change waits, as abandon or
            // freshLink may have answered it meanwhile.
            if (!characteristic->notifyChanges.empty()) self.notifyDone(characteristic, enabled, wasOn, reply, true);
        });
    characteristic->notifyChanges.pop_front();
    characteristic->changingNotify = false;
    std::optional<BluetoothError> error;
    if (reply.error) {
        // A failed start turns listening off again; a failed stop leaves mayHaveSession set, so
        // freshLink still ends the session later.
        if (enabled) characteristic->notifying = false;
        // Stopping what was not on is done, whatever BlueZ says about it.
        if (enabled || wasOn) error = bluetoothError(*reply.error);
    } else if (!enabled) {
        characteristic->mayHaveSession = false;
    }
    sendNotify(characteristic);
    // The next change is sent before the delegate hears of this one.
    tell([&](PeripheralDelegate& d) { d.didUpdateNotificationState(*this, *characteristic, error); });
}

void PeripheralBluez::valueChanged(const std::string& characteristicPath, GVariant* value) {
    // Changes for paths that are not current characteristics are ignored.
    const auto it = characteristicObjects_.find(characteristicPath);
    if (it == characteristicObjects_.end()) return;
    const auto characteristic = it->second;
    // Nothing for a device without our link, nor for a characteristic we do not listen to.
    if (state_ != PeripheralState::connected || !characteristic->notifying) return;
    auto bytes = bytesValue(value);
    if (!bytes) return;
    // While a read is out the change is held; readDone reports it before the read's answer, or
    // drops it if it is the read's own echo.
    if (characteristic->readSent) return characteristic->heldValues.push_back(std::move(*bytes));
    characteristic->setValue(std::move(*bytes));
    tell([&](PeripheralDelegate& d) { d.didUpdateValue(*this, *characteristic, std::nullopt); });
}

}  // namespace orvane
