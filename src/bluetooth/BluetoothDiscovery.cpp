// GATT discovery: one shared discovery per device, the services tree, and
// finding the characteristic or descriptor a request names.

#include <array>
#include <utility>

#include "AdapterWords.h"
#include "Bluetooth.h"
#include "MessageFields.h"

namespace orvane {

using nlohmann::json;

namespace {

// Finds the GATT services of a linked device and the characteristics under each, shares one
// discovery among all requests for the same device, and looks up the characteristic or descriptor
// that a message names. services either answers from the cached tree or joins servicesWaiting.
// didDiscoverServices sets charsLeft to the number of services found. Each
// didDiscoverCharacteristics counts it down, and discoveryDone marks the device discovered and
// answers every waiting request. characteristic and descriptor match UUID texts against the
// stack's current objects for the other request handlers.
constexpr std::array<std::pair<const char*, CharacteristicProperty>, 7> propertyNames = {{
    {"broadcast", CharacteristicProperty::broadcast},
    {"read", CharacteristicProperty::read},
    {"writeWithoutResponse", CharacteristicProperty::writeWithoutResponse},
    {"write", CharacteristicProperty::write},
    {"notify", CharacteristicProperty::notify},
    {"indicate", CharacteristicProperty::indicate},
    {"authenticatedSignedWrites", CharacteristicProperty::authenticatedSignedWrites},
}};

}  // namespace

void Bluetooth::services(std::string_view idText, Request req) {
    const auto peripheral = linkedPeripheral(idText);
    if (!peripheral) return fail(req, words::gattDisconnected);
    const Uuid u = peripheral->identifier();
    // The cached answer is rebuilt from the stack's current objects each time; only the discovered
    // flag is cached.
    if (discovered.contains(u)) return reply(req, {{"services", describe(*peripheral)}});

    auto& waiting = servicesWaiting[u];
    waiting.push_back(req);
    // Later requests join the discovery that the first one started.
    if (waiting.size() == 1) peripheral->discoverServices();
}

void Bluetooth::didDiscoverServices(Peripheral& peripheral, const std::optional<BluetoothError>& error) {
    const Uuid u = peripheral.identifier();
    if (error) {
        charsLeft.erase(u);
        std::vector<Request> waiting;
        if (const auto it = servicesWaiting.find(u); it != servicesWaiting.end()) {
            waiting = std::move(it->second);
            servicesWaiting.erase(it);
        }
        // The device is not marked discovered, so the next services request starts a new
        // discovery.
        for (const Request req : waiting) fail(req, failureText(error->kind));
        return;
    }
    const auto found = peripheral.services();
    // Example: three services give a count of 3. The three characteristic callbacks bring it to 2,
    // 1 and 0, and discoveryDone runs on the last one.
    charsLeft[u] = static_cast<long>(found.size());
    if (found.empty()) return discoveryDone(peripheral);
    for (const auto& service : found) peripheral.discoverCharacteristics(service);
}

void Bluetooth::didDiscoverCharacteristics(Peripheral& peripheral, Service&, const std::optional<BluetoothError>&) {
    // A failed service is listed with whatever the stack holds for it.
    const auto it = charsLeft.find(peripheral.identifier());
    // A callback for a device whose discovery has already ended or failed is ignored.
    if (it == charsLeft.end()) return;
    if (--it->second > 0) return;
    discoveryDone(peripheral);
}

void Bluetooth::discoveryDone(Peripheral& peripheral) {
    const Uuid u = peripheral.identifier();
    charsLeft.erase(u);
    discovered.insert(u);
    std::vector<Request> waiting;
    if (const auto it = servicesWaiting.find(u); it != servicesWaiting.end()) {
        waiting = std::move(it->second);
        servicesWaiting.erase(it);
    }
    if (waiting.empty()) return;
    // The tree is built once and the same copy goes to every waiting request.
    const json tree = describe(peripheral);
    for (const Request req : waiting) reply(req, {{"services", tree}});
}

json Bluetooth::describe(const Peripheral& peripheral) {
    json tree = json::array();
    for (const auto& service : peripheral.services()) {
        json chars = json::array();
        for (const auto& characteristic : service->characteristics()) {
            const std::uint32_t bits = characteristic->properties();
            json props = json::object();
            // Every one of the seven flags appears in each characteristic, as true or false, so a
            // page never needs to test whether a key is missing.
            for (const auto& [name, bit] : propertyNames) props[name] = (bits & static_cast<std::uint32_t>(bit)) != 0;
            chars.push_back({{"uuid", full(characteristic->uuid())}, {"props", std::move(props)}});
        }
        tree.push_back({{"uuid", full(service->uuid())}, {"chars", std::move(chars)}});
    }
    return tree;
}

std::optional<Bluetooth::Found> Bluetooth::characteristic(const json& request) const {
    const auto peripheral = linkedPeripheral(textField(request, "id"));
    if (!peripheral) return std::nullopt;
    const auto svc = request.find("svc");
    const auto chr = request.find("chr");
    // Missing or non-string svc or chr fields give no match, and the callers report that as a GATT
    // disconnection.
    if (svc == request.end() || chr == request.end() || !svc->is_string() || !chr->is_string()) return std::nullopt;

    // Exact texts as discovery reported them: no short forms, no case folding.
    for (const auto& service : peripheral->services()) {
        if (full(service->uuid()) != svc->get_ref<const std::string&>()) continue;
        for (const auto& candidate : service->characteristics())
            if (full(candidate->uuid()) == chr->get_ref<const std::string&>()) return Found{peripheral, candidate};
        return std::nullopt;  // only the first matching service is searched
    }
    return std::nullopt;
}

std::optional<Bluetooth::FoundDescriptor> Bluetooth::descriptor(const json& request) const {
    const auto found = characteristic(request);
    const auto dsc = request.find("dsc");
    // With no earlier descriptors request, the list can be empty, and the lookup fails.
    if (!found || dsc == request.end() || !dsc->is_string()) return std::nullopt;
    // As the last "descriptors" answer listed them, the first of the UUID.
    for (const auto& candidate : found->characteristic->descriptors())
        if (full(candidate->uuid()) == dsc->get_ref<const std::string&>())
            return FoundDescriptor{found->peripheral, candidate};
    return std::nullopt;
}

}  // namespace orvane
