// CentralBluez against bluez-sim: adapter state, scanning, identifiers and
// connections.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string_view>

#include "BluezTesting.h"
#include "DeviceIdentifier.h"
#include "SignalLog.h"

namespace orvane::test {
namespace {

using S = ManagerState;
using Sim = BluezSimProcess;

// Wraps one device string in the "(s)" tuple that the simulator's DropLink control takes;
// g_variant_new returns a floating reference, and each caller hands it straight to a control call
// rather than keeping it.
GVariant* address(const char* device) { return g_variant_new("(s)", device); }

// Adds nothing to BluezTest: the simulator, the private bus, the recorder and the helpers used
// below all come from that fixture.
class CentralBluezTest : public BluezTest {};

// Counts the Connect calls on the bus and the ones BlueZ aborted, as a
// D-Bus monitor sees them: a failed attempt that the backend tries again
// tells its delegate nothing.
class ConnectAttempts {
public:
    // The filter is installed before BecomeMonitor, so the first monitored message already passes
    // through it; after the switch the connection only listens and can no longer make ordinary
    // calls.
    explicit ConnectAttempts(const PrivateBus& bus) : connection_(bus.connect()) {
        // Runs on GDBus's worker thread; a monitor must not answer, so nothing goes further.
        filter_ = g_dbus_connection_add_filter(
            connection_.get(),
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) -> GDBusMessage* {
                // The user data is this object, so the filter must be removed before the object
                // goes away, which the destructor does.
                auto& self = *static_cast<ConnectAttempts*>(data);
                const char* sender = g_dbus_message_get_sender(message);
                // The bus's own answers, BecomeMonitor's among them, are for us.
                if (!incoming || (sender && std::string_view(sender) == "org.freedesktop.DBus")) return message;
                const char* member = g_dbus_message_get_member(message);
                const char* error = g_dbus_message_get_error_name(message);
                GVariant* body = g_dbus_message_get_body(message);
                const char* text = nullptr;
                // "(&s)" borrows the string inside the body without copying it, so text is valid
                // only until the message is released at the end of this callback.
                if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) g_variant_get(body, "(&s)", &text);
                // Every monitored Connect call counts, whether BlueZ later accepts it or fails it.
                if (member && std::string_view(member) == "Connect") ++self.calls_;
                // An abort counts only when both the error name and its message match, e.g. Failed
                // with "le-connection-abort-by-local" increments aborted_, while Failed with any
                // other text does not.
                if (error && text && std::string_view(error) == "org.bluez.Error.Failed" &&
                    std::string_view(text) == "le-connection-abort-by-local")
                    ++self.aborted_;
                // A GDBus filter owns the message it is given; returning nullptr drops it, so the
                // reference has to be released here.
                g_object_unref(message);
                return nullptr;
            },
            this, nullptr);
        // The "^as" format takes a NULL-terminated string array, hence the trailing nullptr; the
        // two rules select Device1.Connect calls and every error reply.
        const char* rules[] = {"type='method_call',interface='org.bluez.Device1',member='Connect'", "type='error'",
                               nullptr};
        const CallResult r =
            callSync(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u));
        // A failed BecomeMonitor leaves both counters at zero, which the test's later expectations
        // on them would then catch.
        EXPECT_TRUE(r.ok()) << r.error << " " << r.text;
    }
    // connection_ is declared before filter_, so it is still alive when the destructor body
    // removes the filter.
    ~ConnectAttempts() { g_dbus_connection_remove_filter(connection_.get(), filter_); }
    // Copies are refused because the installed filter holds the address of this particular object.
    ConnectAttempts(const ConnectAttempts&) = delete;
    ConnectAttempts& operator=(const ConnectAttempts&) = delete;

    int calls() const { return calls_; }
    int aborted() const { return aborted_; }

private:
    GPtr<GDBusConnection> connection_;
    guint filter_ = 0;
    // Atomic because the filter increments these on GDBus's worker thread while the test thread
    // reads them through calls() and aborted().
    std::atomic<int> calls_{0};
    std::atomic<int> aborted_{0};
};

