/*
 * Answers the test-facing control interface that steers the simulated BlueZ service. The
 * constructor registers one object at CONTROL_PATH whose only handler is onCall. onCall matches
 * the method name and acts on the Simulator, on its Adapter, or on a Device found by address or
 * object path, then replies with success or with a failure under one of two error names. The
 * helpers in the anonymous namespace unpack GVariant arguments: plain strings, byte arrays, flag
 * lists checked against fixed sets, a normalised address, and the AddDevice description turned
 * into a DeviceModel.
 */
#include "Control.h"

#include <optional>
#include <set>
#include <string>

#include "Interfaces.h"
#include "LightStrip.h"
#include "Simulator.h"
#include "Values.h"

namespace bluezsim {
namespace {

// Error name used when the thing a call refers to does not exist: a device, the light, a held call
// or an object path.
constexpr const char* UNKNOWN = "org.orvane.BluezSim.Error.Unknown";
// Error name used when arguments are malformed or when the current state forbids the request.
constexpr const char* INVALID = "org.orvane.BluezSim.Error.Invalid";

// Returns the string child at index; the child must be of a string type, as g_variant_get_string
// requires. The text is copied into the returned std::string before the adopted child is released.
std::string arg(GVariant* params, gsize index) {
    VariantPtr v = VariantPtr::adopt(g_variant_get_child_value(params, index));
    return g_variant_get_string(v.get(), nullptr);
}

// Packs a LightState into an a{sv} dictionary: segments become an array of (r, g, b, brightness,
// kelvin) tuples, and the counters go out as uint32.
VariantPtr lightState(const LightState& s) {
    GVariantBuilder segments;
    g_variant_builder_init(&segments, G_VARIANT_TYPE("a(yyyyq)"));
    for (auto& seg : s.segments)
        g_variant_builder_add(&segments, "(yyyyq)", seg.r, seg.g, seg.b, seg.brightness, seg.kelvin);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "power", g_variant_new_boolean(s.power));
    g_variant_builder_add(&b, "{sv}", "brightness", g_variant_new_byte(s.brightness));
    g_variant_builder_add(&b, "{sv}", "mode", g_variant_new_string(s.mode.c_str()));
    // Ending the segments builder yields the array value that the outer dictionary takes as its
    // segments entry.
    g_variant_builder_add(&b, "{sv}", "segments", g_variant_builder_end(&segments));
    g_variant_builder_add(&b, "{sv}", "scene", g_variant_new_uint16(s.scene));
    g_variant_builder_add(&b, "{sv}", "music", newBytes(s.music));
    g_variant_builder_add(&b, "{sv}", "accepted", g_variant_new_uint32(s.accepted));
    g_variant_builder_add(&b, "{sv}", "ignored", g_variant_new_uint32(s.ignored));
    g_variant_builder_add(&b, "{sv}", "keepalives", g_variant_new_uint32(s.keepAlives));
    g_variant_builder_add(&b, "{sv}", "uploads", g_variant_new_uint32(s.uploads));
    return VariantPtr::adopt(g_variant_builder_end(&b));
}

// Flags as BlueZ names them; anything else is a test's typo.
const std::set<std::string>& characteristicFlags() {
    static const std::set<std::string> flags{"broadcast",
                                             "read",
                                             "write-without-response",
                                             "write",
                                             "notify",
                                             "indicate",
                                             "authenticated-signed-writes",
                                             "extended-properties",
                                             "reliable-write",
                                             "writable-auxiliaries",
                                             "encrypt-read",
                                             "encrypt-write",
                                             "encrypt-notify",
                                             "encrypt-indicate",
                                             "encrypt-authenticated-read",
                                             "encrypt-authenticated-write",
                                             "encrypt-authenticated-notify",
                                             "encrypt-authenticated-indicate",
                                             "secure-read",
                                             "secure-write",
                                             "secure-notify",
                                             "secure-indicate",
                                             "authorize"};
    return flags;
}

// Descriptors accept only read, write, the encryption and security variants of these, and
// authorize; notify, indicate, broadcast and the other characteristic-only flags are refused.
const std::set<std::string>& descriptorFlags() {
    static const std::set<std::string> flags{"read",
                                             "write",
                                             "encrypt-read",
                                             "encrypt-write",
                                             "encrypt-authenticated-read",
                                             "encrypt-authenticated-write",
                                             "secure-read",
                                             "secure-write",
                                             "authorize"};
    return flags;
}

// The flags argument at `index`; empty with `error` set when one is unknown.
std::vector<std::string> flagsArg(GVariant* params, gsize index, const std::set<std::string>& known,
                                  std::string& error) {
    VariantPtr list = VariantPtr::adopt(g_variant_get_child_value(params, index));
    std::vector<std::string> flags;
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
        VariantPtr flag = VariantPtr::adopt(g_variant_get_child_value(list.get(), i));
        flags.emplace_back(g_variant_get_string(flag.get(), nullptr));
        // Every flag is kept in the result, known or not, and error holds only the last unknown
        // one, so callers test error rather than the vector.
        if (!known.count(flags.back())) error = "Unknown flag " + flags.back();
    }
    return flags;
}

