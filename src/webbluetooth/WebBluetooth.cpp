/*
 * Sits between one origin's page and the Bluetooth bridge: page messages arrive through handle and
 * are answered through send as "bt.res", while bridge messages arrive through fromBridge. Requests
 * the bridge must serve are passed on by forward under numbers of this object's own, and answered
 * when the matching "res" comes back. Advertisements are kept in heard_, where they feed an open
 * chooser and, for watched devices the origin was allowed, filtered "bt.adv" events. A choice is
 * recorded in the PermissionStore, which maps between the stack's identifiers and the page's ids.
 * Scanning is one merged wish of the page's scan, an open chooser and watched devices; endSession
 * drops the page's state.
 */
#include "WebBluetooth.h"

#include <algorithm>

#include "MessageFields.h"
#include "Registry.h"
#include "UuidNames.h"
#include "WebBluetoothTexts.h"

namespace orvane {

using nlohmann::json;

namespace {

// Reads a bridge "adv" message: only string UUIDs are kept, and "mfr" keys are decimal company
// numbers that must fall in 0..65535. Data that is not a string or that fromHex rejects is
// dropped; for example, {"76": "0215"} gives company 76 with the bytes 02 15.
Advertised advertised(const json& adv) {
    Advertised device;
    if (const auto name = textField(adv, "name"); !name.empty()) device.name = std::string(name);
    if (const auto uuids = adv.find("uuids"); uuids != adv.end() && uuids->is_array())
        for (const auto& uuid : *uuids)
            if (uuid.is_string()) device.services.insert(uuid.get<std::string>());
    if (const auto makers = adv.find("mfr"); makers != adv.end() && makers->is_object())
        for (const auto& [company, data] : makers->items()) {
            const auto bytes = data.is_string() ? fromHex(data.get<std::string>()) : std::nullopt;
            const long id = std::strtol(company.c_str(), nullptr, 10);
            if (bytes && id >= 0 && id <= 0xffff) device.manufacturerData[static_cast<std::uint16_t>(id)] = *bytes;
        }
    if (const auto serviceData = adv.find("svcData"); serviceData != adv.end() && serviceData->is_object())
        for (const auto& [uuid, data] : serviceData->items())
            if (const auto bytes = data.is_string() ? fromHex(data.get<std::string>()) : std::nullopt)
                device.serviceData[uuid] = *bytes;
    return device;
}

// Only JSON integers count; a float or a string gives nothing rather than a converted number.
std::optional<int> intMember(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<int>();
}

// An unset state, "on" and any unlisted word all show the chooser as scanning.
ChooserStatus chooserStatus(const std::optional<std::string>& state) {
    if (state == "off") return ChooserStatus::adapterOff;
    if (state == "unauthorized") return ChooserStatus::unauthorized;
    if (state == "unsupported") return ChooserStatus::noAdapter;
    return ChooserStatus::scanning;
}

json deviceJson(const AllowedDevice& device) {
    // An empty stored name reaches the page as null, not as an empty string.
    return {{"id", device.id}, {"name", device.name.empty() ? json(nullptr) : json(device.name)}};
}

}  // namespace

WebBluetooth::WebBluetooth(MainQueue& queue, Bluetooth& bridge, PermissionStore& permissions, std::string origin,
                           std::string host, WebBluetoothParts parts)
    : queue_(queue), bridge_(bridge), permissions_(permissions), origin_(std::move(origin)), host_(std::move(host)),
      parts_(std::move(parts)) {}

WebBluetooth::~WebBluetooth() {
    // The callbacks given to the chooser hold only a weak reference, so a late choice or cancel
    // after destruction does nothing.
    if (chooser_) chooser_->close();
}

void WebBluetooth::reply(Request req, json fields) {
    // Without a send function every reply is dropped; the fixed fields are set last, so they
    // overwrite any "t", "req" or "ok" already in fields.
    if (!send) return;
    fields["t"] = "bt.res";
    fields["req"] = req;
    fields["ok"] = true;
    send(fields);
}

void WebBluetooth::refuse(Request req, std::string_view name, std::string_view message) {
    if (send) send(json{{"t", "bt.res"}, {"req", req}, {"ok", false}, {"name", name}, {"message", message}});
}

void WebBluetooth::forward(json message, Request req, Answer answer) {
    // The page's number is not passed on. The bridge sees a number from this object's own counter,
    // counting down, and forwarded_ maps it back to the page's request and to the function that
    // turns the bridge's result into the answer.
    const Request own = nextRequest_--;
    forwarded_[own] = {req, std::move(answer)};
    message["req"] = own;
    bridge_.handle(message);
}

void WebBluetooth::handle(const json& message) {
    const std::string type(textField(message, "t"));
    const auto reqMember = message.find("req");
    const Request req = reqMember == message.end() ? 0 : integerValue(*reqMember);
    // Every Web Bluetooth request is answered; one without a number can't be.
    if (req <= 0) return;
    if (type == "bt.requestDevice") return requestDevice(message, req);
    if (type == "bt.getDevices") return getDevices(req);
    if (type == "bt.forget") return forget(message, req);
    if (type == "bt.availability") return availability(req);
    if (type == "bt.watch") return watch(message, req);
    // Any other type is treated as a GATT request.
    gatt(type, message, req);
}

void WebBluetooth::pageScan(const json& message) {
    pageScanning_ = flagField(message, "on");
    // The whole message is kept so that later scan messages carry the page's own options.
    pageScanMessage_ = message;
    // Whatever the bridge was told, it hears the merged wish now.
    sendScan(pageScanning_ || chooser_ || !watching_.empty());
}

void WebBluetooth::updateScan() {
    // Scanning is wanted while the page scans, a chooser is open or any device is watched; the
    // bridge is told only when that changes.
    const bool wanted = pageScanning_ || chooser_ || !watching_.empty();
    if (wanted != scanning_) sendScan(wanted);
}

void WebBluetooth::sendScan(bool on) {
    scanning_ = on;
    // The page's own scan options, with the merged wish.
    json scan = pageScanMessage_.is_object() ? pageScanMessage_ : json::object();
    scan["t"] = "scan";
    scan["on"] = on;
    // For example, if the page stopped its scan while a device is watched, the bridge gets the
    // page's last options with "on" set to true.
    bridge_.handle(scan);
}

void WebBluetooth::endSession(bool bridgeReset) {
    // Waiting availability requests and an open chooser's request are dropped here without an
    // answer.
    if (chooser_) chooser_->close();
    chooser_.reset();
    asking_.reset();
    watching_.clear();
    availabilityTimer_.cancel();
    availabilityWaiting_.clear();
    if (bridgeReset) {
        // The bridge answers none of them now.
        forwarded_.clear();
        trees_.clear();
        // After a reset the bridge scans for no one, so both flags start from off and the next
        // wish is sent.
        pageScanning_ = false;
        scanning_ = false;
    } else {
        // The bridge will still answer these; a null answer makes fromBridge swallow the result
        // instead of replying to the ended page, while the numbers stay known.
        for (auto& [own, forwarded] : forwarded_) forwarded.answer = nullptr;
        updateScan();
    }
}

bool WebBluetooth::fromBridge(const json& message) {
    const std::string_view type = textField(message, "t");
    // Returns true for a "res" matched in forwarded_, and for "adv" only while the page runs no
    // scan of its own; every other message returns false.
    if (type == "res") {
        const auto reqMember = message.find("req");
        const Request own = reqMember == message.end() ? 0 : integerValue(*reqMember);
        const auto found = forwarded_.find(own);
        if (found == forwarded_.end()) return false;
        // The entry is moved out and erased before the answer function runs, so nothing that
        // function calls can find it again.
        const Forwarded forwarded = std::move(found->second);
        forwarded_.erase(found);
        if (!forwarded.answer) return true;
        if (!flagField(message, "ok")) {
            // A failure from the bridge is turned into the page's error name and text by
            // bridgeRefusal.
            const auto [name, text] = bridgeRefusal(textField(message, "error"));
            refuse(forwarded.req, name, text);
            return true;
        }
        json answer = forwarded.answer(message);
        // An answer function signals a refusal by returning an object with "name" and "message";
        // any other object is sent as the success reply.
        if (answer.contains("name"))
            refuse(forwarded.req, answer["name"].get<std::string>(), answer["message"].get<std::string>());
        else reply(forwarded.req, std::move(answer));
        return true;
    }
    if (type == "adv") {
        heard(message);
        return !pageScanning_;
    }
    if (type == "state") stateChanged(std::string(textField(message, "state")));
    else if (type == "value") valueChanged(message);
    else if (type == "disconnected") {
        // The stack's identifier reaches the page only as the origin's own device id, and only for
        // devices this origin was allowed.
        if (const auto* device = permissions_.byIdentifier(origin_, textField(message, "id")); device && send)
            send(json{{"t", "bt.disconnected"}, {"device", device->id}});
    }
    return false;
}

// The chooser.

void WebBluetooth::requestDevice(const json& message, Request req) {
    const auto options = message.find("options");
    auto read = readDeviceRequest(options == message.end() ? json() : *options);
    // The options are checked before the user activation is consumed, so a malformed request does
    // not use up the gesture.
    if (const auto* refusal = std::get_if<Refusal>(&read)) return refuse(req, refusal->name, refusal->message);
    // Asked of the window, which saw the user's click or key: the page can't make one up.
    if (!parts_.consumeUserActivation || !parts_.consumeUserActivation())
        return refuse(req, "SecurityError", texts::noGesture);
    // Only one chooser may be open per session; by this point the activation has already been
    // consumed.
    if (chooser_) return refuse(req, "InvalidStateError", texts::chooserOpen);
    chooser_ = parts_.makeChooser ? parts_.makeChooser() : nullptr;
    if (!chooser_) return refuse(req, "NotFoundError", texts::noChooser);
    // asking_ is set before open, so a choice or cancel arriving through the callbacks finds it.
    asking_ = Asking{req, std::move(std::get<DeviceRequest>(read)), {}};
    // The callbacks hold only a weak reference; once this object is gone, a late choice or cancel
    // does nothing.
    const auto weak = weak_.weak();
    chooser_->open(
        host_,
        [weak](const std::string& key) {
            if (const auto self = weak.lock()) self->chosen(key);
        },
        [weak] {
            if (const auto self = weak.lock()) self->cancelled();
        });
    chooser_->setStatus(chooserStatus(state_));
    // Clearing the last sweep time makes forgetQuiet sweep at once, so stale devices are not
    // offered.
    lastSweep_.reset();
    forgetQuiet();
    // Devices heard before the chooser opened are offered now if they match; later advertisements
    // are added in heard().
    for (const auto& [identifier, device] : heard_) offer(identifier);
    showChoices();
    updateScan();
}

void WebBluetooth::offer(const std::string& identifier) {
    if (!asking_) return;
    const auto found = heard_.find(identifier);
    // offered() decides whether the advertisement matches the request; a device is listed once, in
    // the order it first matched.
    if (found == heard_.end() || !offered(asking_->request, found->second.advertised)) return;
    auto& list = asking_->offered;
    if (std::find(list.begin(), list.end(), identifier) == list.end()) list.push_back(identifier);
}

void WebBluetooth::showChoices() {
    if (!chooser_ || !asking_) return;
    std::vector<ChooserDevice> devices;
    for (const auto& identifier : asking_->offered) {
        // at() cannot fail here, because forgetQuiet never erases a device that is currently
        // offered.
        const Heard& device = heard_.at(identifier);
        devices.push_back({identifier, device.name, device.appearance, device.rssi});
    }
    chooser_->update(devices);
}

void WebBluetooth::chosen(const std::string& identifier) {
    if (!asking_ || !chooser_) return;
    // The request is taken and the chooser closed before anything else, so a second callback finds
    // nothing to answer.
    const Asking asking = std::move(*asking_);
    asking_.reset();
    chooser_->close();
    chooser_.reset();
    updateScan();
    const auto found = heard_.find(identifier);
    // The key must be one this chooser offered and still present in heard_; any other key is
    // answered as a cancel.
    if (found == heard_.end() ||
        std::find(asking.offered.begin(), asking.offered.end(), identifier) == asking.offered.end())
        return refuse(asking.req, "NotFoundError", texts::cancelled);
    // The device is recorded for the origin with the services the request permits; allow keeps the
    // device's id if it was allowed before.
    const AllowedDevice& device =
        permissions_.allow(origin_, identifier, found->second.name, permittedServices(asking.request),
                           asking.request.optionalManufacturerData);
    reply(asking.req, {{"device", deviceJson(device)}});
}

void WebBluetooth::cancelled() {
    if (!asking_) return;
    const Request req = asking_->req;
    asking_.reset();
    if (chooser_) chooser_->close();
    chooser_.reset();
    updateScan();
    refuse(req, "NotFoundError", texts::cancelled);
}

void WebBluetooth::heard(const json& adv) {
    const std::string identifier(textField(adv, "id"));
    // Advertisements without an identifier are ignored.
    if (identifier.empty()) return;
    forgetQuiet();
    Heard& device = heard_[identifier];
    device.advertised = advertised(adv);
    device.name = device.advertised.name.value_or("");
    // rssi is replaced on every advertisement, even when it is missing; appearance only when it is
    // present and fits 16 bits, so otherwise an earlier value stays.
    device.rssi = intMember(adv, "rssi");
    if (const auto appearance = intMember(adv, "appearance"); appearance && *appearance >= 0 && *appearance <= 0xffff)
        device.appearance = static_cast<std::uint16_t>(*appearance);
    // The time of this advertisement protects the device from forgetQuiet for kForgetAfter.
    device.at = queue_.now();
    if (asking_) {
        offer(identifier);
        showChoices();
    }
    // Events go to the page only for devices it watches and is still allowed to use.
    if (!watching_.contains(identifier) || !send) return;
    const AllowedDevice* allowed = permissions_.byIdentifier(origin_, identifier);
    if (!allowed) return;
    // Only what the page may see: data of the companies and services its
    // request named, never what a blocklist holds back.
    json makers = json::object(), serviceData = json::object(), uuids = json::array();
    for (const auto& [company, bytes] : device.advertised.manufacturerData)
        if (allowed->manufacturerData.contains(company) && !ManufacturerBlocklist::standard().blocked(company, bytes))
            makers[std::to_string(company)] = hex(bytes);
    for (const auto& [uuid, bytes] : device.advertised.serviceData)
        if (allowed->services.contains(uuid) && !GattBlocklist::standard().excluded(uuid))
            serviceData[uuid] = hex(bytes);
    // Advertised service UUIDs are shown whether or not the page was granted them, except those
    // the blocklist excludes.
    for (const auto& uuid : device.advertised.services)
        if (!GattBlocklist::standard().excluded(uuid)) uuids.push_back(uuid);
    json event = {
        {"t", "bt.adv"}, {"device", allowed->id}, {"uuids", uuids}, {"mfr", makers}, {"svcData", serviceData}};
    if (device.advertised.name) event["name"] = *device.advertised.name;
    if (device.rssi) event["rssi"] = *device.rssi;
    // txPower is taken straight from the message; it is not kept in heard_.
    if (const auto txPower = intMember(adv, "txPower")) event["txPower"] = *txPower;
    send(event);
}

void WebBluetooth::forgetQuiet() {
    const auto now = queue_.now();
    // Sweeps at most once every 30 seconds: with the last sweep at 0 s, a call at 20 s returns at
    // once and a call at 31 s sweeps.
    if (lastSweep_ && now - *lastSweep_ < std::chrono::seconds(30)) return;
    lastSweep_ = now;
    std::erase_if(heard_, [&](const auto& entry) {
        const auto& [identifier, device] = entry;
        const bool offeredNow = asking_ && std::find(asking_->offered.begin(), asking_->offered.end(), identifier) !=
                                               asking_->offered.end();
        // A device is dropped when it has not been heard for longer than kForgetAfter, unless it
        // is listed in the open chooser.
        return !offeredNow && now - device.at > kForgetAfter;
    });
}

void WebBluetooth::stateChanged(const std::string& state) {
    // "on" and "off" both mean an adapter exists; every other state counts as unavailable.
    const auto available = [](const std::optional<std::string>& word) { return word == "on" || word == "off"; };
    const bool known = state != "unknown";
    const bool was = available(state_);
    const bool hadState = state_.has_value();
    // "unknown" leaves the last known state in place, and the chooser is still given the current
    // status.
    if (known) state_ = state;
    if (chooser_) chooser_->setStatus(chooserStatus(state_));
    if (!known) return;
    if (!availabilityWaiting_.empty()) {
        availabilityTimer_.cancel();
        // A known state answers every waiting availability request and stops their timeout.
        for (const Request req : std::exchange(availabilityWaiting_, {}))
            reply(req, {{"available", available(state_)}});
    }
    // The page hears of a change only once a first state was known. Going from no state to "on"
    // sends nothing; going from "on" to "unsupported" sends available false.
    if (hadState && was != available(state_) && send)
        send(json{{"t", "bt.availability"}, {"available", available(state_)}});
}

void WebBluetooth::availability(Request req) {
    const bool available = state_ == "on" || state_ == "off";
    if (state_) return reply(req, {{"available", available}});
    availabilityWaiting_.push_back(req);
    // Only the first waiter asks the bridge and starts the timer; later waiters share both.
    if (availabilityWaiting_.size() > 1) return;
    // The adapter's state comes once the bridge has its central; a scan
    // message makes it, without changing whether anything scans.
    sendScan(scanning_);
    // If no known state arrives within kAvailabilityWait, every waiting request is answered false.
    availabilityTimer_ = queue_.after(kAvailabilityWait, [weak = weak_.weak()] {
        const auto self = weak.lock();
        if (!self) return;
        for (const Request waiting : std::exchange(self->availabilityWaiting_, {}))
            self->reply(waiting, {{"available", false}});
    });
}

// Permissions.

void WebBluetooth::getDevices(Request req) {
    json devices = json::array();
    // Devices come out in the order they were first allowed.
    for (const auto& device : permissions_.devices(origin_)) devices.push_back(deviceJson(device));
    reply(req, {{"devices", std::move(devices)}});
}

void WebBluetooth::forget(const json& message, Request req) {
    const std::string id(textField(message, "device"));
    if (const auto* device = permissions_.byId(origin_, id)) {
        // The identifier is copied before forget, which may remove the entry this pointer refers
        // to.
        const std::string identifier = device->identifier;
        watching_.erase(identifier);
        permissions_.forget(origin_, id);
        // A forgotten device keeps no link the page made through Web Bluetooth.
        bridge_.handle(json{{"t", "disconnect"}, {"id", identifier}});
        updateScan();
    }
    // Success is replied even for an id the origin does not know.
    reply(req);
}

void WebBluetooth::watch(const json& message, Request req) {
    const AllowedDevice* allowed = device(message, req);
    if (!allowed) return;
    // watching_ holds the stack's identifier, which is what heard() checks against.
    if (flagField(message, "on")) watching_.insert(allowed->identifier);
    else watching_.erase(allowed->identifier);
    updateScan();
    reply(req);
}

const AllowedDevice* WebBluetooth::device(const json& message, Request req) {
    const AllowedDevice* found = permissions_.byId(origin_, textField(message, "device"));
    // The refusal is sent here, so callers only need to return on null.
    if (!found) refuse(req, "NotFoundError", texts::unknownDevice);
    return found;
}

void WebBluetooth::valueChanged(const json& event) {
    const AllowedDevice* device = permissions_.byIdentifier(origin_, textField(event, "id"));
    const std::string svc(textField(event, "svc")), chr(textField(event, "chr"));
    // A value reaches the page only for an allowed device, on a service the origin may use, and
    // for a characteristic the blocklist does not exclude; the data text is passed on unchanged.
    if (!device || !send || !permissions_.mayUseService(origin_, device->id, svc) ||
        GattBlocklist::standard().excluded(chr))
        return;
    send(json{
        {"t", "bt.value"}, {"device", device->id}, {"svc", svc}, {"chr", chr}, {"data", textField(event, "data")}});
}

}  // namespace orvane