// The recorded states start at the first callback, so the initial unknown never appears; only the
// switch to the new adapter hci1 puts resetting between unsupported and poweredOn.
TEST_F(CentralBluezTest, StateFollowsTheAdapterAndAChangeOfAdapterGoesThroughResetting) {
    makeCentral();
    EXPECT_EQ(central->state(), S::unknown);  // until the first callback
    ASSERT_TRUE(waitForState(S::poweredOn));

    sim.controlOk("SetPowered", g_variant_new("(b)", FALSE));
    ASSERT_TRUE(waitForState(S::poweredOff));
    sim.controlOk("SetPowered", g_variant_new("(b)", TRUE));
    ASSERT_TRUE(waitForState(S::poweredOn));
    sim.controlOk("RemoveAdapter");
    ASSERT_TRUE(waitForState(S::unsupported));
    // A different adapter name than before, so the central treats it as a change of adapter rather
    // than a power change.
    sim.controlOk("AddAdapter", g_variant_new("(s)", "hci1"));
    ASSERT_TRUE(waitForState(S::poweredOn));

    EXPECT_EQ(recorder->states,
              (std::vector<S>{S::poweredOn, S::poweredOff, S::poweredOn, S::unsupported, S::resetting, S::poweredOn}));
}

// The first crash is followed by a restart and the central recovers without passing unsupported;
// the second crash has no restart, so resetting gives way to unsupported once the restart grace
// runs out.
TEST_F(CentralBluezTest, BluetoothdRestartingGoesThroughResettingAndStayingAwayIsUnsupported) {
    makeCentral();
    ASSERT_TRUE(waitForState(S::poweredOn));
    sim.crash();
    ASSERT_TRUE(waitForState(S::resetting));
    sim.start();
    ASSERT_TRUE(waitForState(S::poweredOn));
    EXPECT_EQ(recorder->states, (std::vector<S>{S::poweredOn, S::resetting, S::poweredOn}));

    sim.crash();
    ASSERT_TRUE(waitForState(S::resetting));
    // The wait allows the whole restart grace plus a margin of 2, since unsupported may only come
    // when the grace has ended.
    ASSERT_TRUE(waitForState(S::unsupported, options().restartGrace + 2));
    EXPECT_EQ(central->absence(), Absence::noService);
}

// Both rounds stop the service the same way; the first brings an adapter back in time, the second
// lets the grace expire with the service running and no adapter.
TEST_F(CentralBluezTest, ARestartedServiceStaysResettingUntilItsAdapterIsBackOrTheGraceEnds) {
    makeCentral();
    ASSERT_TRUE(waitForState(S::poweredOn));
    // The central has read the restarted service's objects once AgentManager1 at /org/bluez is in
    // its object cache.
    const auto serviceBack = [&] { return central->objects().has("/org/bluez", "org.bluez.AgentManager1"); };
    for (bool adapterComes : {true, false}) {
        // Cleared each round so the expected sequences describe that round alone.
        recorder->states.clear();
        sim.controlOk("StopService", g_variant_new("(b)", FALSE));  // as in a crash
        ASSERT_TRUE(waitForState(S::resetting));
        sim.controlOk("StartServiceWithoutAdapter");
        // The name is back and its objects are read, but there is no adapter yet.
        ASSERT_TRUE(waitFor(serviceBack));
        EXPECT_EQ(central->state(), S::resetting);
        if (adapterComes) {
            // The sim's AddAdapter control is called here with an empty string as its name
            // argument.
            sim.controlOk("AddAdapter", g_variant_new("(s)", ""));
            ASSERT_TRUE(waitForState(S::poweredOn));
            EXPECT_EQ(recorder->states, (std::vector<S>{S::resetting, S::poweredOn}));
        } else {
            ASSERT_TRUE(waitForState(S::unsupported, options().restartGrace + 2));
            EXPECT_EQ(recorder->states, (std::vector<S>{S::resetting, S::unsupported}));
            // The service runs: what is missing is the adapter.
            EXPECT_EQ(central->absence(), Absence::noAdapter);
        }
    }
}

// The factory takes no bus address of its own; it must find the private bus through
// DBUS_SYSTEM_BUS_ADDRESS, which is pointed at it for the call and then put back.
TEST_F(CentralBluezTest, TheProductsFactoryFindsBluezWhereTheSystemBusAddressSays) {
    const char* before = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied because a later g_setenv may overwrite the string that g_getenv returned.
    const std::string saved = before ? before : "";
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), TRUE);
    auto made = call([&] { return makeCentralBluez(queue)(recorder); });
    // Restored before any assertion, so a failing check cannot leave the variable pointing at the
    // test bus for later tests.
    if (before) g_setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), TRUE);
    else g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(made);
    EXPECT_TRUE(waitForState(S::poweredOn));
    // Releases the factory's central inside the test, before the fixture is torn down.
    made.reset();
}

