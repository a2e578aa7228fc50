// Devices and GATT tables that tests build at run time, calls they hold and
// answer themselves, and Reset, all seen by a plain BlueZ client.

#include "BluezSimClient.h"
#include "CaseName.h"

namespace orvane::test {
namespace {

constexpr const char* DEVICE1 = "org.bluez.Device1";
constexpr const char* CHARACTERISTIC1 = "org.bluez.GattCharacteristic1";
constexpr const char* DESCRIPTOR1 = "org.bluez.GattDescriptor1";
constexpr const char* PLUG = "C4:7C:8D:6A:00:01";
using Bytes = std::vector<std::uint8_t>;

// Expands a four-character short UUID onto the Bluetooth base UUID, e.g. "fff0" becomes
// "0000fff0-0000-1000-8000-00805f9b34fb"; any other input length yields a malformed UUID.
std::string full(const char* shortUuid) { return std::string("0000") + shortUuid + "-0000-1000-8000-00805f9b34fb"; }
// Both helpers are false for a null variant, so a signal that does not carry the property matches
// neither; isFalse is therefore not the same as !isTrue.
bool isTrue(const VariantPtr& v) { return v && g_variant_get_boolean(v.get()); }
bool isFalse(const VariantPtr& v) { return v && !g_variant_get_boolean(v.get()); }
// Returns a floating empty a{sv}, which the "@a{sv}" in the g_variant_new calls below consumes, so
// callers need not free it.
GVariant* noOptions() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// A smart plug with one service: a characteristic of each kind, two
// descriptors of its own and the client configuration of the notifying one.
class SimDevicesTest : public BluezSimTest {
protected:
    // Runs before every test. The order of the add calls fixes the GATT handles that later tests
    // expect: both at 0002, readOnly at 0004, notifying at 0008 with its configuration at 000a,
    // then label 000b and setting 000c.
    void SetUp() override {
        SimDevice d;
        d.address = PLUG;
        d.name = "Plug 0001";
        // Read back by the client as "uint16 1344", the decimal of 0x0540.
        d.appearance = 0x0540;
        d.rssi = -50;
        d.txPower = 8;
        d.uuids = {"fff0"};
        // Key 0x0102 shows up as "uint16 258" in ManufacturerData.
        d.manufacturerData[0x0102] = {0xde, 0xad};
        d.serviceData[full("fff0")] = {0x01};
        d.addressType = "random";
        sim.addDevice(d);
        service = sim.addService(PLUG, "0000fff0-0000-1000-8000-00805f9b34fb");
        both = sim.addCharacteristic(service, "fff1", {"read", "write"}, {0x01, 0x02});
        readOnly = sim.addCharacteristic(service, "fff2", {"read"}, {0x03});
        writeOnly = sim.addCharacteristic(service, "fff3", {"write"});
        // The "notify" flag is what gives this characteristic the 2902 client configuration
        // descriptor that GattObjectsFollowBlueZsPathsAndProperties finds at desc000a; SetUp never
        // adds it itself.
        notifying = sim.addCharacteristic(service, "fff4", {"read", "notify"}, {0x00});
        label = sim.addDescriptor(both, "2901", {"read"}, {'o', 'n'});
        setting = sim.addDescriptor(both, "fff9", {"read", "write"}, {0x05});
    }

    // The device must be discovered before Connect can reach it. Waiting for ServicesResolved
    // matters because the GATT objects are only usable by the client after resolution, and every
    // caller goes on to touch them.
    void connectPlug() {
        discover(PLUG);
        CallResult r = call(plug, DEVICE1, "Connect");
        ASSERT_TRUE(r.ok()) << r.error << ": " << r.text;
        ASSERT_TRUE(log.waitFor(
            [&](const Signal& s) { return s.path == plug && isTrue(s.changed(DEVICE1, "ServicesResolved")); }));
    }
    // Sends ReadValue with empty options; pass DESCRIPTOR1 as iface when path is a descriptor,
    // since the call goes to that interface on the object.
    CallResult read(const std::string& path, const char* iface = CHARACTERISTIC1) {
        return call(path, iface, "ReadValue", g_variant_new("(@a{sv})", noOptions()));
    }
    // Sends WriteValue with the bytes as "ay" and empty options, to a characteristic unless iface
    // says otherwise.
    CallResult write(const std::string& path, const Bytes& value, const char* iface = CHARACTERISTIC1) {
        return call(path, iface, "WriteValue", g_variant_new("(@ay@a{sv})", bytesValue(value), noOptions()));
    }
    // Returns the position of the first matching signal, or the log size when none matches. Tests
    // compare two such indices with EXPECT_LT. With a match for the first at 2 and for the second
    // at 5, the check passes. If the first is missing, its index equals the size and cannot be
    // less than any real index.
    std::size_t indexOf(const std::function<bool(const Signal&)>& match) {
        for (std::size_t i = 0; i < log.all().size(); ++i)
            if (match(log.all()[i])) return i;
        return log.all().size();
    }

