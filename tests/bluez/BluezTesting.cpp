/*
 * Implements the recording delegate and the fixture helpers that the tests build on. Every
 * delegate callback becomes one text line through record(), which also flags any callback that
 * arrives while the fixture's call() wrapper has inCall set. Tests wait on those lines by counting
 * them while the main loop spins. The fixture builds a CentralBluez from settings aimed at the
 * private bus, and its helpers chain together: find() scans until a device's id appears in seen,
 * connected() then connects and waits for a new "connect" line, and discoverAll() walks services,
 * then each service's characteristics.
 */
#include "BluezTesting.h"

#include <algorithm>

#include "Bytes.h"
#include "DeviceIdentifier.h"

namespace orvane::test {

std::string stateName(ManagerState state) {
    switch (state) {
    case ManagerState::unknown: return "unknown";
    case ManagerState::resetting: return "resetting";
    case ManagerState::unsupported: return "unsupported";
    case ManagerState::unauthorized: return "unauthorized";
    case ManagerState::poweredOff: return "poweredOff";
    case ManagerState::poweredOn: return "poweredOn";
    }
    // Reached only for a value that no case names, such as one cast from an out-of-range integer.
    return "?";
}

// Only a 36-character text, the full hyphenated form, is shortened, to its last four characters;
// any other text, such as an already short form, comes back unchanged.
std::string shortName(const GattUuid& uuid) {
    const std::string& text = uuid.string();
    // 128-bit ones by their first group's last four digits: "00010203-…-2b11" -> "2B11".
    return text.size() == 36 ? text.substr(32) : text;
}

namespace {

// An absent error gives "ok", so a success reads "services ok"; otherwise the error's detail takes
// its place, as in "fail le-connection-abort-by-local".
std::string outcome(const std::optional<BluetoothError>& error) { return error ? error->detail : "ok"; }

}  // namespace

void Recorder::record(std::string line) {
    // A callback while inCall is set came synchronously from inside a backend call. It is counted
    // for TearDown's final check and fails the test at once, but the line is still stored, so
    // waits on it still finish.
    if (inCall) {
        ++callbacksInsideCalls;
        ADD_FAILURE() << "callback from inside a call: " << line;
    }
    events.push_back(std::move(line));
}

std::size_t Recorder::count(const std::string& line) const {
    // Counts whole-line matches only, so "write 2B11 ok" never counts an error line for the same
    // characteristic.
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), line));
}

void Recorder::didUpdateState(Central& manager) {
    // The whole history is kept, but waitForState looks only at its last entry.
    states.push_back(manager.state());
    record("state " + stateName(manager.state()));
}

void Recorder::didDiscover(Central&, const std::shared_ptr<Peripheral>& peripheral,
                           const AdvertisementData& advertisement, int rssi) {
    // Scan reports get a line only when they come from inside a call, so that record() can raise
    // the failure; otherwise they go only into seen and keep events free of repeated scan lines.
    if (inCall) record("discover");
    // operator[] creates the entry on the first report. Later reports for the same id overwrite
    // advertisement and rssi with the newest values, so three reports leave reports == 3 and the
    // third one's data.
    Seen& s = seen[peripheral->identifier()];
    s.peripheral = peripheral;
    ++s.reports;
    s.advertisement = advertisement;
    s.rssi = rssi;
}

void Recorder::didConnect(Central&, const std::shared_ptr<Peripheral>&) { record("connect"); }

void Recorder::didFailToConnect(Central&, const std::shared_ptr<Peripheral>&,
                                const std::optional<BluetoothError>& error) {
    record("fail " + outcome(error));
}

void Recorder::didDisconnect(Central&, const std::shared_ptr<Peripheral>&, const std::optional<BluetoothError>& error) {
    record("disconnect " + outcome(error));
}

void Recorder::didDiscoverServices(Peripheral&, const std::optional<BluetoothError>& error) {
    record("services " + outcome(error));
}

void Recorder::didDiscoverCharacteristics(Peripheral&, Service& service, const std::optional<BluetoothError>& error) {
    record("characteristics " + shortName(service.uuid()) + " " + outcome(error));
}

void Recorder::isReadyToSendWriteWithoutResponse(Peripheral&) {
    record("ready");
    // Runs after the line is stored, so a flow-control loop that writes again already sees this
    // event counted.
    if (onReady) onReady();
}

void Recorder::didWriteValue(Peripheral&, Characteristic& characteristic, const std::optional<BluetoothError>& error) {
    record("write " + shortName(characteristic.uuid()) + " " + outcome(error));
    if (onReady) onReady();
}

void Recorder::didUpdateNotificationState(Peripheral&, Characteristic& characteristic,
                                          const std::optional<BluetoothError>& error) {
    record("notify " + shortName(characteristic.uuid()) + " " + outcome(error));
}

void Recorder::didUpdateValue(Peripheral&, Characteristic& characteristic, const std::optional<BluetoothError>& error) {
    // On success this prints the characteristic's cached value, and an unset value is printed as
    // empty bytes.
    record("value " + shortName(characteristic.uuid()) + " " +
           (error ? error->detail : hex(characteristic.value().value_or(Bytes{}))));
}

void Recorder::didReadValue(Peripheral&, Characteristic& characteristic, const Bytes& value,
                            const std::optional<BluetoothError>& error) {
    // Prints the value handed to the callback, not the characteristic's cached one.
    record("read " + shortName(characteristic.uuid()) + " " + (error ? error->detail : hex(value)));
}

void Recorder::didDiscoverDescriptors(Peripheral&, Characteristic& characteristic,
                                      const std::optional<BluetoothError>& error) {
    record("descriptors " + shortName(characteristic.uuid()) + " " + outcome(error));
}