// With no service at creation the first reported state is unsupported, and the later start goes
// straight to poweredOn without a resetting between.
TEST_F(CentralBluezTest, NoBluezIsUnsupportedUntilItAppears) {
    sim.stop();
    makeCentral();
    ASSERT_TRUE(waitForState(S::unsupported));
    EXPECT_EQ(central->absence(), Absence::noService);
    sim.start();
    ASSERT_TRUE(waitForState(S::poweredOn));
    EXPECT_EQ(recorder->states, (std::vector<S>{S::unsupported, S::poweredOn}));
}

// The impostor is an ordinary connection on the private bus that takes the org.bluez name once the
// simulator has released it.
TEST_F(CentralBluezTest, AnObjectListingOfAnotherTypeIsUnsupported) {
    // Whatever owns org.bluez may answer in any shape; this owner lists a string.
    sim.stop();
    const auto impostor = bus.connect();
    // Declares GetManagedObjects with a single string out argument instead of the dictionary of
    // object paths that ObjectManager normally returns.
    const std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node(
        g_dbus_node_info_new_for_xml(R"(<node><interface name="org.freedesktop.DBus.ObjectManager">
            <method name="GetManagedObjects"><arg type="s" direction="out"/></method>
            </interface></node>)",
                                     nullptr),
        g_dbus_node_info_unref);
    ASSERT_TRUE(node);
    // Counts GetManagedObjects calls; its address is the registration's user data, so the
    // registration must be removed before this local goes out of scope, as the last line does.
    int calls = 0;
    GDBusInterfaceVTable vtable{};
    vtable.method_call = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                            GDBusMethodInvocation* invocation, gpointer data) {
        ++*static_cast<int*>(data);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "not a listing"));
    };
    const guint registration =
        g_dbus_connection_register_object(impostor.get(), "/", node->interfaces[0], &vtable, &calls, nullptr, nullptr);
    ASSERT_NE(registration, 0u);
    // Flags 0 ask for the name without replacement or queueing; it succeeds because the simulator
    // no longer owns it.
    const CallResult owned = callSync(impostor.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.bluez", 0u));
    ASSERT_TRUE(owned.ok());

    makeCentral();
    ASSERT_TRUE(waitForState(S::unsupported));
    // Proves the central did ask the impostor before it settled on unsupported.
    EXPECT_GE(calls, 1);
    // Exactly one state: the malformed listing must not pass through poweredOn or resetting first.
    EXPECT_EQ(recorder->states, (std::vector<S>{S::unsupported}));
    // The central goes first, so nothing of it is still waiting on the object when the object is
    // unregistered.
    central.reset();
    g_dbus_connection_unregister_object(impostor.get(), registration);
}