    // Initialised at construction from PLUG, before SetUp runs, so every test can use it.
    const std::string plug = BluezSimProcess::devicePath(PLUG);

public:  // named by the table of accesses below
    // Public so that the parameter tables outside the class can form pointers to these members,
    // such as &SimDevicesTest::writeOnly.
    std::string service, both, readOnly, writeOnly, notifying, label, setting;
};

TEST_F(SimDevicesTest, AddedDeviceIsDiscoveredWithWhatItAdvertisesAndConnects) {
    discover(PLUG);
    const Signal* added = nullptr;
    // Keeps the last InterfacesAdded for the plug, in case discover produced more than one.
    for (auto& s : log.all())
        if (SignalLog::added(plug)(s)) added = &s;
    ASSERT_TRUE(added);
    // InterfacesAdded carries (object path, a{sa{sv}}). Child 1 is the interface map, and this
    // picks the Device1 properties from it.
    VariantPtr props = added->args.child(1).lookup(DEVICE1);
    EXPECT_EQ(print(props.lookup("Name")), "'Plug 0001'");
    EXPECT_EQ(print(props.lookup("AddressType")), "'random'");
    EXPECT_EQ(print(props.lookup("Appearance")), "uint16 1344");
    EXPECT_EQ(print(props.lookup("TxPower")), "int16 8");
    EXPECT_EQ(print(props.lookup("UUIDs")), "['0000fff0-0000-1000-8000-00805f9b34fb']");
    EXPECT_EQ(print(props.lookup("ManufacturerData")), "{uint16 258: <[byte 0xde, 0xad]>}");
    EXPECT_EQ(print(props.lookup("ServiceData")), "{'0000fff0-0000-1000-8000-00805f9b34fb': <[byte 0x01]>}");
    const int rssi = g_variant_get_int16(props.lookup("RSSI").get());
    // The simulated RSSI may differ from the -50 set in SetUp; -52 passes, -54 fails.
    EXPECT_LE(std::abs(rssi + 50), 3) << rssi;  // a few dBm of wander

    // Connecting triggers service resolution, after which UUIDs lists the GATT services rather
    // than the advertised ones.
    CallResult r = call(plug, DEVICE1, "Connect");
    ASSERT_TRUE(r.ok()) << r.error << ": " << r.text;
    ASSERT_TRUE(
        log.waitFor([&](const Signal& s) { return s.path == plug && isTrue(s.changed(DEVICE1, "ServicesResolved")); }));
    // Resolved, the UUIDs are the GATT services, the hidden ones included.
    EXPECT_EQ(print(get(plug, DEVICE1, "UUIDs")),
              "['00001800-0000-1000-8000-00805f9b34fb', '00001801-0000-1000-8000-00805f9b34fb', "
              "'0000fff0-0000-1000-8000-00805f9b34fb']");
}

TEST_F(SimDevicesTest, GattObjectsFollowBlueZsPathsAndProperties) {
    connectPlug();
    // Handles in hex, unique in the device: each object below its parent.
    EXPECT_EQ(service, plug + "/service0001");
    // Each characteristic takes two handles, its declaration and its value: both sits at 0002,
    // readOnly at 0004, writeOnly at 0006 and notifying at 0008.
    EXPECT_EQ(both, service + "/char0002");
    EXPECT_EQ(readOnly, service + "/char0004");
    EXPECT_EQ(notifying, service + "/char0008");
    // Descriptors are numbered after notifying's value (0009) and its configuration (000a), so
    // label gets 000b and setting gets 000c, even though they hang under both.
    EXPECT_EQ(label, both + "/desc000b");
    EXPECT_EQ(setting, both + "/desc000c");
    VariantPtr objects = managedObjects();
    // SetUp returns no path for the configuration descriptor, so it is built from notifying's path
    // and handle 000a.
    VariantPtr cccd = objects.lookup((notifying + "/desc000a").c_str()).lookup(DESCRIPTOR1);
    ASSERT_TRUE(cccd) << print(objects);
    EXPECT_EQ(print(cccd.lookup("UUID")), "'" + full("2902") + "'");

    VariantPtr desc = objects.lookup(setting.c_str()).lookup(DESCRIPTOR1);
    ASSERT_TRUE(desc) << print(objects);
    EXPECT_EQ(print(desc.lookup("UUID")), "'0000fff9-0000-1000-8000-00805f9b34fb'");
    EXPECT_EQ(print(desc.lookup("Characteristic")), "objectpath '" + both + "'");
    EXPECT_EQ(print(desc.lookup("Flags")), "['read', 'write']");
    EXPECT_EQ(print(desc.lookup("Value")), "[byte 0x05]");
    VariantPtr chr = objects.lookup(both.c_str()).lookup(CHARACTERISTIC1);
    ASSERT_TRUE(chr);
    EXPECT_EQ(print(chr.lookup("Service")), "objectpath '" + service + "'");
    EXPECT_EQ(print(chr.lookup("Flags")), "['read', 'write']");
    EXPECT_EQ(print(objects.lookup(service.c_str()).lookup("org.bluez.GattService1").lookup("Primary")), "true");
}

// One row of the GattAccess table. object is a pointer to a fixture member, resolved against the
// running test's instance because the paths only exist after SetUp.
struct Access {
    const char* name;
    std::string SimDevicesTest::*object;
    const char* iface;
    const char* method;  // ReadValue, WriteValue or StartNotify
    // With text, this is compared verbatim to the call's error name and message; two empty strings
    // mean the call is expected to succeed.
    const char* error;   // empty: it succeeds
    const char* text;
};

class GattAccess : public SimDevicesTest, public ::testing::WithParamInterface<Access> {};

TEST_P(GattAccess, IsRefusedWhereTheFlagsSaySo) {
    connectPlug();
    const Access& a = GetParam();
    // Binds the path this row names, e.g. writeOnly, from this fixture instance.
    const std::string& path = this->*a.object;
    // ReadValue and WriteValue need option arguments, so they go through the helpers. Any other
    // method, here StartNotify, is sent without arguments. The byte 0x07 only has to be some
    // value.
    CallResult r = std::string(a.method) == "ReadValue"    ? read(path, a.iface)
                   : std::string(a.method) == "WriteValue" ? write(path, {0x07}, a.iface)
                                                           : call(path, a.iface, a.method);
    EXPECT_EQ(r.error, a.error);
    EXPECT_EQ(r.text, a.text);
}

// Six rows: four expect the flag refusals that BlueZ gives, and two check that a flag that is
// present lets the same kind of call through.
INSTANTIATE_TEST_SUITE_P(
    Flags, GattAccess,
    ::testing::Values(Access{"ReadWithoutRead", &SimDevicesTest::writeOnly, CHARACTERISTIC1, "ReadValue",
                             "org.bluez.Error.NotPermitted", "Read not permitted"},
                      Access{"WriteWithoutWrite", &SimDevicesTest::readOnly, CHARACTERISTIC1, "WriteValue",
                             "org.bluez.Error.NotPermitted", "Write not permitted"},
                      Access{"NotifyWithoutNotify", &SimDevicesTest::readOnly, CHARACTERISTIC1, "StartNotify",
                             "org.bluez.Error.NotSupported", "Operation is not supported"},
                      Access{"DescriptorWriteWithoutWrite", &SimDevicesTest::label, DESCRIPTOR1, "WriteValue",
                             "org.bluez.Error.NotPermitted", "Write not permitted"},
                      Access{"WriteToWriteOnly", &SimDevicesTest::writeOnly, CHARACTERISTIC1, "WriteValue", "", ""},
                      Access{"DescriptorWrite", &SimDevicesTest::setting, DESCRIPTOR1, "WriteValue", "", ""}),
    CaseName());

TEST_F(SimDevicesTest, ValuesAreReadWrittenAndKept) {
    connectPlug();
    CallResult r = read(both);
    ASSERT_TRUE(r.ok()) << r.error;
    // ReadValue replies with (ay), so child 0 holds the bytes.
    EXPECT_EQ(bytesOf(r.value.child(0)), (Bytes{0x01, 0x02}));
    ASSERT_TRUE(write(both, {0x09, 0x08}).ok());
    EXPECT_EQ(bytesOf(read(both).value.child(0)), (Bytes{0x09, 0x08}));
    // The device's write log records the accepted write as a pair of a kind and the bytes; a
    // WriteValue with no options shows as "request".
    ASSERT_EQ(sim.writes(PLUG, "0000fff1-0000-1000-8000-00805f9b34fb").size(), 1u);
    EXPECT_EQ(sim.writes(PLUG, "0000fff1-0000-1000-8000-00805f9b34fb")[0],
              (std::pair<std::string, Bytes>{"request", {0x09, 0x08}}));

    EXPECT_EQ(bytesOf(read(label, DESCRIPTOR1).value.child(0)), (Bytes{'o', 'n'}));
    ASSERT_TRUE(write(setting, {0x06}, DESCRIPTOR1).ok());
    // A descriptor write also updates its Value property, not only what ReadValue returns.
    EXPECT_EQ(print(get(setting, DESCRIPTOR1, "Value")), "[byte 0x06]");
    EXPECT_EQ(bytesOf(read(setting, DESCRIPTOR1).value.child(0)), (Bytes{0x06}));

    // The client configuration follows StartNotify; BlueZ alone writes it.
    const std::string cccd = notifying + "/desc000a";
    // Before StartNotify the configuration reads 0x0000; afterwards it reads 0x01 0x00, the
    // little-endian value that enables notifications.
    EXPECT_EQ(bytesOf(read(cccd, DESCRIPTOR1).value.child(0)), (Bytes{0x00, 0x00}));
    ASSERT_TRUE(call(notifying, CHARACTERISTIC1, "StartNotify").ok());
    EXPECT_TRUE(isTrue(get(notifying, CHARACTERISTIC1, "Notifying")));
    EXPECT_EQ(bytesOf(read(cccd, DESCRIPTOR1).value.child(0)), (Bytes{0x01, 0x00}));
    // The client may not write the configuration itself, since only BlueZ does.
    EXPECT_EQ(write(cccd, {0x01, 0x00}, DESCRIPTOR1).error, "org.bluez.Error.NotPermitted");
    // The Notify control pushes a value from the device side, and the client sees it as a
    // PropertiesChanged of Value on notifying.
    sim.controlOk("Notify", g_variant_new("(ss@ay)", PLUG, "0000fff4-0000-1000-8000-00805f9b34fb", bytesValue({0x2a})));
    EXPECT_TRUE(log.waitFor([&](const Signal& s) {
        VariantPtr v = s.changed(CHARACTERISTIC1, "Value");
        return s.path == notifying && v && bytesOf(v) == Bytes{0x2a};
    }));
    ASSERT_TRUE(call(notifying, CHARACTERISTIC1, "StopNotify").ok());
    EXPECT_TRUE(isFalse(get(notifying, CHARACTERISTIC1, "Notifying")));
}

TEST_F(SimDevicesTest, TableChangesShowAtOnceWhileResolvedElseWithTheNextLink) {
    connectPlug();
    // Clearing keeps later index comparisons to signals caused by the changes below.
    log.clear();
    const std::string battery = sim.addService(PLUG, "180f");
    const std::string level = sim.addCharacteristic(battery, "2a19", {"read"}, {0x64});
    // setting took handle 000c, so the new service continues at 000d.
    EXPECT_EQ(battery, plug + "/service000d");
    EXPECT_TRUE(log.waitFor(SignalLog::added(level)));
    // The service must be announced before its characteristic, so a client never sees a child
    // without its parent.
    EXPECT_LT(indexOf(SignalLog::added(battery)), indexOf(SignalLog::added(level)));
    EXPECT_TRUE(log.waitFor(SignalLog::property(plug, DEVICE1, "UUIDs")));
    EXPECT_EQ(bytesOf(read(level).value.child(0)), (Bytes{0x64}));

    sim.controlOk("RemoveCharacteristic", g_variant_new("(o)", both.c_str()));
    EXPECT_TRUE(log.waitFor(SignalLog::removed(both)));
    // Removing a characteristic takes its descriptors with it, and each one is announced before
    // the characteristic.
    EXPECT_LT(indexOf(SignalLog::removed(label)), indexOf(SignalLog::removed(both)));  // children first
    EXPECT_FALSE(read(both).ok());
    sim.controlOk("RemoveService", g_variant_new("(o)", battery.c_str()));
    EXPECT_TRUE(log.waitFor(SignalLog::removed(battery)));
    EXPECT_LT(indexOf(SignalLog::removed(level)), indexOf(SignalLog::removed(battery)));
    // A service changing does not unresolve the device.
    EXPECT_EQ(log.count(SignalLog::property(plug, DEVICE1, "ServicesResolved")), 0u);
    // label went away with both, so removing it again is refused.
    EXPECT_FALSE(sim.control("RemoveDescriptor", g_variant_new("(o)", label.c_str())).ok());

    // Unlinked, BlueZ cannot know of a new object until it looks again.
    ASSERT_TRUE(call(plug, DEVICE1, "Disconnect").ok());
    // Cleared while disconnected, so any InterfacesAdded for the new characteristic would have to
    // come from it.
    log.clear();
    const std::string later = sim.addCharacteristic(service, "fff5", {"read"});
    // Sync's answer reaches the client after any signal sent before it.
    ASSERT_TRUE(callAsync(client.get(), "org.orvane.BluezSim", "/org/orvane/sim", "org.orvane.BluezSim", "Sync").ok());
    // After the Sync reply, an InterfacesAdded that had already been sent would be in the log, so
    // zero proves none was sent while unlinked.
    EXPECT_EQ(log.count(SignalLog::added(later)), 0u);
    ASSERT_TRUE(call(plug, DEVICE1, "Connect").ok());
    // Reconnecting resolves again, and only then is the new characteristic announced.
    EXPECT_TRUE(log.waitFor(SignalLog::added(later)));
}

TEST_F(SimDevicesTest, RemovedDeviceDropsItsLinkThenItsObjects) {
    connectPlug();
    log.clear();
    sim.removeDevice(PLUG);
    ASSERT_TRUE(log.waitFor(SignalLog::removed(plug)));
    // The link drops first; after that the objects go deepest first, with descriptor,
    // characteristic and service ahead of the device itself.
    const auto disconnected =
        indexOf([&](const Signal& s) { return s.path == plug && isFalse(s.changed(DEVICE1, "Connected")); });
    EXPECT_LT(disconnected, indexOf(SignalLog::removed(label)));
    EXPECT_LT(indexOf(SignalLog::removed(label)), indexOf(SignalLog::removed(both)));
    EXPECT_LT(indexOf(SignalLog::removed(both)), indexOf(SignalLog::removed(service)));
    EXPECT_LT(indexOf(SignalLog::removed(service)), indexOf(SignalLog::removed(plug)));
    // The address is no longer known, so the control reports Unknown rather than Invalid.
    EXPECT_EQ(sim.control("DropLink", g_variant_new("(s)", PLUG)).error, "org.orvane.BluezSim.Error.Unknown");
    EXPECT_FALSE(managedObjects().lookup(plug.c_str()));
}

// One malformed control call, with the error name the simulator must give.
struct BadControl {
    const char* name;
    const char* method;
    // Still text here; it is parsed only once the placeholder is replaced.
    const char* params;  // GVariant text; PATH stands for the plug's characteristic "fff1"
    const char* error;
};

class RefusedControl : public SimDevicesTest, public ::testing::WithParamInterface<BadControl> {};

// A test's typo is refused, not turned into a device that never behaves.
TEST_P(RefusedControl, NamesTheProblem) {
    std::string text = GetParam().params;
    // Only the first occurrence of PATH is replaced, which is enough for every row.
    if (auto at = text.find("PATH"); at != std::string::npos) text.replace(at, 4, both);
    // g_variant_new_parsed turns the text into the call's arguments. An unannotated integer such
    // as <-40> parses as int32.
    CallResult r = sim.control(GetParam().method, g_variant_new_parsed(text.c_str()));
    EXPECT_EQ(r.error, GetParam().error) << r.text;
    // Beyond the error name, each refusal must carry a message explaining it.
    EXPECT_FALSE(r.text.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedControl,
    ::testing::Values(
        BadControl{"NotAnAddress", "AddDevice", "('C4:7C:8D:6A:00', @a{sv} {})", "org.orvane.BluezSim.Error.Invalid"},
        BadControl{"AddressTaken", "AddDevice", "('c4:7c:8d:6a:00:01', @a{sv} {})",
                   "org.orvane.BluezSim.Error.Invalid"},
        BadControl{"UnknownKey", "AddDevice", "('C4:7C:8D:6A:00:02', {'colour': <'red'>})",
                   "org.orvane.BluezSim.Error.Invalid"},
        BadControl{"WrongType", "AddDevice", "('C4:7C:8D:6A:00:02', {'rssi': <-40>})",
                   "org.orvane.BluezSim.Error.Invalid"},
        BadControl{"NotAUuid", "AddDevice", "('C4:7C:8D:6A:00:02', {'uuids': <['plug']>})",
                   "org.orvane.BluezSim.Error.Invalid"},
        BadControl{"UnknownFlag", "AddCharacteristic", "(objectpath 'PATH', 'fff6', ['reed'], @ay [])",
                   "org.orvane.BluezSim.Error.Invalid"},
        BadControl{"DescriptorUnderADescriptor", "AddDescriptor",
                   "(objectpath 'PATH/desc000b', '2901', ['read'], @ay [])", "org.orvane.BluezSim.Error.Unknown"},
        BadControl{"SecondConfiguration", "AddDescriptor",
                   "(objectpath '/org/bluez/hci0/dev_C4_7C_8D_6A_00_01/service0001/char0008', '2902', ['read'], "
                   "@ay [])",
                   "org.orvane.BluezSim.Error.Invalid"},
        BadControl{"UnknownOperation", "SetHold", "('C4:7C:8D:6A:00:01', ['Disconnect'])",
                   "org.orvane.BluezSim.Error.Invalid"},
        BadControl{"NotAnErrorName", "Answer", "(uint32 1, 'Failed', '')", "org.orvane.BluezSim.Error.Invalid"}),
    CaseName());

// Calls held for the test ------------------------------------------------------

TEST_F(SimDevicesTest, HeldWriteIsAnnouncedWithItsBytesAndAnsweredByTheTest) {
    connectPlug();
    // From here on, WriteValue calls to the plug wait until the test answers them; hold with an
    // empty list, as further down, holds nothing.
    sim.hold(PLUG, {"WriteValue"});
    // Sent asynchronously, so the test can inspect and answer the held call while it waits.
    PendingCall first(client.get(), both, CHARACTERISTIC1, "WriteValue",
                      g_variant_new("(@ay@a{sv})", bytesValue({0x01, 0x02, 0x03}), noOptions()));
    std::optional<HeldCall> held = sim.nextHeld();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->address, PLUG);
    EXPECT_EQ(held->operation, "WriteValue");
    EXPECT_EQ(held->path, both);
    EXPECT_EQ(held->value, (Bytes{0x01, 0x02, 0x03}));
    // Only one call was held, so a second short wait finds nothing.
    EXPECT_FALSE(sim.nextHeld(0.05));
    EXPECT_FALSE(first.done());
    // One write at a time, as BlueZ has it, held or not.
    EXPECT_EQ(write(both, {0x04}).error, "org.bluez.Error.InProgress");
    // Answering without an error lets the write complete, and the device stores the bytes in
    // Value.
    sim.answer(held->id);
    EXPECT_TRUE(first.result().ok()) << first.result().error;
    EXPECT_EQ(print(get(both, CHARACTERISTIC1, "Value")), "[byte 0x01, 0x02, 0x03]");

    PendingCall second(client.get(), both, CHARACTERISTIC1, "WriteValue",
                       g_variant_new("(@ay@a{sv})", bytesValue({0x05}), noOptions()));
    held = sim.nextHeld();
    ASSERT_TRUE(held);
    // An error answer fails the call with exactly this name and text, and the bytes are neither
    // stored nor logged.
    sim.answer(held->id, "org.bluez.Error.Failed", "Operation failed with ATT error: 0x0e");
    EXPECT_EQ(second.result().error, "org.bluez.Error.Failed");
    EXPECT_EQ(second.result().text, "Operation failed with ATT error: 0x0e");
    // Only what the device accepted is in its log; an answered call is gone.
    EXPECT_EQ(sim.writes(PLUG, "0000fff1-0000-1000-8000-00805f9b34fb").size(), 1u);
    // An answered id is forgotten, so answering it again reports Unknown.
    EXPECT_EQ(sim.control("Answer", g_variant_new("(uss)", held->id, "", "")).error,
              "org.orvane.BluezSim.Error.Unknown");

    // Calls the flags forbid are refused as usual, never held.
    EXPECT_EQ(write(readOnly, {0x01}).error, "org.bluez.Error.NotPermitted");
    EXPECT_FALSE(sim.nextHeld(0.05));
    sim.hold(PLUG, {});
    // With no operations held, writes complete directly again.
    EXPECT_TRUE(write(both, {0x06}).ok());
}

TEST_F(SimDevicesTest, HeldReadsAreAnsweredWithTheTestsValueOrTheStoredOne) {
    connectPlug();
    sim.hold(PLUG, {"ReadValue"});
    PendingCall chosen(client.get(), both, CHARACTERISTIC1, "ReadValue", g_variant_new("(@a{sv})", noOptions()));
    PendingCall stored(client.get(), setting, DESCRIPTOR1, "ReadValue", g_variant_new("(@a{sv})", noOptions()));
    // Held calls come out in the order they were sent, so a is the characteristic read and b the
    // descriptor read.
    std::optional<HeldCall> a = sim.nextHeld(), b = sim.nextHeld();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->operation, "ReadValue");
    EXPECT_EQ(b->path, setting);
    // An id that was never issued is refused with Unknown.
    EXPECT_EQ(sim.control("AnswerRead", g_variant_new("(u@ay)", 999999u, bytesValue({}))).error,
              "org.orvane.BluezSim.Error.Unknown");
    // answerRead replies with the test's bytes and also stores them as the characteristic's Value.
    // A plain answer, as for b, returns the stored value, here setting's 0x05.
    sim.answerRead(a->id, {0x07, 0x07});
    sim.answer(b->id);
    EXPECT_EQ(bytesOf(chosen.result().value.child(0)), (Bytes{0x07, 0x07}));
    EXPECT_EQ(print(get(both, CHARACTERISTIC1, "Value")), "[byte 0x07, 0x07]");
    EXPECT_EQ(bytesOf(stored.result().value.child(0)), (Bytes{0x05}));
}

TEST_F(SimDevicesTest, HeldConnectEndsAsTheTestAnswers) {
    discover(PLUG);
    sim.hold(PLUG, {"Connect"});
    // Only discovered, not connected, so the held Connect is the first link attempt.
    PendingCall refused(client.get(), plug, DEVICE1, "Connect");
    std::optional<HeldCall> held = sim.nextHeld();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->operation, "Connect");
    EXPECT_EQ(held->path, plug);
    sim.answer(held->id, "org.bluez.Error.Failed", "le-connection-abort-by-remote");
    EXPECT_EQ(refused.result().error, "org.bluez.Error.Failed");
    EXPECT_EQ(refused.result().text, "le-connection-abort-by-remote");
    // A refused Connect leaves the device disconnected.
    EXPECT_TRUE(isFalse(get(plug, DEVICE1, "Connected")));