void Recorder::didReadDescriptor(Peripheral&, Descriptor& descriptor, const Bytes& value,
                                 const std::optional<BluetoothError>& error) {
    record("readDescriptor " + shortName(descriptor.uuid()) + " " + (error ? error->detail : hex(value)));
}

void Recorder::didWriteDescriptor(Peripheral&, Descriptor& descriptor, const std::optional<BluetoothError>& error) {
    record("writeDescriptor " + shortName(descriptor.uuid()) + " " + outcome(error));
}

BluezTest::BluezTest(std::vector<std::string> simArgs, const std::string& busPolicy)
    : bus(busPolicy), sim(bus, std::move(simArgs)) {
    settings.busAddress = bus.address();
    settings.restartGrace = 1;
    settings.discoveryTimeout = 3;
    settings.gattWait = 1;
    settings.connectRetryDelay = 0.3;
    settings.gattSettle = 0.1;
}

void BluezTest::TearDown() {
    // Destroying the central first makes its pending calls cancelled before the queue is drained.
    central.reset();
    // Cancelled calls still come back once to free what they carried: their
    // answers are queued when they are cancelled.
    drainQueue();
    // The second pass runs anything that the callbacks run in the first pass queued in turn.
    drainQueue();
    EXPECT_EQ(recorder->callbacksInsideCalls, 0);
}

void BluezTest::makeCentral() { central = std::make_unique<CentralBluez>(queue, recorder, options()); }

void BluezTest::afterPendingSignals(CentralBluez* backend) {
    if (!backend) backend = central.get();
    for (int round = 0; round < 2; ++round) {
        // Without a central or a connection, no Sync is sent and the round only drains the queue.
        if (backend && backend->connection())
            callAsync(backend->connection(), "org.orvane.BluezSim", "/org/orvane/sim", "org.orvane.BluezSim", "Sync");
        drainQueue();
    }
}

void BluezTest::drainQueue() {
    bool ran = false;
    // The marker runs after everything queued before it, so seeing ran set means all of that work
    // has run.
    queue.async([&ran] { ran = true; });
    if (!spinUntil([&] { return ran; })) ADD_FAILURE() << "the main queue never ran";
}

bool BluezTest::waitForEvent(const std::string& line, std::size_t times, double seconds) {
    // times is an absolute count of matching lines, not a number of new ones, so callers pass the
    // count they took beforehand plus one.
    return waitFor([&] { return recorder->count(line) >= times; }, seconds);
}

bool BluezTest::waitForState(ManagerState state, double seconds) {
    // Only the latest state counts, so poweredOn followed by poweredOff does not satisfy a wait
    // for poweredOn.
    return waitFor([&] { return !recorder->states.empty() && recorder->states.back() == state; }, seconds);
}

Uuid BluezTest::idOf(const char* address) { return deviceIdentifier(BluezSimProcess::ADAPTER_ADDRESS, address); }

std::shared_ptr<Peripheral> BluezTest::find(const char* address) {
    // The central is created lazily, so settings changed before the first find() still take
    // effect.
    if (!central) makeCentral();
    if (!waitForState(ManagerState::poweredOn)) {
        ADD_FAILURE() << "the adapter never came on";
        return nullptr;
    }
    const Uuid id = idOf(address);
    call([&] { central->scanForPeripherals({.allowDuplicates = true}); });
    const bool found = waitFor([&] { return recorder->seen.contains(id); });
    // Scanning is stopped whether or not the device was seen.
    call([&] { central->stopScan(); });
    if (!found) {
        ADD_FAILURE() << "never saw " << address;
        return nullptr;
    }
    // The entry exists because found is true, so operator[] adds nothing here.
    return recorder->seen[id].peripheral;
}

std::shared_ptr<Peripheral> BluezTest::connected(const char* address) {
    auto peripheral = find(address);
    if (!peripheral) return nullptr;
    // The delegate is set before connecting, so peripheral callbacks from then on reach the
    // recorder.
    peripheral->setDelegate(recorder);
    const std::size_t before = recorder->count("connect");
    call([&] { central->connect(peripheral); });
    // On a timeout the failure is reported, but the peripheral is still returned.
    if (!waitForEvent("connect", before + 1)) ADD_FAILURE() << "no connection to " << address;
    return peripheral;
}

void BluezTest::discoverAll(const std::shared_ptr<Peripheral>& peripheral) {
    const std::size_t before = recorder->count("services ok");
    call([&] { peripheral->discoverServices(); });
    // ASSERT_TRUE returns from this void helper on failure, so the characteristics are never
    // discovered without services.
    ASSERT_TRUE(waitForEvent("services ok", before + 1));
    for (const auto& service : peripheral->services()) {
        // A line keyed by the service's short name; the count taken before each call keeps earlier
        // identical lines from ending the wait.
        const std::string line = "characteristics " + shortName(service->uuid()) + " ok";
        const std::size_t had = recorder->count(line);
        call([&] { peripheral->discoverCharacteristics(service); });
        ASSERT_TRUE(waitForEvent(line, had + 1));
    }
}

std::shared_ptr<Characteristic> BluezTest::characteristic(const std::shared_ptr<Peripheral>& peripheral,
                                                          const std::string& uuid) {
    const auto wanted = GattUuid::parse(uuid);
    for (const auto& service : peripheral->services())
        for (const auto& c : service->characteristics())
            if (wanted && c->uuid() == *wanted) return c;
    ADD_FAILURE() << "no characteristic " << uuid;
    return nullptr;
}

}  // namespace orvane::test
