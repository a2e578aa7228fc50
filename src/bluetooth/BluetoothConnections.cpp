// Advertisements, connections and the clean-up after a lost device.

#include <chrono>
#include <string>

#include "AdapterWords.h"
#include "Bluetooth.h"

namespace orvane {

using nlohmann::json;

namespace {

// At most one "adv" per device in this time, however often it advertises.
constexpr auto advertInterval = std::chrono::milliseconds(300);
// Keeps a record in known of every device heard or asked for, turns advertisement reports into
// throttled "adv" events, and runs each connection request through to its answer. connect checks
// the adapter state, then either defers the request, fails it or passes it to connectNow.
// connectNow stores a Pending entry with a time-out timer in connecting. didConnect,
// didFailToConnect, timedOut, disconnect and dropped each take that entry out of connecting before
// answering its request. dropped is where a lost link clears every table keyed by the device, and
// forgetQuiet removes quiet known entries that no table still needs.
constexpr double connectTimeout = 10;  // seconds

// How often the quiet devices are looked for.
constexpr auto sweepInterval = std::chrono::minutes(1);

}  // namespace

void Bluetooth::didDiscover(Central&, const std::shared_ptr<Peripheral>& peripheral,
                            const AdvertisementData& advertisement, int rssi) {
    // A report without a peripheral is ignored before anything is recorded.
    if (!peripheral) return;
    const Uuid u = peripheral->identifier();
    // Monotonic time: a wall clock set back would silence every device.
    const auto now = queue_.now();
    // Sweeping before the lookup means this device, just heard, is never the one removed, because
    // known[u] recreates or refreshes it straight after.
    forgetQuiet();
    Known& device = known[u];
    device.peripheral = peripheral;
    device.heard = now;

    // The stack's own name is asked for only when the advertisement carries no local name; the
    // pointer on the next line then refers to whichever of the two exists.
    const std::optional<std::string> deviceName = advertisement.localName ? std::nullopt : peripheral->name();
    const std::string* name = advertisement.localName ? &*advertisement.localName : deviceName ? &*deviceName : nullptr;
    // An empty or missing name never overwrites a name heard earlier, so a device that sends its
    // name only now and then keeps it in later "adv" events.
    if (name && !name->empty() && device.name != *name) device.name = *name;

    // Example: reports at 0 ms, 200 ms and 350 ms produce events at 0 ms and 350 ms. The report at
    // 200 ms still refreshed heard and the name above.
    if (device.lastAdvert && now - *device.lastAdvert < advertInterval) return;
    // The throttle time is taken even when send is unset, so the first event after send becomes
    // set can be held back by up to the interval.
    device.lastAdvert = now;
    if (!send) return;

    json uuids = json::array();
    for (const GattUuid& uuid : advertisement.serviceUuids) uuids.push_back(full(uuid));
    for (const GattUuid& uuid : advertisement.overflowServiceUuids) uuids.push_back(full(uuid));
    json event = {{"t", "adv"}, {"id", u.text()}, {"name", device.name}, {"uuids", std::move(uuids)}};
    // The field is left out entirely when the stack has no reading; it is never sent as the
    // sentinel value.
    if (rssi != rssiUnavailable) event["rssi"] = rssi;
    // What the stack has beyond that, only when it has it.
    if (!advertisement.manufacturerData.empty()) {
        json data = json::object();
        // Keys are the decimal company identifier as text, because JSON object keys must be
        // strings.
        for (const auto& [company, bytes] : advertisement.manufacturerData) data[std::to_string(company)] = hex(bytes);
        event["mfr"] = std::move(data);
    }
    if (!advertisement.serviceData.empty()) {
        json data = json::object();
        for (const auto& [uuid, bytes] : advertisement.serviceData) data[full(uuid)] = hex(bytes);
        event["svcData"] = std::move(data);
    }
    if (advertisement.txPower) event["txPower"] = *advertisement.txPower;
    if (advertisement.appearance) event["appearance"] = *advertisement.appearance;
    emit(std::move(event));
}

void Bluetooth::forgetQuiet() {
    // Phones rotate random addresses all day: without this the books would
    // grow by every address ever heard. Looked at once a minute, so that a
    // flood of reports costs nothing extra.
    const auto now = queue_.now();
    if (lastSweep && now - *lastSweep < sweepInterval) return;
    lastSweep = now;
    for (auto it = known.begin(); it != known.end();) {
        // An entry goes only if it has been quiet for at least forgetAfter and none of the
        // pending-request tables mentions it, so requests in flight always find their peripheral.
        if (now - it->second.heard >= forgetAfter && !needed(it->first)) it = known.erase(it);
        else ++it;
    }
}

bool Bluetooth::needed(const Uuid& device) const {
    // This covers every per-device table that dropped also clears, so a device goes away from
    // known only once dropped or the completed requests have emptied them.
    for (const Waiting* waiting : confirmationTables(*this))
        if (waiting->contains(device)) return true;
    return linked.contains(device) || connecting.contains(device) || servicesWaiting.contains(device) ||
           charsLeft.contains(device) || unsent.contains(device);
}

void Bluetooth::connect(std::string_view idText, Request req) {
    const auto u = Uuid::parse(idText);
    if (!u) return fail(req, words::unknownDevice);
    Central* manager = ensureCentral();
    if (!manager) return fail(req, refusal(ManagerState::unsupported));

    const ManagerState state = manager->state();
    // While the adapter state is still unknown or resetting, the request is parked in whenOn with
    // one callback that connects and another that fails it with the refusal text.
    if (state == ManagerState::unknown || state == ManagerState::resetting) {
        whenOn.push_back({.ok = [this, device = *u, req] { connectNow(device, req); },
                          .refused = [this, req](std::string_view text) { fail(req, text); }});
        return;
    }
    if (state != ManagerState::poweredOn) return fail(req, refusal(state, manager->absence()));
    connectNow(*u, req);
}

void Bluetooth::connectNow(const Uuid& u, Request req) {
    // connectNow can also run later from the whenOn callback, so it checks central again instead
    // of relying on connect's check.
    if (!central) return fail(req, refusal(ManagerState::unsupported));
    std::shared_ptr<Peripheral> peripheral;
    if (const auto it = known.find(u); it != known.end()) {
        peripheral = it->second.peripheral;
    } else {
        // A device not heard during this run can still be reached if the stack remembers it; if
        // the stack returns none, the request fails with the not-in-range text.
        const auto found = central->retrievePeripherals({u});
        if (found.empty() || !found.front()) return fail(req, words::notInRange);
        peripheral = found.front();
    }
    Known& device = known[u];
    device.peripheral = peripheral;
    device.heard = queue_.now();
    // The delegate is held weakly, so the peripheral never keeps this bridge alive.
    peripheral->setDelegate(std::weak_ptr<PeripheralDelegate>(weak_.weak()));

    // The link counts only if both the stack and linked agree; otherwise a fresh attempt starts,
    // even for a peripheral the stack reports as connected.
    if (peripheral->state() == PeripheralState::connected && linked.contains(u))
        return reply(req, {{"name", connectedName(*peripheral)}});

    // One attempt per device: a second connect answers the earlier request with the replaced text
    // and restarts the timer for the new one.
    if (const auto it = connecting.find(u); it != connecting.end()) {
        const Request older = it->second.req;
        it->second.timer.cancel();
        connecting.erase(it);
        fail(older, words::replaced);
    }
    std::weak_ptr<Bluetooth> weak = weak_.weak();
    // The central has no time-out of its own. The weak pointer makes a timer that fires after the
    // bridge is gone do nothing.
    Task timer = queue_.after(connectTimeout, [weak, u] {
        if (const auto self = weak.lock()) self->timedOut(u);
    });
    connecting.insert_or_assign(u, Pending{req, std::move(timer)});
    central->connect(peripheral);
}

void Bluetooth::timedOut(const Uuid& u) {
    const auto it = connecting.find(u);
    // If the attempt has already been settled by another path, the timer has nothing to do.
    if (it == connecting.end()) return;
    const Request req = it->second.req;
    connecting.erase(it);
    // The pending cancel ends the attempt at the stack. Its didDisconnect then reaches dropped,
    // which finds connecting already cleared.
    if (const auto device = known.find(u); device != known.end() && central)
        central->cancelPeripheralConnection(device->second.peripheral);
    fail(req, words::noAnswer);
}

void Bluetooth::didConnect(Central& manager, const std::shared_ptr<Peripheral>& peripheral) {
    if (!peripheral) return;
    const Uuid u = peripheral->identifier();
    const auto it = connecting.find(u);
    if (it == connecting.end()) {
        // Nobody waits for this link any more (time-out, "disconnect", "hello").
        manager.cancelPeripheralConnection(peripheral);
        return;
    }
    const Request req = it->second.req;
    it->second.timer.cancel();
    connecting.erase(it);
    linked.insert(u);
    // A new link starts with no cached services, so the next services request discovers them
    // again.
    discovered.erase(u);
    reply(req, {{"name", connectedName(*peripheral)}});
}

void Bluetooth::didFailToConnect(Central&, const std::shared_ptr<Peripheral>& peripheral,
                                 const std::optional<BluetoothError>& error) {
    if (!peripheral) return;
    const auto it = connecting.find(peripheral->identifier());
    if (it == connecting.end()) return;
    const Request req = it->second.req;
    it->second.timer.cancel();
    connecting.erase(it);
    // Without an error from the stack, the generic could-not-connect text is used.
    fail(req, error ? failureText(error->kind) : words::couldNotConnect);
}

void Bluetooth::disconnect(std::string_view idText) {
    const auto u = Uuid::parse(idText);
    // disconnect sends no reply of its own; an unparsable id or a missing central makes it do
    // nothing.
    if (!u || !central) return;
    if (const auto it = connecting.find(*u); it != connecting.end()) {
        const Request req = it->second.req;
        it->second.timer.cancel();
        connecting.erase(it);
        fail(req, words::cancelled);
    }
    if (const auto it = known.find(*u);
        it != known.end() && it->second.peripheral->state() != PeripheralState::disconnected)
        central->cancelPeripheralConnection(it->second.peripheral);
    // At once: the stack's own disconnection callback will then find nothing.
    if (linked.contains(*u)) dropped(*u);
}

void Bluetooth::didDisconnect(Central&, const std::shared_ptr<Peripheral>& peripheral,
                              const std::optional<BluetoothError>&) {
    if (peripheral) dropped(peripheral->identifier());
}

// If a device is both connecting and linked, its pending connect request is failed with the
// disconnected text together with the others.
void Bluetooth::dropped(const Uuid& u) {
    // The books are settled first and the answers sent after, in the order
    // the requests are listed here.
    std::vector<Request> answers;
    if (const auto it = connecting.find(u); it != connecting.end()) {
        answers.push_back(it->second.req);
        it->second.timer.cancel();
        connecting.erase(it);
    }
    // The "disconnected" event is sent only for a device that was linked, so ending an attempt
    // that never connected stays silent.
    const bool wasLinked = linked.erase(u) > 0;
    discovered.erase(u);
    charsLeft.erase(u);
    if (const auto it = servicesWaiting.find(u); it != servicesWaiting.end()) {
        answers.insert(answers.end(), it->second.begin(), it->second.end());
        servicesWaiting.erase(it);
    }
    for (Waiting* waiting : confirmationTables(*this)) {
        const auto it = waiting->find(u);
        if (it == waiting->end()) continue;
        for (const auto& [characteristic, entry] : it->second)
            answers.insert(answers.end(), entry.reqs.begin(), entry.reqs.end());
        waiting->erase(it);
    }
    if (const auto it = unsent.find(u); it != unsent.end()) {
        for (const Unsent& operation : it->second) answers.push_back(operation.req);
        unsent.erase(it);
    }
    // The quiet time of a device starts when its link ends.
    if (const auto it = known.find(u); it != known.end()) it->second.heard = queue_.now();
    for (const Request req : answers) fail(req, words::disconnected);
    if (wasLinked) emit({{"t", "disconnected"}, {"id", u.text()}});
}

std::shared_ptr<Peripheral> Bluetooth::linkedPeripheral(std::string_view idText) const {
    const auto u = Uuid::parse(idText);
    if (!u || !linked.contains(*u)) return nullptr;
    const auto it = known.find(*u);
    // The stack's state is checked as well as linked, because a link can drop before dropped has
    // run.
    if (it == known.end() || it->second.peripheral->state() != PeripheralState::connected) return nullptr;
    return it->second.peripheral;
}

std::string Bluetooth::connectedName(const Peripheral& peripheral) const {
    // The stack's name takes precedence; the advertised name in known is the fallback, and an
    // empty string is returned when neither exists.
    if (auto name = peripheral.name(); name && !name->empty()) return *name;
    const auto it = known.find(peripheral.identifier());
    return it == known.end() ? std::string() : it->second.name;
}

}  // namespace orvane
