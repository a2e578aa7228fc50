// Web Bluetooth's GATT requests: checked against the origin's permission and
// the blocklist, then handed to the bridge under the bridge's device id.

#include <set>

#include "AdapterWords.h"
#include "Bytes.h"
#include "MessageFields.h"
#include "Registry.h"
#include "UuidNames.h"
#include "WebBluetooth.h"
#include "WebBluetoothTexts.h"

namespace orvane {

using nlohmann::json;

namespace {

// Web Bluetooth's longest attribute value.
constexpr std::size_t kMaxValue = 512;

// Builds the name-and-message object that an answer function returns in place of success fields;
// the answers below use it when the bridge's reply, once filtered, leaves nothing to give the
// page.
json refusal(std::string_view name, std::string_view message) { return {{"name", name}, {"message", message}}; }

// Walks a bridge list in order and returns the first object whose "uuid" text equals the given one
// exactly, so it matches only UUIDs written in the same form; a non-array list or no match gives
// nullptr.
const json* findByUuid(const json& list, std::string_view uuid) {
    if (!list.is_array()) return nullptr;
    for (const auto& entry : list)
        if (entry.is_object() && textField(entry, "uuid") == uuid) return &entry;
    return nullptr;
}

// Turns the bridge's property flags for a characteristic into the page's properties object; the
// seven flags are read by name, so the result always has every key even when the bridge sent fewer
// or none.
json properties(const json& props) {
    json out = json::object();
    for (const char* name :
         {"broadcast", "read", "writeWithoutResponse", "write", "notify", "indicate", "authenticatedSignedWrites"})
        out[name] = flagField(props, name);
    // The bridge reads no extended properties.
    out["reliableWrite"] = false;
    out["writableAuxiliaries"] = false;
    return out;
}

}  // namespace

// Compares the bridge's failure text exactly against each known word in turn. For example,
// failureText(BluetoothFailure::timedOut) falls in the second group and gives NetworkError with
// texts::connectFailed. Any text not listed ends as NetworkError with the generic failure message.
std::pair<std::string_view, std::string_view> bridgeRefusal(std::string_view error) {
    if (error == words::gattDisconnected || error == words::disconnected ||
        error == failureText(BluetoothFailure::linkLost) || error == failureText(BluetoothFailure::notConnected))
        return {"NetworkError", texts::disconnected};
    if (error == words::couldNotConnect || error == words::notInRange || error == words::noAnswer ||
        error == words::cancelled || error == words::replaced || error == words::unknownDevice ||
        error == failureText(BluetoothFailure::timedOut) || error == failureText(BluetoothFailure::deviceGone))
        return {"NetworkError", texts::connectFailed};
    if (error == failureText(BluetoothFailure::notPermitted)) return {"NotSupportedError", texts::notPermitted};
    if (error == failureText(BluetoothFailure::notSupported)) return {"NotSupportedError", texts::notSupported};
    if (error == failureText(BluetoothFailure::attributeGone)) return {"InvalidStateError", texts::gone};
    if (error == failureText(BluetoothFailure::invalidValue)) return {"InvalidModificationError", texts::failed};
    // Every adapter-level refusal, whatever its cause, is reported as one missing-adapter message.
    if (error == adapterRefusals.poweredOff || error == adapterRefusals.unsupported ||
        error == adapterRefusals.noService || error == adapterRefusals.unauthorized ||
        error == adapterRefusals.notReady)
        return {"NetworkError", texts::noAdapter};
    return {"NetworkError", texts::failed};
}

// Checks run from the outside in: request type, then the origin's device, then the service,
// characteristic and descriptor, each refusing `req` and returning at the first failure. Only what
// the type needs is checked, so connect and disconnect need no service and services needs one only
// as a filter. A request that passes is forwarded under the bridge's id with an answer that shapes
// the reply.
void WebBluetooth::gatt(const std::string& type, const json& message, Request req) {
    static const std::set<std::string, std::less<>> kTypes = {
        "bt.connect", "bt.disconnect", "bt.services",    "bt.characteristics", "bt.read",
        "bt.write",   "bt.notify",     "bt.descriptors", "bt.readDescriptor",  "bt.writeDescriptor"};
    // An unknown type is refused before the device lookup, so its refusal does not depend on which
    // device the message names.
    if (!kTypes.contains(type)) return refuse(req, "NotSupportedError", texts::unknownRequest);
    const AllowedDevice* allowed = device(message, req);
    if (!allowed) return;
    // `id` is the bridge's device id sent to the bridge, and `pageId` below is the origin's own id
    // that the permission store is asked about. Both are copied because the answers capture them
    // by value and run after this call returns.
    const std::string id = allowed->identifier;
    // The answer for requests whose success carries no fields: whatever the bridge replies, the
    // page gets an empty object.
    const auto ok = [](const json&) { return json::object(); };

    if (type == "bt.connect") return forward({{"t", "connect"}, {"id", id}}, req, ok);
    if (type == "bt.disconnect") {
        // Sent to the bridge without a request number, and the page is answered at once, so
        // nothing waits for the bridge to confirm the link went down.
        bridge_.handle(json{{"t", "disconnect"}, {"id", id}});
        return reply(req);
    }

    // The form is checked before the blocklist, so a malformed UUID is a TypeError and only a
    // well-formed excluded one is a SecurityError.
    const auto uuidRefusal =
        [&](const std::string& uuid) -> std::optional<std::pair<std::string_view, std::string_view>> {
        if (!isCanonicalUuid(uuid)) return std::pair{"TypeError", texts::badUuid};
        if (GattBlocklist::standard().excluded(uuid)) return std::pair{"SecurityError", texts::blocklisted};
        return std::nullopt;
    };
    const std::string svc(textField(message, "svc"));
    // The answers hold only a weak pointer; if this object is gone when the bridge replies, they
    // return an empty object and touch nothing.
    const auto weak = weak_.weak();
    const std::string pageId = allowed->id;

    if (type == "bt.services") {
        if (!svc.empty()) {
            if (const auto refused = uuidRefusal(svc)) return refuse(req, refused->first, refused->second);
            if (!permissions_.mayUseService(origin_, pageId, svc))
                return refuse(req, "SecurityError", texts::serviceNotAllowed);
        }
        // The bridge is asked for the whole tree, and the filter, the origin's allowed services
        // and duplicates are applied to its reply here. For example, a tree of A, B, A where the
        // origin may use only A gives ["A"], and a filter of B then gives NotFoundError.
        return forward({{"t", "services"}, {"id", id}}, req, [weak, id, pageId, svc](const json& res) {
            const auto self = weak.lock();
            if (!self) return json::object();
            const json tree = res.contains("services") ? res["services"] : json::array();
            // Caching the tree lets a later write with response "optional" look up the
            // characteristic's properties.
            self->trees_[id] = tree;
            std::set<std::string> seen;
            json services = json::array();
            for (const auto& service : tree) {
                const std::string uuid(textField(service, "uuid"));
                // `seen` keeps the first occurrence of each UUID, so a service the device lists
                // twice reaches the page once.
                if ((!svc.empty() && uuid != svc) || !self->permissions_.mayUseService(self->origin_, pageId, uuid) ||
                    !seen.insert(uuid).second)
                    continue;
                services.push_back(uuid);
            }
            if (services.empty())
                return refusal("NotFoundError", svc.empty() ? texts::noServices : texts::noSuchService);
            return json{{"services", services}};
        });
    }

    // Every type below needs a service that passes the form, blocklist and permission checks, even
    // when the message left it out.
    if (const auto refused = uuidRefusal(svc)) return refuse(req, refused->first, refused->second);
    if (!permissions_.mayUseService(origin_, pageId, svc))
        return refuse(req, "SecurityError", texts::serviceNotAllowed);
    const std::string chr(textField(message, "chr"));

    if (type == "bt.characteristics") {
        if (!chr.empty())
            if (const auto refused = uuidRefusal(chr)) return refuse(req, refused->first, refused->second);
        // Characteristics also come from the whole services tree. A named characteristic that is
        // blocklisted was already refused above, so the check inside only drops excluded entries,
        // silently, from an unfiltered list.
        return forward({{"t", "services"}, {"id", id}}, req, [weak, id, svc, chr](const json& res) {
            const auto self = weak.lock();
            if (!self) return json::object();
            const json tree = res.contains("services") ? res["services"] : json::array();
            self->trees_[id] = tree;
            const json* service = findByUuid(tree, svc);
            if (!service) return refusal("NotFoundError", texts::noSuchService);
            json characteristics = json::array();
            if (const auto chars = service->find("chars"); chars != service->end() && chars->is_array())
                for (const auto& characteristic : *chars) {
                    const std::string uuid(textField(characteristic, "uuid"));
                    if ((!chr.empty() && uuid != chr) || GattBlocklist::standard().excluded(uuid)) continue;
                    const auto props = characteristic.find("props");
                    characteristics.push_back(
                        {{"uuid", uuid}, {"properties", properties(props == characteristic.end() ? json() : *props)}});
                }
            if (characteristics.empty())
                return refusal("NotFoundError", chr.empty() ? texts::noCharacteristics : texts::noSuchCharacteristic);
            return json{{"characteristics", characteristics}};
        });
    }

    // From here on a characteristic UUID is required and must pass the same checks.
    if (const auto refused = uuidRefusal(chr)) return refuse(req, refused->first, refused->second);
    const json target = {{"id", id}, {"svc", svc}, {"chr", chr}};
    // Starts from the target's id, svc and chr, then adds the bridge's type word and, through
    // update, extra keys such as "dsc" or "data".
    const auto with = [&](const char* bridgeType, json extra) {
        json bridgeMessage = target;
        bridgeMessage["t"] = bridgeType;
        bridgeMessage.update(extra);
        return bridgeMessage;
    };
    // Checks the page's hex by decoding it and refuses `req` itself on bad hex or on more than
    // kMaxValue bytes, so callers just return on nullopt. The hex text passes on, not the bytes:
    // "0102" goes on as "0102", while 1026 hex characters, 513 bytes, are refused.
    const auto value = [&]() -> std::optional<std::string> {
        const std::string data(textField(message, "data"));
        const auto bytes = fromHex(data);
        if (!bytes) {
            refuse(req, "TypeError", texts::badData);
            return std::nullopt;
        }
        if (bytes->size() > kMaxValue) {
            refuse(req, "InvalidModificationError", texts::tooLong);
            return std::nullopt;
        }
        return data;
    };
    // The answer for reads: the page gets only the bridge's "data" field.
    const auto data = [](const json& res) { return json{{"data", textField(res, "data")}}; };

    if (type == "bt.read") {
        if (GattBlocklist::standard().readsExcluded(chr)) return refuse(req, "SecurityError", texts::readBlocklisted);
        return forward(with("read", json::object()), req, data);
    }
    if (type == "bt.write") {
        if (GattBlocklist::standard().writesExcluded(chr)) return refuse(req, "SecurityError", texts::writeBlocklisted);
        const auto bytes = value();
        if (!bytes) return;
        // Only "never" writes without a response; any other word, or none, asks for one, except
        // that "optional" is settled below.
        const std::string_view mode = textField(message, "response");
        bool response = mode != "never";
        if (mode == "optional") {
            // The device's choice: with a response when the characteristic takes one.
            const auto tree = trees_.find(id);
            // When any step of the lookup is missing, for example because the page never listed
            // services, the write keeps its response; with props {write: false,
            // writeWithoutResponse: true} it goes without one.
            const json* service = tree == trees_.end() ? nullptr : findByUuid(tree->second, svc);
            const auto chars = service ? service->find("chars") : json::const_iterator();
            const json* characteristic = service && chars != service->end() ? findByUuid(*chars, chr) : nullptr;
            const auto props = characteristic ? characteristic->find("props") : json::const_iterator();
            if (characteristic && props != characteristic->end()) response = flagField(*props, "write");
        }
        return forward(with("write", {{"data", *bytes}, {"response", response}}), req, ok);
    }
    // The page's "on" flag is passed straight to the bridge.
    if (type == "bt.notify") return forward(with("notify", {{"on", flagField(message, "on")}}), req, ok);
    if (type == "bt.descriptors") {
        const std::string dsc(textField(message, "dsc"));
        if (!dsc.empty())
            if (const auto refused = uuidRefusal(dsc)) return refuse(req, refused->first, refused->second);
        // Descriptors are filtered by the page's UUID when one is given and by the blocklist;
        // entries that are not strings are skipped.
        return forward(with("descriptors", json::object()), req, [dsc](const json& res) {
            json descriptors = json::array();
            if (const auto list = res.find("descriptors"); list != res.end() && list->is_array())
                for (const auto& uuid : *list)
                    if (uuid.is_string() && (dsc.empty() || uuid == dsc) &&
                        !GattBlocklist::standard().excluded(uuid.get<std::string>()))
                        descriptors.push_back(uuid);
            if (descriptors.empty())
                return refusal("NotFoundError", dsc.empty() ? texts::noDescriptors : texts::noSuchDescriptor);
            return json{{"descriptors", descriptors}};
        });
    }
    // Reading or writing a descriptor needs its UUID, checked like the others.
    const std::string dsc(textField(message, "dsc"));
    if (const auto refused = uuidRefusal(dsc)) return refuse(req, refused->first, refused->second);
    if (type == "bt.readDescriptor") {
        if (GattBlocklist::standard().readsExcluded(dsc)) return refuse(req, "SecurityError", texts::readBlocklisted);
        return forward(with("readDescriptor", {{"dsc", dsc}}), req, data);
    }
    // bt.writeDescriptor
    if (GattBlocklist::standard().writesExcluded(dsc)) return refuse(req, "SecurityError", texts::writeBlocklisted);
    // Only bt.writeDescriptor gets here, since the type set and the branches above account for
    // every other type.
    const auto bytes = value();
    if (!bytes) return;
    forward(with("writeDescriptor", {{"dsc", dsc}, {"data", *bytes}}), req, ok);
}

}  // namespace orvane