TEST_F(CentralBluezTest, ScanningReportsEveryAdvertisementWithNameUuidsAndRssi) {
    makeCentral();
    ASSERT_TRUE(waitForState(S::poweredOn));
    EXPECT_FALSE(central->isScanning());
    // Duplicates are allowed so every advertisement is reported, which the wait for at least five
    // reports per device needs.
    call([&] { central->scanForPeripherals({.allowDuplicates = true}); });
    EXPECT_TRUE(central->isScanning());

    const Uuid light = idOf(Sim::LIGHT), sensor = idOf(Sim::SENSOR), beacon = idOf(Sim::BEACON);
    // Waits for five or more reports each from the light and the sensor and for the beacon to be
    // seen at least once.
    ASSERT_TRUE(waitFor([&] {
        return recorder->seen[light].reports >= 5 && recorder->seen[sensor].reports >= 5 &&
               recorder->seen.contains(beacon);
    }));
    const auto& l = recorder->seen[light];
    EXPECT_EQ(l.advertisement.localName, std::optional<std::string>(Sim::LIGHT_NAME));
    EXPECT_EQ(l.peripheral->identifier(), light);
    EXPECT_EQ(l.peripheral->name(), std::optional<std::string>(Sim::LIGHT_NAME));
    // The simulator's light is expected to report an RSSI between -70 and -50 inclusive.
    EXPECT_GE(l.rssi, -70);
    EXPECT_LE(l.rssi, -50);
    // Service UUIDs on the base UUID in their short form.
    const auto& s = recorder->seen[sensor];
    ASSERT_EQ(s.advertisement.serviceUuids.size(), 2u);
    EXPECT_EQ(s.advertisement.serviceUuids[0].string(), "180D");
    EXPECT_EQ(s.advertisement.serviceUuids[1].string(), "180F");
    // The beacon is not discoverable: only a scan with a filter hears it.
    EXPECT_FALSE(recorder->seen[beacon].advertisement.localName);

    call([&] { central->stopScan(); });
    EXPECT_FALSE(central->isScanning());
    // Another program scans on: BlueZ signals the light's next ten
    // advertisements, which this central no longer asked for.
    afterPendingSignals();
    const int reports = recorder->seen[light].reports;
    // A second client on the bus that runs its own discovery on the same adapter, while SignalLog
    // records the signals BlueZ sends.
    auto other = bus.connect();
    SignalLog log(other.get());
    // DuplicateData makes BlueZ signal every advertisement, so ten RSSI changes of the light
    // follow quickly.
    ASSERT_TRUE(callSync(other.get(), "org.bluez", Sim::ADAPTER, "org.bluez.Adapter1", "SetDiscoveryFilter",
                         g_variant_new_parsed("({'DuplicateData': <true>},)"))
                    .ok());
    ASSERT_TRUE(callSync(other.get(), "org.bluez", Sim::ADAPTER, "org.bluez.Adapter1", "StartDiscovery").ok());
    ASSERT_TRUE(waitFor([&] {
        return log.count(SignalLog::property(Sim::devicePath(Sim::LIGHT), "org.bluez.Device1", "RSSI")) >= 10;
    }));
    // Delivers the signals those ten advertisements caused before the count is compared.
    afterPendingSignals();
    EXPECT_EQ(recorder->seen[light].reports, reports);
}

// Takes two reports per device so the advertisement fields have been filled in before they are
// compared.
TEST_F(CentralBluezTest, ScanningReportsManufacturerAndServiceDataTxPowerAndAppearance) {
    makeCentral();
    ASSERT_TRUE(waitForState(S::poweredOn));
    call([&] { central->scanForPeripherals({.allowDuplicates = true}); });
    const Uuid light = idOf(Sim::LIGHT), sensor = idOf(Sim::SENSOR);
    ASSERT_TRUE(waitFor([&] { return recorder->seen[light].reports >= 2 && recorder->seen[sensor].reports >= 2; }));
    call([&] { central->stopScan(); });

    const auto& l = recorder->seen[light].advertisement;
    // Manufacturer data is keyed by the 16-bit company identifier, with the rest of the payload as
    // bytes.
    EXPECT_EQ(l.manufacturerData, (std::map<std::uint16_t, Bytes>{{0x8802, {0xec, 0x00, 0x01, 0x01, 0x00, 0x00}}}));
    EXPECT_TRUE(l.serviceData.empty());
    EXPECT_FALSE(l.txPower);
    EXPECT_FALSE(l.appearance);
    const auto& s = recorder->seen[sensor].advertisement;
    EXPECT_TRUE(s.manufacturerData.empty());
    // Service data is keyed by service UUID; here one byte for 180F.
    EXPECT_EQ(s.serviceData, (std::map<GattUuid, Bytes>{{GattUuid::parse("180F").value(), {0x5a}}}));
    // An advertised TX power and appearance come through as set optionals; the light, which
    // advertises neither, has them empty.
    EXPECT_EQ(s.txPower, std::optional<int>(4));
    EXPECT_EQ(s.appearance, std::optional<std::uint16_t>(0x0341));
}

TEST_F(CentralBluezTest, ScanningReportsEveryDeviceOfAFloodOfAdvertisers) {
    makeCentral();
    ASSERT_TRUE(waitForState(S::poweredOn));
    constexpr std::size_t flood = 500;
    sim.controlOk("Flood", g_variant_new("(uu)", guint32(flood), 100u));  // 5,000 reports a second
    call([&] { central->scanForPeripherals({.allowDuplicates = true}); });
    // Counts only devices whose local name begins with "Flood ", so the simulator's standing
    // devices are not counted toward the 500.
    const auto flooded = [&] {
        std::size_t named = 0;
        for (const auto& [id, seen] : recorder->seen)
            named += seen.advertisement.localName && seen.advertisement.localName->starts_with("Flood ");
        return named;
    };
    // The limit only keeps a broken backend from hanging the test.
    ASSERT_TRUE(waitFor([&] { return flooded() == flood; }, 120)) << flooded() << " of " << flood;
    call([&] { central->stopScan(); });
}