// Byte-array argument at index, converted by bytesOf.
Bytes bytesArg(GVariant* params, gsize index) {
    VariantPtr v = VariantPtr::adopt(g_variant_get_child_value(params, index));
    return bytesOf(v.get());
}

// "a4:c1:38:5e:1c:7a" as BlueZ writes it; empty when it is no address.
std::string address(const std::string& text) {
    // Exactly seventeen characters: six pairs of hex digits separated by five colons.
    if (text.size() != 17) return {};
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Positions 2, 5, 8, 11 and 14 (where i % 3 == 2) must be colons and every other position
        // a hex digit; any miss rejects the whole text.
        if (i % 3 == 2 ? out[i] != ':' : !g_ascii_isxdigit(out[i])) return {};
        // Hex letters are upper-cased, so lower- and upper-case spellings of one address give the
        // same string.
        out[i] = char(g_ascii_toupper(out[i]));
    }
    return out;
}

// A device from AddDevice's description; empty with `error` set when a key is
// unknown or of the wrong type.
std::optional<DeviceModel> deviceModel(GVariant* params, std::string& error) {
    DeviceModel d;
    // A text that fails the address check gives an empty string, reported together with the
    // argument re-read as given.
    d.address = address(arg(params, 0));
    if (d.address.empty()) {
        error = "Not an address: " + arg(params, 0);
        return std::nullopt;
    }
    // The second argument is walked as a dictionary of string keys to variants; a key counts only
    // with the value type tested for it.
    VariantPtr description = VariantPtr::adopt(g_variant_get_child_value(params, 1));
    GVariantIter iter;
    g_variant_iter_init(&iter, description.get());
    const gchar* key;
    GVariant* raw;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &raw)) {
        // g_variant_iter_next hands over a reference to each value; adopting it releases that
        // reference on every exit from the loop body, the early return included.
        VariantPtr v = VariantPtr::adopt(raw);
        const std::string k = key;
        auto is = [&](const char* type) { return g_variant_is_of_type(v.get(), G_VARIANT_TYPE(type)); };
        // Expands a UUID through fullUuid; an unconvertible one sets error but still returns the
        // empty string, which the check at the end of the loop body stops on.
        auto uuid = [&](const char* u) {
            std::string full = fullUuid(u);
            if (full.empty()) error = std::string("Not a UUID: ") + u;
            return full;
        };
        if (k == "name" && is("s")) {
            d.name = g_variant_get_string(v.get(), nullptr);
        } else if (k == "addressType" && is("s")) {
            d.addressType = g_variant_get_string(v.get(), nullptr);
            // The address type is stored before it is checked; the error set here aborts the parse
            // right after this key.
            if (d.addressType != "public" && d.addressType != "random") error = "addressType: public or random";
        } else if (k == "appearance" && is("q")) {
            d.appearance = g_variant_get_uint16(v.get());
        } else if (k == "rssi" && is("n")) {
            d.rssi = g_variant_get_int16(v.get());
        } else if (k == "txPower" && is("n")) {
            d.txPower = g_variant_get_int16(v.get());
        } else if (k == "connectable" && is("b")) {
            d.connectable = g_variant_get_boolean(v.get());
        } else if (k == "discoverable" && is("b")) {
            d.discoverable = g_variant_get_boolean(v.get());
        } else if (k == "uuids" && is("as")) {
            g_autofree const gchar** list = g_variant_get_strv(v.get(), nullptr);
            // g_autofree frees only the array; its strings point into v, so they stay valid while
            // v lives.
            for (auto** u = list; *u; ++u) d.uuids.push_back(uuid(*u));
        } else if (k == "manufacturerData" && is("a{qay}")) {
            GVariantIter entries;
            g_variant_iter_init(&entries, v.get());
            guint16 company = 0;
            GVariant* data = nullptr;
            // The @ay form gives a new reference per value, released right after its bytes are
            // copied; a repeated company key keeps the last value.
            while (g_variant_iter_next(&entries, "{q@ay}", &company, &data)) {
                d.manufacturerData[company] = bytesOf(data);
                g_variant_unref(data);
            }
        } else if (k == "serviceData" && is("a{say}")) {
            GVariantIter entries;
            g_variant_iter_init(&entries, v.get());
            const gchar* u = nullptr;
            GVariant* data = nullptr;
            while (g_variant_iter_next(&entries, "{&s@ay}", &u, &data)) {
                d.serviceData[uuid(u)] = bytesOf(data);
                g_variant_unref(data);
            }
        } else {
            error = "Unknown key or wrong type: " + k;
        }
        // The first failing key ends the parse; keys not given keep DeviceModel's defaults.
        if (!error.empty()) return std::nullopt;
    }
    return d;
}

}  // namespace

