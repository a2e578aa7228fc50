// The backend's pure translations: D-Bus errors, characteristic flags, handles
// in object paths, advertisement properties, and device ids.

#include <gtest/gtest.h>

#include "AdvertisementValues.h"
#include "BluezError.h"
#include "BluezFailure.h"
#include "DeviceIdentifier.h"
#include "GattValues.h"
#include "Peripheral.h"

namespace orvane {
namespace {

// label names the case in failure output; name and message are what the D-Bus reply carried, with
// message in the "GDBus.Error:<name>: " form; kind and text are what bluezError must produce.
struct ErrorCase {
    const char* label;
    const char* name;
    const char* message;
    BluezErrorKind kind;
    const char* text;
};

// The kind comes from the error name, and for org.bluez.Error.Failed also from the message text:
// "le-connection-abort-by-local" gives aborted while "-by-remote" gives failed, and "Not
// connected" gives notConnected. The text is the message with the "GDBus.Error:<name>: " prefix
// removed.
TEST(BluezError, TranslatesNamesAndStripsTheDBusPrefix) {
    using K = BluezErrorKind;
    const ErrorCase cases[] = {
        {"connect failure", "org.bluez.Error.Failed",
         "GDBus.Error:org.bluez.Error.Failed: le-connection-abort-by-local", K::aborted,
         "le-connection-abort-by-local"},
        {"refused by the device", "org.bluez.Error.Failed",
         "GDBus.Error:org.bluez.Error.Failed: le-connection-abort-by-remote", K::failed,
         "le-connection-abort-by-remote"},
        {"cancelled attempt", "org.bluez.Error.Failed", "GDBus.Error:org.bluez.Error.Failed: br-connection-canceled",
         K::failed, "br-connection-canceled"},
        {"5.66 second connect", "org.bluez.Error.Failed",
         "GDBus.Error:org.bluez.Error.Failed: Operation already in progress", K::inProgress,
         "Operation already in progress"},
        {"write while one is pending", "org.bluez.Error.InProgress",
         "GDBus.Error:org.bluez.Error.InProgress: In Progress", K::inProgress, "In Progress"},
        {"write without link", "org.bluez.Error.Failed", "GDBus.Error:org.bluez.Error.Failed: Not connected",
         K::notConnected, "Not connected"},
        {"adapter off", "org.bluez.Error.NotReady", "GDBus.Error:org.bluez.Error.NotReady: Resource Not Ready",
         K::notReady, "Resource Not Ready"},
        {"ATT error", "org.bluez.Error.Failed",
         "GDBus.Error:org.bluez.Error.Failed: Operation failed with ATT error: 0x0e", K::failed,
         "Operation failed with ATT error: 0x0e"},
        {"acquired", "org.bluez.Error.NotPermitted", "GDBus.Error:org.bluez.Error.NotPermitted: Write acquired",
         K::notPermitted, "Write acquired"},
        {"policy", "org.freedesktop.DBus.Error.AccessDenied",
         "GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: Rejected send message, 2 matched rules; "
         "type=\"method_call\"",
         K::accessDenied, "Rejected send message, 2 matched rules; type=\"method_call\""},
        {"interactive authorisation", "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
         "GDBus.Error:org.freedesktop.DBus.Error.InteractiveAuthorizationRequired: Interactive authorization required",
         K::accessDenied, "Interactive authorization required"},
        // BlueZ's NotAuthorized is an ATT error of one characteristic.
        {"att authorisation", "org.bluez.Error.NotAuthorized",
         "GDBus.Error:org.bluez.Error.NotAuthorized: Not Authorized", K::notPermitted, "Not Authorized"},
        {"no bluetoothd", "org.freedesktop.DBus.Error.ServiceUnknown",
         "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.bluez was not provided by any .service "
         "files",
         K::serviceGone, "The name org.bluez was not provided by any .service files"},
        {"object removed", "org.freedesktop.DBus.Error.UnknownObject",
         "GDBus.Error:org.freedesktop.DBus.Error.UnknownObject: Method \"Connect\" doesn't exist", K::unknownObject,
         "Method \"Connect\" doesn't exist"},
        {"no answer", "org.freedesktop.DBus.Error.NoReply",
         "GDBus.Error:org.freedesktop.DBus.Error.NoReply: Message recipient disconnected", K::timedOut,
         "Message recipient disconnected"},
        {"unknown name keeps its text", "org.example.Error.Odd", "GDBus.Error:org.example.Error.Odd: odd thing",
         K::failed, "odd thing"},
        {"no text: the name's last part", "org.bluez.Error.NotSupported",
         "GDBus.Error:org.bluez.Error.NotSupported: ", K::notSupported, "NotSupported"},
        {"local failure without prefix", "", "Timeout was reached", K::failed, "Timeout was reached"},
        {"nothing at all", "", "", K::failed, "Bluetooth failed."},
    };
    for (const auto& c : cases) {
        // Attaches the case's label to any failure raised in this iteration.
        SCOPED_TRACE(c.label);
        const BluezError error = bluezError(c.name, c.message);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.text, c.text);
    }
}

// failureOf turns a BluezError into a BluetoothFailure, and otherwise is used when the error has
// no more specific kind. Every Failed case here yields its otherwise value, while NotReady gives
// adapterOff even when otherwise is connectFailed. The same UnknownObject error gives
// attributeGone with otherwise failed, but deviceGone with otherwise connectFailed.
TEST(BluezFailure, KindsForThePageAndOneLogLineForBluezsText) {
    using F = BluetoothFailure;
    const struct {
        const char* name;
        const char* text;
        F otherwise;
        F kind;
    } cases[] = {
        {"org.bluez.Error.Failed", "le-connection-abort-by-local", F::connectFailed, F::connectFailed},
        {"org.bluez.Error.Failed", "le-connection-timeout", F::connectFailed, F::connectFailed},
        {"org.bluez.Error.Failed", "Operation failed with ATT error: 0x0e", F::failed, F::failed},
        {"org.bluez.Error.NotPermitted", "Write not permitted", F::failed, F::notPermitted},
        {"org.bluez.Error.NotSupported", "Operation is not supported", F::failed, F::notSupported},
        {"org.bluez.Error.InvalidArguments", "Invalid Length", F::failed, F::invalidValue},
        {"org.bluez.Error.InProgress", "In Progress", F::failed, F::busy},
        {"org.bluez.Error.NotReady", "Resource Not Ready", F::connectFailed, F::adapterOff},
        {"org.freedesktop.DBus.Error.UnknownObject", "No such object", F::failed, F::attributeGone},
        {"org.freedesktop.DBus.Error.UnknownObject", "No such object", F::connectFailed, F::deviceGone},
        {"org.freedesktop.DBus.Error.NoReply", "Timeout was reached", F::failed, F::timedOut},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(bluezError(c.name, c.text), c.otherwise), c.kind) << c.name << " " << c.text;

    // Line breaks and tabs become single spaces so the text stays on one log line.
    EXPECT_EQ(logText("line one\nline\ttwo"), "line one line two");
    // A limit of 11 would end inside the character after the ten x's, so the cut falls back to 10
    // bytes before the ellipsis is added.
    const std::string cut = logText(std::string(10, 'x') + "\xC3\xA9\xC3\xA9", 11);
    EXPECT_EQ(cut, std::string(10, 'x') + "…") << "never half a character";
    // Without a limit argument, long text is cut to 1000 bytes plus the ellipsis.
    EXPECT_EQ(logText(std::string(5000, 'y')).size(), 1000u + std::string("…").size());
}

// Each known flag ORs in its own bit, so read, write-without-response and write give
// 0x02|0x04|0x08 = 0x0e. Unknown flags add nothing and do not fail, so an empty or all-security
// list gives 0, and notify with indicate gives 0x30 whatever lies between them.
TEST(GattValues, MapsFlagsToPropertyBits) {
    struct Case {
        std::vector<std::string> flags;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {{}, 0},
        {{"broadcast"}, 0x01},
        {{"read"}, 0x02},
        {{"write-without-response"}, 0x04},
        {{"write"}, 0x08},
        {{"notify"}, 0x10},
        {{"indicate"}, 0x20},
        {{"authenticated-signed-writes"}, 0x40},
        {{"extended-properties"}, 0x80},
        {{"read", "write-without-response", "write"}, 0x0e},
        // Security and server-side flags have no bit of their own.
        {{"encrypt-read", "secure-write", "authorize", "reliable-write", "writable-auxiliaries"}, 0},
        {{"notify", "encrypt-authenticated-read", "indicate"}, 0x30},
    };
    for (const auto& c : cases) EXPECT_EQ(propertiesFromFlags(c.flags), c.bits) << testing::PrintToString(c.flags);
}

TEST(GattValues, ReadsTheHandleFromTheObjectPath) {
    // The handle is read as hexadecimal from the path's last component, so a service path gives
    // the service's handle and a char path gives the characteristic's.
    EXPECT_EQ(handleOfPath("/org/bluez/hci0/dev_A4_C1_38_5E_1C_7A/service000e"), 0x0e);
    EXPECT_EQ(handleOfPath("/org/bluez/hci0/dev_A4_C1_38_5E_1C_7A/service000e/char0013"), 0x13);
    // Only the last component counts, and the hex digits are accepted in either case.
    EXPECT_EQ(handleOfPath("/org/bluez/hci0/dev_X/service00FF/char1a2B"), 0x1a2b);
    // A component without valid hex digits, a too-short one, or an empty path gives -1.
    EXPECT_EQ(handleOfPath("/org/bluez/hci0/dev_X/serviceXYZW"), -1);
    EXPECT_EQ(handleOfPath("/org/bluez/hci0/dev_X/s12"), -1);
    EXPECT_EQ(handleOfPath(""), -1);
}

TEST(AdvertisementValues, ReadsWhatBluezHasAndLeavesOutWhatIsOfAnotherType) {
    BluezObjects objects;
    const auto add = [&](const char* path, const char* device) {
        // g_variant_new_parsed returns a floating reference; g_variant_ref_sink turns it into a
        // full one that VariantPtr::adopt then owns.
        const VariantPtr interfaces = VariantPtr::adopt(
            g_variant_ref_sink(g_variant_new_parsed(("{'org.bluez.Device1': " + std::string(device) + "}").c_str())));
        objects.add(path, interfaces.get());
    };
    // A well-formed device whose invalid 'nonsense' UUID is dropped while the valid one is kept,
    // and whose empty manufacturer array still yields an entry with empty bytes.
    add("/good",
        "{'Name': <'HRM'>, 'UUIDs': <['0000180d-0000-1000-8000-00805f9b34fb', 'nonsense']>,"
        " 'ManufacturerData': <{uint16 0x8802: <[byte 0xec, 0x00]>, uint16 0x0059: <@ay []>}>,"
        " 'ServiceData': <{'0000180f-0000-1000-8000-00805f9b34fb': <[byte 0x5a]>}>,"
        " 'TxPower': <int16 -12>, 'Appearance': <uint16 0x0341>}");
    // Entries whose value is not a byte array, or whose key is not a UUID, are dropped one by one,
    // while a short '180f' key is accepted. TxPower as int32 and Appearance as a string are left
    // unset instead of being converted.
    add("/odd",
        "{'ManufacturerData': <{uint16 1: <'text'>, uint16 2: <[byte 0x01]>}>,"
        " 'ServiceData': <{'not a uuid': <[byte 0x01]>, '180f': <@ay []>, 'fff0': <uint32 7>}>,"
        " 'TxPower': <int32 4>, 'Appearance': <'heart rate belt'>}");
    // Properties of the wrong container type contribute nothing at all.
    add("/wrong", "{'ManufacturerData': <{'76': <[byte 0x01]>}>, 'ServiceData': <[byte 0x01]>, 'UUIDs': <'180d'>}");
    add("/none", "@a{sv} {}");

    const auto good = advertisementOf(objects, "/good");
    EXPECT_EQ(good.localName, std::optional<std::string>("HRM"));
    ASSERT_EQ(good.serviceUuids.size(), 1u);
    // The full 128-bit UUID comes back in its short form.
    EXPECT_EQ(good.serviceUuids[0].string(), "180D");
    EXPECT_EQ(good.manufacturerData, (std::map<std::uint16_t, Bytes>{{0x8802, {0xec, 0x00}}, {0x0059, {}}}));
    EXPECT_EQ(good.serviceData, (std::map<GattUuid, Bytes>{{GattUuid::parse("180F").value(), {0x5a}}}));
    EXPECT_EQ(good.txPower, std::optional<int>(-12));
    EXPECT_EQ(good.appearance, std::optional<std::uint16_t>(0x0341));

    const auto odd = advertisementOf(objects, "/odd");
    EXPECT_EQ(odd.manufacturerData, (std::map<std::uint16_t, Bytes>{{2, {0x01}}}));
    EXPECT_EQ(odd.serviceData, (std::map<GattUuid, Bytes>{{GattUuid::parse("180F").value(), {}}}));
    EXPECT_FALSE(odd.txPower);
    EXPECT_FALSE(odd.appearance);

    // "/missing" was never added, and it yields the same empty advertisement as a device with
    // wrong or no properties.
    for (const char* path : {"/wrong", "/none", "/missing"}) {
        const auto nothing = advertisementOf(objects, path);
        EXPECT_FALSE(nothing.localName) << path;
        EXPECT_TRUE(nothing.serviceUuids.empty()) << path;
        EXPECT_TRUE(nothing.manufacturerData.empty()) << path;
        EXPECT_TRUE(nothing.serviceData.empty()) << path;
        EXPECT_FALSE(nothing.txPower) << path;
        EXPECT_FALSE(nothing.appearance) << path;
    }
}

// The identifier is derived from both the adapter address and the device address. Letter case in
// the addresses does not change it, and changing either address gives a different id.
TEST(DeviceIdentifier, IsANameBasedUuidOfBothAddresses) {
    // Expected values from an independent implementation of RFC 4122 version 5.
    struct Case {
        const char* adapter;
        const char* device;
        const char* id;
    };
    const Case cases[] = {
        {"00:1A:7D:DA:71:13", "A4:C1:38:5E:1C:7A", "9DC367F0-9D09-5E7F-BA9F-37C0593588D2"},
        {"00:1a:7d:da:71:13", "a4:c1:38:5e:1c:7a", "9DC367F0-9D09-5E7F-BA9F-37C0593588D2"},  // case does not matter
        {"00:1A:7D:DA:71:13", "D4:3B:04:11:7B:2F", "67E89277-D5F6-5AA5-818C-00FA9D0E8B9D"},
        {"11:22:33:44:55:66", "A4:C1:38:5E:1C:7A", "004274DB-DBE4-5AB4-8ED3-0E129793BF08"},  // another adapter
    };
    // text() gives the upper-case hyphenated form that the cases list.
    for (const auto& c : cases) EXPECT_EQ(deviceIdentifier(c.adapter, c.device).text(), c.id) << c.device;
}

}  // namespace
}  // namespace orvane