TEST_F(CentralBluezTest, WithoutDuplicatesEachDeviceIsReportedOncePerScan) {
    makeCentral();
    ASSERT_TRUE(waitForState(S::poweredOn));
    // The beacon comes into range last: its first report follows every advertisement before it.
    sim.controlOk("SetAdvertising", g_variant_new("(sb)", Sim::BEACON, FALSE));
    auto probe = bus.connect();
    SignalLog log(probe.get());
    // Without duplicates a device must be reported on its first advertisement of the scan and
    // never again.
    call([&] { central->scanForPeripherals({.allowDuplicates = false}); });
    ASSERT_TRUE(waitFor(
        [&] { return recorder->seen.contains(idOf(Sim::LIGHT)) && recorder->seen.contains(idOf(Sim::SENSOR)); }));

    // A mark in BlueZ's signals after both first reports, then three more
    // advertisements of the light and the sensor each.
    const std::string light = Sim::devicePath(Sim::LIGHT), sensor = Sim::devicePath(Sim::SENSOR);
    // Setting Trusted on the light makes BlueZ emit a property change that serves as a mark in the
    // signal log; RSSI changes after it are later advertisements the central must not report.
    ASSERT_TRUE(callSync(probe.get(), "org.bluez", light, "org.freedesktop.DBus.Properties", "Set",
                         g_variant_new("(ssv)", "org.bluez.Device1", "Trusted", g_variant_new_boolean(TRUE)))
                    .ok());
    // Walks the log in order and counts RSSI changes on the given path only after the first
    // Trusted change of the light, e.g. 2 before the mark and 4 after gives 4.
    const auto afterMark = [&](const std::string& path) {
        std::size_t n = 0;
        bool marked = false;
        for (const Signal& signal : log.all()) {
            marked = marked || SignalLog::property(light, "org.bluez.Device1", "Trusted")(signal);
            n += marked && SignalLog::property(path, "org.bluez.Device1", "RSSI")(signal);
        }
        return n;
    };
    // At least three advertisements each of the light and the sensor after their first reports.
    ASSERT_TRUE(waitFor([&] { return afterMark(light) >= 3 && afterMark(sensor) >= 3; }));
    // The beacon is the last to come into range; once its report has arrived, the signals before
    // it have been handled.
    sim.controlOk("SetAdvertising", g_variant_new("(sb)", Sim::BEACON, TRUE));
    ASSERT_TRUE(waitFor([&] { return recorder->seen.contains(idOf(Sim::BEACON)); }));
    call([&] { central->stopScan(); });
    // Every device, the light and the sensor included despite their later advertisements, must
    // have exactly one report.
    for (const auto& [id, seen] : recorder->seen) EXPECT_EQ(seen.reports, 1) << id.text();
}

TEST_F(CentralBluezTest, ChangesOfLinkAndTrustAreNotAdvertisements) {
    // The beacon comes into range at the end: its first report follows every change before it.
    sim.controlOk("SetAdvertising", g_variant_new("(sb)", Sim::BEACON, FALSE));
    // connected() brings the light to the connected state before scanning begins.
    const auto light = connected(Sim::LIGHT);
    ASSERT_TRUE(light);
    // Out of range: whatever is reported of the light from now on is not something it sent.
    sim.controlOk("SetAdvertising", g_variant_new("(sb)", Sim::LIGHT, FALSE));
    // Drops the light's earlier reports so the final check concerns only this scan.
    recorder->seen.clear();
    call([&] { central->scanForPeripherals({.allowDuplicates = true}); });
    // A report of the sensor shows that the scan is running before the light's link and trust
    // change.
    ASSERT_TRUE(waitFor([&] { return recorder->seen.contains(idOf(Sim::SENSOR)); }));

    // The disconnection changes the light's Connected property, and the Set below changes Trusted;
    // neither may count as an advertisement.
    call([&] { central->cancelPeripheralConnection(light); });
    ASSERT_TRUE(waitFor([&] { return light->state() == PeripheralState::disconnected; }));
    auto probe = bus.connect();
    ASSERT_TRUE(callSync(probe.get(), "org.bluez", Sim::devicePath(Sim::LIGHT), "org.freedesktop.DBus.Properties",
                         "Set", g_variant_new("(ssv)", "org.bluez.Device1", "Trusted", g_variant_new_boolean(TRUE)))
                    .ok());
    sim.controlOk("SetAdvertising", g_variant_new("(sb)", Sim::BEACON, TRUE));
    ASSERT_TRUE(waitFor([&] { return recorder->seen.contains(idOf(Sim::BEACON)); }));
    // The beacon's report comes after both changes, so had they been taken as advertisements, the
    // light would be in seen by now.
    EXPECT_FALSE(recorder->seen.contains(idOf(Sim::LIGHT)));
}