    // The hold remains after an answer, so this Connect is held as well.
    PendingCall accepted(client.get(), plug, DEVICE1, "Connect");
    held = sim.nextHeld();
    ASSERT_TRUE(held);
    sim.answer(held->id);
    EXPECT_TRUE(accepted.result().ok()) << accepted.result().error;
    EXPECT_TRUE(
        log.waitFor([&](const Signal& s) { return s.path == plug && isTrue(s.changed(DEVICE1, "ServicesResolved")); }));
}

TEST_F(SimDevicesTest, ADropAnswersHeldCallsAsBlueZDoesAndForgetsThem) {
    connectPlug();
    sim.hold(PLUG, {"WriteValue", "StartNotify"});
    PendingCall writing(client.get(), both, CHARACTERISTIC1, "WriteValue",
                        g_variant_new("(@ay@a{sv})", bytesValue({0x01}), noOptions()));
    PendingCall starting(client.get(), notifying, CHARACTERISTIC1, "StartNotify");
    std::optional<HeldCall> w = sim.nextHeld(), n = sim.nextHeld();
    ASSERT_TRUE(w && n);
    EXPECT_EQ(n->operation, "StartNotify");
    // Dropping the link fails every held call on the plug with BlueZ's generic Failed reply and
    // forgets their ids.
    sim.controlOk("DropLink", g_variant_new("(s)", PLUG));
    for (PendingCall* p : {&writing, &starting}) {
        EXPECT_EQ(p->result().error, "org.bluez.Error.Failed");
        EXPECT_EQ(p->result().text, "Operation failed");
    }
    EXPECT_EQ(sim.control("Answer", g_variant_new("(uss)", w->id, "", "")).error, "org.orvane.BluezSim.Error.Unknown");
    // The write never reached the device, so its log stays empty.
    EXPECT_TRUE(sim.writes(PLUG, "0000fff1-0000-1000-8000-00805f9b34fb").empty());

    // A Connect held when the attempt is cancelled ends as a cancel does.
    sim.hold(PLUG, {"Connect"});
    PendingCall connecting(client.get(), plug, DEVICE1, "Connect");
    std::optional<HeldCall> c = sim.nextHeld();
    ASSERT_TRUE(c);
    // Disconnect during a held Connect cancels the attempt, and the held call ends with the cancel
    // text; its id can no longer be answered.
    ASSERT_TRUE(call(plug, DEVICE1, "Disconnect").ok());
    EXPECT_EQ(connecting.result().text, "br-connection-canceled");
    EXPECT_FALSE(sim.control("Answer", g_variant_new("(uss)", c->id, "", "")).ok());
}