// Registers the control object at CONTROL_PATH with no properties; every method call on it goes to
// onCall.
Control::Control(ObjectTree& tree, Simulator& simulator) : tree_(tree), simulator_(simulator) {
    tree_.add(CONTROL_PATH, {Interface{CONTROL, {}, [this](Call& call) { onCall(call); }, {}}}, false);
}

// Each branch ends the call once, through reply.ok or reply.fail; branches that only change state
// fall through to the final ok.
void Control::onCall(Call& call) {
    Adapter& adapter = simulator_.adapter();
    const std::string& m = call.method;
    GVariant* p = call.params;

    if (m == "StopService") {
        gboolean graceful = FALSE;
        // StopService takes one boolean, passed to the Simulator unchanged.
        g_variant_get(p, "(b)", &graceful);
        simulator_.stopService(graceful);
        return call.reply.ok();
    }
    if (m == "StartService" || m == "StartServiceWithoutAdapter") {
        // StartService passes true and StartServiceWithoutAdapter passes false, so only the first
        // starts with an adapter.
        simulator_.startService(m == "StartService");
        return call.reply.ok();
    }
    if (m == "SetPowered" || m == "RemoveAdapter" || m == "AddAdapter") {
        // Adapter changes need a running service; SetPowered also needs an adapter that is plugged
        // in.
        if (!simulator_.running()) return call.reply.fail(INVALID, "The service is stopped");
        if (m == "SetPowered") {
            gboolean on = FALSE;
            g_variant_get(p, "(b)", &on);
            if (!adapter.plugged()) return call.reply.fail(INVALID, "No adapter");
            adapter.setPowered(on);
        } else if (m == "RemoveAdapter") {
            adapter.unplug();
        } else {
            const std::string name = arg(p, 0);
            // An empty name plugs the adapter in as hci0.
            adapter.plug(name.empty() ? "hci0" : name);
        }
        return call.reply.ok();
    }
    if (m == "Flood" || m == "Rotate") {
        guint32 count = 0, interval = 0;
        g_variant_get(p, "(uu)", &count, &interval);
        // An interval of zero falls back to the adapter's configured intervalMs; count is passed
        // on as given.
        if (!interval) interval = adapter.settings().intervalMs;
        m == "Flood" ? adapter.flood(count, interval) : adapter.rotate(count, interval);
        return call.reply.ok();
    }
    if (m == "ClearWrites") {
        for (Device* d : adapter.devices()) d->clearWrites();
        return call.reply.ok();
    }
    if (m == "Sync") return call.reply.ok();  // its answer follows everything sent before
    if (m == "Reset") {
        simulator_.reset();
        return call.reply.ok();
    }
    if (m == "LightState") {
        Device* device = adapter.device(LIGHT_ADDRESS);
        if (!device) return call.reply.fail(UNKNOWN, "No light");
        // LightState expects the device at LIGHT_ADDRESS to carry a LightStrip peripheral; its
        // state goes back as one dictionary argument.
        auto* light = dynamic_cast<LightStrip*>(device->peripheral());
        VariantPtr state = lightState(light->state());
        return call.reply.ok(g_variant_new("(@a{sv})", state.get()));
    }

    if (m == "AddDevice") {
        std::string error;
        std::optional<DeviceModel> model = deviceModel(p, error);
        if (!model) return call.reply.fail(INVALID, error);
        // addDevice returns false when another device already has the address, which is reported
        // as INVALID.
        if (!adapter.addDevice(std::move(*model))) return call.reply.fail(INVALID, "The address is taken");
        return call.reply.ok();
    }
    if (m == "Answer" || m == "AnswerRead") {
        guint32 id = 0;
        // The first argument is the id that the Held signal announced.
        g_variant_get_child(p, 0, "u", &id);
        Answer answer;
        if (m == "AnswerRead") {
            answer.value = bytesArg(p, 1);
        } else if (const std::string name = arg(p, 1); !name.empty()) {
            if (!g_dbus_is_interface_name(name.c_str())) return call.reply.fail(INVALID, "Not an error name: " + name);
            answer.failure = Failure{name, arg(p, 2)};
        }
        // Every device is asked for the id and the first that holds it takes the answer.
        // AnswerRead is refused when the held call is any operation other than ReadValue.
        for (Device* d : adapter.devices()) {
            std::optional<std::string> operation = d->heldOperation(id);
            if (!operation) continue;
            if (m == "AnswerRead" && *operation != "ReadValue")
                return call.reply.fail(INVALID, "Call " + std::to_string(id) + " is no read");
            d->answer(id, answer);
            return call.reply.ok();
        }
        return call.reply.fail(UNKNOWN, "No held call " + std::to_string(id));
    }
    if (m == "AddCharacteristic" || m == "AddDescriptor") {
        const std::string parent = arg(p, 0);
        const std::string uuid = fullUuid(arg(p, 1));
        if (uuid.empty()) return call.reply.fail(INVALID, "Not a UUID: " + arg(p, 1));
        std::string error;
        // Flags are checked against the descriptor set or the characteristic set, depending on the
        // method; the fourth argument is the initial value.
        auto flags = flagsArg(p, 2, m == "AddDescriptor" ? descriptorFlags() : characteristicFlags(), error);
        if (!error.empty()) return call.reply.fail(INVALID, error);
        Device* device = adapter.deviceOf(parent);
        if (!device) return call.reply.fail(UNKNOWN, "No object " + parent);
        const std::string added =
            m == "AddDescriptor" ? device->addDescriptor(parent, uuid, std::move(flags), bytesArg(p, 3), error)
                                 : device->addCharacteristic(parent, uuid, std::move(flags), bytesArg(p, 3), error);
        // Device errors starting with "No " mean the parent was not found and map to UNKNOWN; any
        // other error, such as running out of handles, maps to INVALID.
        if (added.empty()) return call.reply.fail(error.rfind("No ", 0) == 0 ? UNKNOWN : INVALID, error);
        return call.reply.ok(g_variant_new("(o)", added.c_str()));
    }
    if (m == "RemoveService" || m == "RemoveCharacteristic" || m == "RemoveDescriptor") {
        const std::string target = arg(p, 0);
        // Strips the six-letter Remove prefix and lower-cases the first letter: RemoveService
        // gives service and RemoveDescriptor gives descriptor, the kinds removeAttribute compares.
        std::string kind = m.substr(6);
        kind[0] = char(g_ascii_tolower(kind[0]));
        Device* device = adapter.deviceOf(target);
        if (!device || !device->removeAttribute(target, kind))
            return call.reply.fail(UNKNOWN, "No " + kind + " " + target);
        return call.reply.ok();
    }

    // Everything else names a device first, and often a characteristic's UUID.
    const std::string address = arg(p, 0);
    // Falls back to the text as given when it is not a UUID, so the device's case-insensitive
    // lookup still gets something to compare.
    auto uuidArg = [p] {
        const std::string given = arg(p, 1);
        const std::string full = fullUuid(given);
        return full.empty() ? given : full;
    };
    Device* device = adapter.device(address);
    // Every method below needs the device named by the first argument, so an unknown address fails
    // before the method name is checked, even for an unknown method.
    if (!device) return call.reply.fail(UNKNOWN, "No device " + address);

    if (m == "RemoveDevice") {
        adapter.removeDevice(address);
    } else if (m == "AddService") {
        const std::string uuid = fullUuid(arg(p, 1));
        if (uuid.empty()) return call.reply.fail(INVALID, "Not a UUID: " + arg(p, 1));
        gboolean primary = TRUE;
        // The third argument chooses a primary or a secondary service.
        g_variant_get_child(p, 2, "b", &primary);
        std::string error;
        const std::string added = device->addService(uuid, primary, error);
        if (added.empty()) return call.reply.fail(INVALID, error);
        return call.reply.ok(g_variant_new("(o)", added.c_str()));
    } else if (m == "SetHold") {
        static const std::set<std::string> operations{"Connect", "ReadValue", "WriteValue", "StartNotify"};
        std::string error;
        // SetHold reuses the flag parser with the four holdable operations as the known set; the
        // list replaces the device's holds.
        std::vector<std::string> list = flagsArg(p, 1, operations, error);
        if (!error.empty())
            return call.reply.fail(INVALID, "Operations are Connect, ReadValue, WriteValue, StartNotify");
        device->hold({list.begin(), list.end()});
    } else if (m == "DropLink") {
        device->dropLink();
    } else if (m == "RefuseConnections") {
        const std::string name = arg(p, 1);
        // An empty error name clears the refusal; otherwise connection attempts fail with that
        // name and the third argument as text.
        device->refuseConnections(name.empty() ? std::optional<Failure>() : Failure{name, arg(p, 2)});
    } else if (m == "DelayConnections" || m == "DelayReplies") {
        guint32 ms = 0;
        g_variant_get_child(p, 1, "u", &ms);
        m == "DelayConnections" ? device->delayConnections(ms) : device->delayReplies(ms);
    } else if (m == "ResolveEarly") {
        gboolean on = FALSE;
        g_variant_get_child(p, 1, "b", &on);
        device->resolveEarly(on);
    } else if (m == "SetAdvertising") {
        gboolean on = FALSE;
        g_variant_get_child(p, 1, "b", &on);
        device->setInRange(on);
    } else if (m == "FailNext") {
        const std::string operation = arg(p, 2);
        // FailNext arms one failure for the next write, read or notify on the characteristic named
        // by the second argument; the fourth and fifth arguments give the error name and text.
        if (operation != "write" && operation != "read" && operation != "notify")
            return call.reply.fail(INVALID, "Operation must be write, read or notify");
        if (!device->failNext(uuidArg(), operation, Failure{arg(p, 3), arg(p, 4)}))
            return call.reply.fail(UNKNOWN, "No characteristic " + arg(p, 1));
    } else if (m == "RemoveGatt") {
        gboolean servicesFirst = FALSE;
        g_variant_get_child(p, 1, "b", &servicesFirst);
        // RemoveGatt fails when nothing is exported; the boolean picks the removal order.
        if (!device->removeGatt(servicesFirst)) return call.reply.fail(INVALID, "No GATT objects");
    } else if (m == "Notify") {
        VariantPtr value = VariantPtr::adopt(g_variant_get_child_value(p, 2));
        if (!device->notify(uuidArg(), bytesOf(value.get())))
            return call.reply.fail(UNKNOWN, "No characteristic " + arg(p, 1));
    } else if (m == "Advertisements") {
        return call.reply.ok(g_variant_new("(u)", guint32(device->advertisements)));
    } else if (m == "Writes") {
        const auto* log = device->writes(uuidArg());
        if (!log) return call.reply.fail(UNKNOWN, "No characteristic " + arg(p, 1));
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(say)"));
        // Each logged write goes out as its type (request or command) and its bytes.
        for (auto& w : *log) g_variant_builder_add(&b, "(s@ay)", w.type.c_str(), newBytes(w.value));
        return call.reply.ok(g_variant_new("(a(say))", &b));
    } else {
        return call.reply.fail("org.freedesktop.DBus.Error.UnknownMethod", "No method " + m);
    }
    // Reached only by branches that send no reply of their own.
    call.reply.ok();
}

}  // namespace bluezsim