TEST_F(CentralBluezTest, ConnectsAndCancelsWithOneCallbackEach) {
    const auto light = connected(Sim::LIGHT);
    ASSERT_TRUE(light);
    EXPECT_EQ(light->state(), PeripheralState::connected);

    call([&] { central->cancelPeripheralConnection(light); });
    ASSERT_TRUE(waitForEvent("disconnect ok"));
    ASSERT_TRUE(waitFor([&] { return light->state() == PeripheralState::disconnected; }));
    afterPendingSignals();
    // Exactly one event for connecting and one for cancelling, with no extra disconnect or
    // failure.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"state poweredOn", "connect", "disconnect ok"}));

    // A connect while BlueZ is still taking the link down waits for it.
    call([&] { central->connect(light); });
    call([&] { central->cancelPeripheralConnection(light); });
    call([&] { central->connect(light); });
    ASSERT_TRUE(waitForEvent("connect", 2));
    afterPendingSignals();
    // Two cancellations in the test so far, each with its single disconnect event.
    EXPECT_EQ(recorder->count("disconnect ok"), 2u);
    // One connect from the start of the test and one from the last request; the intermediate
    // connect, cancelled, adds none.
    EXPECT_EQ(recorder->count("connect"), 2u);
    // The last request wins: the light ends connected.
    EXPECT_EQ(light->state(), PeripheralState::connected);
}

TEST_F(CentralBluezTest, RefusedConnectionFailsWithBluezReason) {
    const auto light = find(Sim::LIGHT);
    ASSERT_TRUE(light);
    // The sim fails the light's Connect with this error name and message, and the refusal remains
    // in force for every attempt until it is changed.
    sim.controlOk("RefuseConnections",
                  g_variant_new("(sss)", Sim::LIGHT, "org.bluez.Error.Failed", "le-connection-abort-by-local"));
    call([&] { central->connect(light); });
    ASSERT_TRUE(waitForEvent("fail le-connection-abort-by-local"));
    afterPendingSignals();
    // The delegate sees only the final failure, carrying BlueZ's message text, and no connect
    // event.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"state poweredOn", "fail le-connection-abort-by-local"}));
    EXPECT_EQ(light->state(), PeripheralState::disconnected);
}

TEST_F(CentralBluezTest, AnAbortedAttemptIsTriedAgain) {
    const auto light = find(Sim::LIGHT);
    ASSERT_TRUE(light);
    sim.controlOk("RefuseConnections",
                  g_variant_new("(sss)", Sim::LIGHT, "org.bluez.Error.Failed", "le-connection-abort-by-local"));
    // Set up after the refusal and before connect, so the monitor sees the very first Connect
    // call.
    ConnectAttempts attempts(bus);
    call([&] { central->connect(light); });
    // The first try has failed; the next comes after the pause.
    ASSERT_TRUE(waitFor([&] { return attempts.aborted() >= 1; }));
    // With empty error name and text the sim accepts connections again, as the connect event that
    // follows shows.
    sim.controlOk("RefuseConnections", g_variant_new("(sss)", Sim::LIGHT, "", ""));
    ASSERT_TRUE(waitForEvent("connect"));
    // The aborted try left no trace at the delegate: no fail event comes before the connect.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"state poweredOn", "connect"}));
    // The successful connection needed a second Connect call after the aborted one.
    EXPECT_GE(attempts.calls(), 2);
}

