/*
 * A scriptable fake of a remote GATT device for tests. Services, characteristics and descriptors
 * are added to a table, and they appear in the lists a client sees only after the matching
 * discovery succeeds. Each GATT operation logs on the radio and takes the next scripted error for
 * its kind. It then posts its answer through answer(), which drops the answer if the link counter
 * has moved by delivery time. Connection events reach the central's delegate through toCentral().
 * endLink() bumps the counter and clears every discovered list, so cancel, loseLink and adapterOff
 * all cut off owed answers and force a fresh discovery.
 */
#include "PeripheralFake.h"

#include <cstdint>

#include "CentralFake.h"
#include "RadioFake.h"

namespace orvane {

// While detached this returns null even though the service object is still alive;
// ServiceFake::discover() clears the flag again.
std::shared_ptr<Service> CharacteristicFake::service() const { return detached_ ? nullptr : service_.lock(); }

// Null once the owning characteristic has been destroyed, since only a weak link is kept.
std::shared_ptr<Characteristic> DescriptorFake::characteristic() const { return characteristic_.lock(); }

std::shared_ptr<DescriptorFake> CharacteristicFake::addDescriptor(const std::string& uuid, Bytes held) {
    // The parsed uuid is unwrapped with value(), and the descriptor keeps only a weak link back,
    // so it never keeps its characteristic alive.
    auto descriptor = std::make_shared<DescriptorFake>(GattUuid::parse(uuid).value(), weak_from_this());
    // Reads answer with stored; the cached value() stays empty until a read is delivered.
    descriptor->stored = std::move(held);
    descriptorTable_.push_back(descriptor);
    return descriptor;
}

void CharacteristicFake::discoverDescriptors() {
    // Copies the whole table at once, so a descriptor added later is listed only after another
    // discovery.
    foundDescriptors_.assign(descriptorTable_.begin(), descriptorTable_.end());
}

void ServiceFake::discover() {
    found_.assign(table_.begin(), table_.end());
    // Undoes any detach() done by removeService, so a rediscovered characteristic reports its
    // service again.
    for (const auto& characteristic : table_) characteristic->attach();
}

void ServiceFake::removeCharacteristic(const std::shared_ptr<CharacteristicFake>& characteristic) {
    // Erases by pointer equality after converting to the base pointer; table_ keeps the
    // characteristic, so the next discover() brings it back, and answers already posted still
    // arrive because they hold the fake.
    std::erase(found_, std::static_pointer_cast<Characteristic>(characteristic));
}

void PeripheralFake::removeService(const std::shared_ptr<ServiceFake>& service) {
    // Characteristics are detached first so that service() returns null for them even though this
    // ServiceFake lives on in table_.
    for (const auto& characteristic : service->table()) characteristic->detach();
    std::erase(found_, std::static_pointer_cast<Service>(service));
}

std::shared_ptr<CharacteristicFake> ServiceFake::addCharacteristic(const std::string& uuid, std::uint32_t properties) {
    // Each characteristic holds only a weak link to its service, so the service owns its
    // characteristics and not the reverse.
    auto characteristic =
        std::make_shared<CharacteristicFake>(GattUuid::parse(uuid).value(), properties, weak_from_this());
    table_.push_back(characteristic);
    return characteristic;
}

std::shared_ptr<ServiceFake> PeripheralFake::addService(const std::string& uuid) {
    // The service keeps no link to the peripheral; only this table owns it.
    auto service = std::make_shared<ServiceFake>(GattUuid::parse(uuid).value());
    table_.push_back(service);
    return service;
}

void PeripheralFake::discoverServices() {
    radio_.log("discoverServices " + id_.text());
    // The scripted error is taken at call time, not at delivery, so scripts are used in the order
    // the calls were made.
    const auto error = scripted(Operation::discoverServices);
    // Service and characteristic discovery share one channel per device, so their answers keep
    // call order; found_ is filled only on success, and a failed discovery leaves the previous
    // list in place.
    answer("gatt|" + id_.text(), [this, error](PeripheralDelegate& delegate) {
        if (!error) found_.assign(table_.begin(), table_.end());
        delegate.didDiscoverServices(*this, error);
    });
}

void PeripheralFake::discoverCharacteristics(const std::shared_ptr<Service>& service) {
    radio_.log("discoverCharacteristics " + id_.text() + " " + service->uuid().string());
    const auto error = scripted(Operation::discoverCharacteristics);
    // The cast assumes the service came from this fake's own table.
    auto fake = std::static_pointer_cast<ServiceFake>(service);
    answer("gatt|" + id_.text(), [this, fake, error](PeripheralDelegate& delegate) {
        if (!error) fake->discover();
        delegate.didDiscoverCharacteristics(*this, *fake, error);
    });
}

void PeripheralFake::writeValue(const Bytes& value, const std::shared_ptr<Characteristic>& characteristic,
                                WriteType type) {
    const bool withResponse = type == WriteType::withResponse;
    // Only this operation checks radio_.record before logging; the others always log.
    if (radio_.record)
        radio_.log("write " + characteristic->uuid().string() + " " + hex(value) +
                   (withResponse ? " with" : " without"));
    // Only a write with response gets a callback, on a channel per characteristic.
    if (withResponse) {
        const auto error = scripted(Operation::write);
        answer(channel("write", characteristic.get()), [this, characteristic, error](PeripheralDelegate& delegate) {
            delegate.didWriteValue(*this, *characteristic, error);
        });
        return;
    }
    // A write without response is never refused. With limitWrites(2), two writes take credits to
    // 0, canSendWriteWithoutResponse() turns false, and a third adds one misuse while credits stay
    // at 0.
    if (!canSendWriteWithoutResponse()) ++radio_.misuses;
    if (credits_ && *credits_ > 0) --*credits_;
}

void PeripheralFake::setNotifyValue(bool enabled, const std::shared_ptr<Characteristic>& characteristic) {
    radio_.log("notify " + characteristic->uuid().string() + (enabled ? " on" : " off"));
    const auto error = scripted(Operation::notify);
    auto fake = std::static_pointer_cast<CharacteristicFake>(characteristic);
    answer(channel("notify", characteristic.get()), [this, fake, enabled, error](PeripheralDelegate& delegate) {
        // notifying changes only on success and only when the answer is delivered, not when asked.
        if (!error) fake->notifying = enabled;
        delegate.didUpdateNotificationState(*this, *fake, error);
    });
}

void PeripheralFake::readValue(const std::shared_ptr<Characteristic>& characteristic) {
    radio_.log("read " + characteristic->uuid().string());
    const auto error = scripted(Operation::read);
    auto fake = std::static_pointer_cast<CharacteristicFake>(characteristic);
    answer(channel("read", fake.get()), [this, fake, error](PeripheralDelegate& delegate) {
        // On error the page gets empty bytes and the cached value is left as it was.
        if (error) return delegate.didReadValue(*this, *fake, Bytes{}, error);
        // The cache is set at delivery, so value() shows the old bytes until the answer arrives.
        fake->setValue(fake->stored);
        delegate.didReadValue(*this, *fake, fake->stored, std::nullopt);
    });
}

void PeripheralFake::discoverDescriptors(const std::shared_ptr<Characteristic>& characteristic) {
    radio_.log("discoverDescriptors " + characteristic->uuid().string());
    const auto error = scripted(Operation::discoverDescriptors);
    auto fake = std::static_pointer_cast<CharacteristicFake>(characteristic);
    answer(channel("descriptors", fake.get()), [this, fake, error](PeripheralDelegate& delegate) {
        if (!error) fake->discoverDescriptors();
        delegate.didDiscoverDescriptors(*this, *fake, error);
    });
}

void PeripheralFake::readDescriptor(const std::shared_ptr<Descriptor>& descriptor) {
    radio_.log("readDescriptor " + descriptor->uuid().string());
    const auto error = scripted(Operation::readDescriptor);
    auto fake = std::static_pointer_cast<DescriptorFake>(descriptor);
    answer(channel("readDescriptor", fake.get()), [this, fake, error](PeripheralDelegate& delegate) {
        if (error) return delegate.didReadDescriptor(*this, *fake, Bytes{}, error);
        // As for characteristics, the cached value changes only when a successful answer is
        // delivered.
        fake->setValue(fake->stored);
        delegate.didReadDescriptor(*this, *fake, fake->stored, std::nullopt);
    });
}

void PeripheralFake::writeDescriptor(const Bytes& value, const std::shared_ptr<Descriptor>& descriptor) {
    radio_.log("writeDescriptor " + descriptor->uuid().string() + " " + hex(value));
    const auto error = scripted(Operation::writeDescriptor);
    auto fake = std::static_pointer_cast<DescriptorFake>(descriptor);
    // The value is captured by copy; stored is replaced only on success at delivery, and the
    // cached value() is not touched by a write.
    answer(channel("writeDescriptor", fake.get()), [this, fake, value, error](PeripheralDelegate& delegate) {
        if (!error) fake->stored = value;
        delegate.didWriteDescriptor(*this, *fake, error);
    });
}

void PeripheralFake::finishConnect() {
    // self keeps the peripheral alive until delivery, and the state is checked then rather than
    // now.
    toCentral([this, self = shared_from_this()](CentralFake& central, CentralDelegate& delegate) {
        if (!attempt_) return;  // cancelled, or the adapter went off
        attempt_ = false;
        state_ = PeripheralState::connected;
        // A new link number: answers posted before this point can no longer be delivered.
        ++link_;
        delegate.didConnect(central, self);
    });
}

void PeripheralFake::failConnect(std::optional<BluetoothError> error) {
    toCentral(
        [this, self = shared_from_this(), error = std::move(error)](CentralFake& central, CentralDelegate& delegate) {
            // Same guard as finishConnect, so a cancelled or adapter-off attempt reports nothing.
            if (!attempt_) return;
            attempt_ = false;
            state_ = PeripheralState::disconnected;
            delegate.didFailToConnect(central, self, error);
        });
}

void PeripheralFake::loseLink(std::optional<BluetoothError> error) {
    // Only a connected link can be lost; an attempt still connecting is left alone.
    if (state_ != PeripheralState::connected) return;
    // endLink() runs before the callback is posted, so answers owed on this link are dropped
    // rather than delivered after the disconnect.
    endLink();
    state_ = PeripheralState::disconnected;
    // Unlike cancel, this callback checks no state, so the disconnect is reported even if a new
    // connection has started in between.
    toCentral([self = shared_from_this(), error = std::move(error)](CentralFake& central, CentralDelegate& delegate) {
        delegate.didDisconnect(central, self, error);
    });
}

void PeripheralFake::failNext(Operation operation, BluetoothFailure kind, std::string detail) {
    // Scripts queue per operation in first-in, first-out order.
    scripts_[operation].push_back(BluetoothError{kind, std::move(detail)});
}

std::size_t PeripheralFake::unusedScripts() const {
    std::size_t count = 0;
    for (const auto& [operation, outcomes] : scripts_) count += outcomes.size();
    return count;
}

void PeripheralFake::ready(int count) {
    // Replaces the credit count rather than adding to it; the ready callback is tied to the link
    // and is dropped if the link ends first.
    credits_ = count;
    answer("ready|" + id_.text(),
           [this](PeripheralDelegate& delegate) { delegate.isReadyToSendWriteWithoutResponse(*this); });
}

void PeripheralFake::receive(const std::shared_ptr<CharacteristicFake>& characteristic, Bytes value,
                             std::optional<BluetoothError> error) {
    // Not tied to the link, so that a test can show what the bridge ignores.
    radio_.deliver("value|" + id_.text(),
                   [weak = weak_from_this(), characteristic, value = std::move(value), error = std::move(error)] {
                       // A peripheral destroyed before delivery silently drops the notification.
                       const auto self = weak.lock();
                       if (!self) return;
                       // The value is stored even when an error comes with it.
                       characteristic->setValue(value);
                       if (const auto delegate = self->delegate_.lock())
                           delegate->didUpdateValue(*self, *characteristic, error);
                   });
}

void PeripheralFake::startConnect() {
    if (state_ == PeripheralState::connected) {
        // Already up (made by an earlier attempt): the stack reports it again.
        toCentral([this, self = shared_from_this()](CentralFake& central, CentralDelegate& delegate) {
            // Rechecked at delivery, so a cancel in between suppresses the repeated report.
            if (state_ == PeripheralState::connected) delegate.didConnect(central, self);
        });
        return;
    }
    state_ = PeripheralState::connecting;
    attempt_ = true;
    // With hang, neither is called: attempt_ stays true until the test calls finishConnect or
    // failConnect, or cancel or adapterOff clears it.
    if (connectOutcome == Outcome::succeed) finishConnect();
    else if (connectOutcome == Outcome::fail) failConnect(std::nullopt);
}

void PeripheralFake::cancel() {
    if (state_ == PeripheralState::disconnected || state_ == PeripheralState::disconnecting) return;
    // Clearing the flag makes any posted finishConnect or failConnect callback do nothing.
    attempt_ = false;
    endLink();
    state_ = PeripheralState::disconnecting;
    toCentral([this, self = shared_from_this()](CentralFake& central, CentralDelegate& delegate) {
        // Moves to disconnected only if nothing has changed the state since, such as a new
        // startConnect; didDisconnect is reported either way.
        if (state_ == PeripheralState::disconnecting) state_ = PeripheralState::disconnected;
        delegate.didDisconnect(central, self, std::nullopt);
    });
}

void PeripheralFake::adapterOff() {
    // Cleared before the early return so that an attempt in progress ends silently, with no
    // callback posted.
    attempt_ = false;
    if (state_ == PeripheralState::disconnected) return;
    endLink();
    state_ = PeripheralState::disconnected;
}

std::optional<BluetoothError> PeripheralFake::scripted(Operation operation) {
    // operator[] makes an empty queue for an operation never scripted, so the empty check covers
    // it.
    auto& outcomes = scripts_[operation];
    if (outcomes.empty()) return std::nullopt;
    auto outcome = std::move(outcomes.front());
    outcomes.pop_front();
    return outcome;
}

void PeripheralFake::endLink() {
    // The counter moves on every end as well as every connect, so one connect and disconnect cycle
    // advances it by two.
    ++link_;
    found_.clear();
    for (const auto& service : table_) {
        // Discovered lists are cleared at every level, but table_ and the detached flags are kept.
        service->forget();
        for (const auto& characteristic : service->table()) characteristic->forgetDescriptors();
    }
}

std::string PeripheralFake::channel(const char* kind, const void* attribute) const {
    // The attribute's address makes the name unique per live object, for example "read|" + id +
    // "|" + the address in decimal, so reads on two characteristics queue separately.
    return std::string(kind) + "|" + id_.text() + "|" + std::to_string(reinterpret_cast<std::uintptr_t>(attribute));
}

void PeripheralFake::answer(std::string channelName, std::function<void(PeripheralDelegate&)> callback) {
    // The link number is captured at post time: an answer posted on link 3 is dropped if loseLink
    // has moved the counter to 4.
    radio_.deliver(std::move(channelName), [weak = weak_from_this(), link = link_, callback = std::move(callback)] {
        const auto self = weak.lock();
        if (!self || self->link_ != link) return;  // owed on a link that has ended
        // Without a live delegate the answer is silently dropped.
        if (const auto delegate = self->delegate_.lock()) callback(*delegate);
    });
}

void PeripheralFake::toCentral(std::function<void(CentralFake&, CentralDelegate&)> callback) {
    // Not tied to the link; the central and its delegate are looked up at delivery, and if either
    // is gone the callback is dropped.
    radio_.deliver("link|" + id_.text(), [&radio = radio_, callback = std::move(callback)] {
        CentralFake* central = radio.central();
        if (!central) return;
        if (const auto delegate = central->delegate()) callback(*central, *delegate);
    });
}

}  // namespace orvane