// Reset ------------------------------------------------------------------------

TEST_F(SimDevicesTest, ResetRestoresTheStartingWorld) {
    // Snapshot of the client's view before this test changes anything; Reset must bring the object
    // tree back to exactly this.
    const VariantPtr before = managedObjects();
    connectLight();
    // Sends one frame to the light. The test then waits for the plug to be announced before
    // changing the adapter alias, the light's holds and the sensor.
    ASSERT_TRUE(writeLight(frame({0x33, 0x01, 0x01})).ok());
    ASSERT_TRUE(log.waitFor(SignalLog::added(plug)));
    ASSERT_TRUE(call(BluezSimProcess::ADAPTER, "org.freedesktop.DBus.Properties", "Set",
                     g_variant_new("(ssv)", "org.bluez.Adapter1", "Alias", g_variant_new_string("bench")))
                    .ok());
    sim.hold(BluezSimProcess::LIGHT, {"Connect"});
    sim.removeDevice(BluezSimProcess::SENSOR);
    log.clear();

    sim.reset();
    // The plug was not in the starting catalogue, so Reset removes it.
    EXPECT_TRUE(log.waitFor(SignalLog::removed(plug)));
    // Connected once, but unknown at start: its link drops and it goes.
    EXPECT_TRUE(
        log.waitFor([&](const Signal& s) { return s.path == light && isFalse(s.changed(DEVICE1, "Connected")); }));
    EXPECT_TRUE(log.waitFor(SignalLog::removed(light)));
    // Compares the whole managed-object tree, so the alias, the removed sensor and the plug must
    // all be back as they were.
    EXPECT_TRUE(managedObjects() == before) << print(managedObjects()) << "\n" << print(before);
    // Reset also returns the light's state, so power is false again.
    EXPECT_EQ(print(lightState().lookup("power")), "false");
    // After Reset the plug is unknown, so a control naming it fails.
    EXPECT_FALSE(sim.control("DropLink", g_variant_new("(s)", PLUG)).ok());

    // The catalogue is back as at start, without the holds.
    discover(BluezSimProcess::SENSOR);
    ASSERT_TRUE(log.waitFor(SignalLog::added(light)));
    EXPECT_TRUE(call(BluezSimProcess::devicePath(BluezSimProcess::SENSOR), DEVICE1, "Connect").ok());
    // The Connect hold was dropped by Reset, so this call completes without an answer from the
    // test.
    EXPECT_TRUE(call(light, DEVICE1, "Connect").ok());
}

}  // namespace
}  // namespace orvane::test