TEST_F(CentralBluezTest, CancelledAttemptEndsInOneDisconnectionAndLeavesBluezReady) {
    const auto light = find(Sim::LIGHT);
    ASSERT_TRUE(light);
    // Holds the light's Connect answer for 5000, so the cancellation below lands while BlueZ is
    // still trying.
    sim.controlOk("DelayConnections", g_variant_new("(su)", Sim::LIGHT, 5000u));
    call([&] { central->connect(light); });
    afterPendingSignals();  // BlueZ has the attempt
    // The pending attempt is visible as connecting before it is cancelled.
    EXPECT_EQ(light->state(), PeripheralState::connecting);
    call([&] { central->cancelPeripheralConnection(light); });
    ASSERT_TRUE(waitForEvent("disconnect ok"));
    ASSERT_TRUE(waitFor([&] { return light->state() == PeripheralState::disconnected; }));
    afterPendingSignals();
    // A cancelled attempt ends in one disconnect event, never in a connect or a fail.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"state poweredOn", "disconnect ok"}));

    // BlueZ no longer tries: a new attempt is not "already in progress".
    sim.controlOk("DelayConnections", g_variant_new("(su)", Sim::LIGHT, 0u));
    call([&] { central->connect(light); });
    ASSERT_TRUE(waitForEvent("connect"));
}

TEST_F(CentralBluezTest, LostLinkIsReportedOnce) {
    const auto light = connected(Sim::LIGHT);
    ASSERT_TRUE(light);
    // The sim drops the light's link from the device side rather than the central asking for it.
    sim.controlOk("DropLink", address(Sim::LIGHT));
    ASSERT_TRUE(waitForEvent("disconnect The connection was lost."));
    afterPendingSignals();
    // Only one lost-link event, although BlueZ reports the loss through more than one property.
    EXPECT_EQ(recorder->count("disconnect The connection was lost."), 1u);
    EXPECT_EQ(light->state(), PeripheralState::disconnected);

    // The adapter going off ends the next link too, without a callback of its
    // own: BlueZ takes the link down just before it says the adapter is off.
    call([&] { central->connect(light); });
    ASSERT_TRUE(waitForEvent("connect", 2));
    // Clears earlier events so the check below sees only what the power change produces.
    recorder->clear();
    sim.controlOk("SetPowered", g_variant_new("(b)", FALSE));
    ASSERT_TRUE(waitForState(S::poweredOff));
    afterPendingSignals();
    // The only event is the state change; the dropped link yields no disconnect callback.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"state poweredOff"}));
    EXPECT_EQ(light->state(), PeripheralState::disconnected);
}

TEST_F(CentralBluezTest, CallbacksStopWhenTheCentralGoesAndItsLinksAreTakenDown) {
    const auto light = connected(Sim::LIGHT);
    ASSERT_TRUE(light);
    discoverAll(light);
    const auto control = characteristic(light, Sim::LIGHT_CONTROL);
    // Holds the light's replies for 200 so the write below is still unanswered when the central is
    // released.
    sim.controlOk("DelayReplies", g_variant_new("(su)", Sim::LIGHT, 200u));
    call([&] { light->writeValue({0xaa, 0x01}, control, WriteType::withResponse); });
    // Snapshot taken right after the write is issued; no later event may be added.
    const std::size_t events = recorder->events.size();
    central.reset();

    // BlueZ took the link down: a new program connects afresh. With the link,
    // the delayed write was answered, to a connection that is closed now.
    auto probe = bus.connect();
    // Polls the light's Connected property through a fresh connection until BlueZ reports it
    // false.
    ASSERT_TRUE(waitFor([&] {
        const CallResult r =
            callSync(probe.get(), "org.bluez", Sim::devicePath(Sim::LIGHT), "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.bluez.Device1", "Connected"));
        // The reply has type "(v)"; its first child is the variant wrapping the boolean.
        return r.ok() && !g_variant_get_boolean(g_variant_get_variant(r.value.child(0).get()));
    }));
    // Runs the queue twice, so work queued while the first drain ran is also handled before the
    // count is compared.
    drainQueue();
    drainQueue();
    EXPECT_EQ(recorder->events.size(), events);
}

// A stricter bus policy than Debian's refuses calls to BlueZ.
struct Refusal {
    // Used as the instance name of the parameterized test.
    const char* label;
    const char* rule;
    bool scan;  // the refused call is only made when scanning starts
};

// Each instance starts the simulator with fast timing and the row's deny rule.
class RefusedTest : public BluezTest, public ::testing::WithParamInterface<Refusal> {
protected:
    RefusedTest() : BluezTest(Sim::fastTiming(), GetParam().rule) {}
};

TEST_P(RefusedTest, ARefusedCallMeansUnauthorized) {
    makeCentral();
    // Rows whose refused call belongs to discovery must first reach poweredOn and start a scan.
    if (GetParam().scan) {
        ASSERT_TRUE(waitForState(S::poweredOn));
        call([&] { central->scanForPeripherals({.allowDuplicates = true}); });
    }
    ASSERT_TRUE(waitForState(S::unauthorized));
    afterPendingSignals();
    // Unauthorized is still the last state once pending signals have been handled.
    EXPECT_EQ(recorder->states.back(), S::unauthorized);
    // A refused StartDiscovery leaves the central not scanning.
    EXPECT_FALSE(central->isScanning());
}

// The objects row denies ObjectManager calls to org.bluez; the discovery row denies only
// Adapter1.StartDiscovery.
INSTANTIATE_TEST_SUITE_P(
    Policies, RefusedTest,
    ::testing::Values(
        Refusal{"objects",
                R"(<deny send_destination="org.bluez" send_interface="org.freedesktop.DBus.ObjectManager"/>)", false},
        Refusal{
            "discovery",
            R"(<deny send_destination="org.bluez" send_interface="org.bluez.Adapter1" send_member="StartDiscovery"/>)",
            true}),
    [](const auto& row) { return std::string(row.param.label); });

// Devices connected once are remembered by bluetoothd (a file here).
class StoredDevicesTest : public BluezTest {
protected:
    // bluetoothd's memory of connected devices is kept in a file the simulator reads and writes.
    StoredDevicesTest() : BluezTest(withStorage()) {}
    // Deletes the storage file, so the next test starts with no remembered devices.
    ~StoredDevicesTest() override { std::remove(storage().c_str()); }
    static std::string storage() {
        // Named by process id, so concurrent test processes use different files.
        return std::string(g_get_tmp_dir()) + "/orvane-bluez-test-" + std::to_string(getpid());
    }
    static std::vector<std::string> withStorage() {
        auto args = Sim::fastTiming();
        // Appends the storage path to the fast timing arguments.
        args.insert(args.end(), {"--storage", storage()});
        return args;
    }
};

TEST_F(StoredDevicesTest, IdentifiersStayTheSameAndRetrieveFindsRememberedDevices) {
    const auto light = connected(Sim::LIGHT);
    ASSERT_TRUE(light);
    // The identifier is derived from the adapter address and the device address, so it can be
    // computed without the device.
    EXPECT_EQ(light->identifier(), deviceIdentifier(Sim::ADAPTER_ADDRESS, Sim::LIGHT));
    // An identifier that belongs to no device on this adapter.
    const Uuid unknown = *Uuid::parse("00000000-0000-5000-8000-000000000001");
    // Asking only for an unknown identifier gives an empty result.
    EXPECT_TRUE(call([&] { return central->retrievePeripherals({unknown}); }).empty());

    // bluetoothd restarts: the light is the same object, found without a scan.
    sim.crash();
    ASSERT_TRUE(waitForState(S::resetting));
    sim.start();
    ASSERT_TRUE(waitForState(S::poweredOn));
    // After the restart the lookup returns the light alone, as the very same object, and ignores
    // the unknown id.
    auto found = call([&] { return central->retrievePeripherals({light->identifier(), unknown}); });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], light);
    EXPECT_EQ(light->state(), PeripheralState::disconnected);
    call([&] { central->connect(light); });
    ASSERT_TRUE(waitForEvent("connect", 2));

    // The next run of the program finds it by the same id.
    central.reset();
    // A new recorder so the second central's events and states start empty.
    recorder = std::make_shared<Recorder>();
    makeCentral();
    ASSERT_TRUE(waitForState(S::poweredOn));
    // The identifier is recomputed from the two addresses rather than taken from the earlier
    // object.
    found = call([&] { return central->retrievePeripherals({deviceIdentifier(Sim::ADAPTER_ADDRESS, Sim::LIGHT)}); });
    ASSERT_EQ(found.size(), 1u);
    // The name comes back from what bluetoothd remembered, without a scan.
    EXPECT_EQ(found[0]->name(), std::optional<std::string>(Sim::LIGHT_NAME));
}

}  // namespace
}  // namespace orvane::test
