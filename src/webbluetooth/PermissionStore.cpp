/*
 * Keeps, for each origin, the devices the user allowed and the services and companies the page may
 * use on them. load replaces the whole map from saved text, and text writes it back out. Each
 * change through allow or forget calls the save callback at once with the full new text. Each
 * allowed device gets an id from the random-id callback, unique within its origin. Lookups go
 * either by that id or by the device's identifier.
 */
#include "PermissionStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>

#include "Registry.h"
#include "UuidNames.h"

namespace orvane {
namespace {

using nlohmann::json;

// Written into the file, so that a later version can tell what it reads.
constexpr int kFormat = 1;

// Any missing or mistyped field rejects the entry. The name may be empty, but id and device may
// not. Services must be canonical UUIDs and manufacturerData integers from 0 to 65535.
std::optional<AllowedDevice> readDevice(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    AllowedDevice device;
    const auto text = [&](const char* key, std::string& into) {
        const auto found = entry.find(key);
        if (found == entry.end() || !found->is_string()) return false;
        into = found->get<std::string>();
        return true;
    };
    if (!text("id", device.id) || !text("device", device.identifier) || !text("name", device.name)) return std::nullopt;
    if (device.id.empty() || device.identifier.empty()) return std::nullopt;
    const auto services = entry.find("services");
    const auto makers = entry.find("manufacturerData");
    if (services == entry.end() || !services->is_array() || makers == entry.end() || !makers->is_array())
        return std::nullopt;
    for (const auto& service : *services) {
        if (!service.is_string() || !isCanonicalUuid(service.get_ref<const std::string&>())) return std::nullopt;
        device.services.insert(service.get<std::string>());
    }
    for (const auto& company : *makers) {
        // The JSON parser types non-negative integers as unsigned, so 5 passes while -5 or 5.0
        // rejects the entry.
        if (!company.is_number_unsigned() || company.get<std::uint64_t>() > 0xffff) return std::nullopt;
        device.manufacturerData.insert(static_cast<std::uint16_t>(company.get<std::uint64_t>()));
    }
    return device;
}

}  // namespace

PermissionStore::PermissionStore(std::function<void(const std::string&)> save, std::function<std::string()> randomId)
    : save_(std::move(save)), randomId_(std::move(randomId)) {}

bool PermissionStore::load(std::string_view text) {
    // Cleared first, so a load that fails leaves no permissions at all rather than the old ones.
    origins_.clear();
    // Parsed without exceptions: text that is not JSON yields a value that is not an object and
    // fails the next check.
    const auto parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object() || parsed.value("format", 0) != kFormat) return false;
    const auto origins = parsed.find("origins");
    if (origins == parsed.end() || !origins->is_object()) return false;
    decltype(origins_) read;
    for (const auto& [origin, devices] : origins->items()) {
        if (!devices.is_array()) return false;
        for (const auto& entry : devices) {
            auto device = readDevice(entry);
            // One bad entry fails the whole load, and nothing read so far is kept.
            if (!device) return false;
            read[origin].push_back(std::move(*device));
        }
    }
    origins_ = std::move(read);
    return true;
}

std::string PermissionStore::text() const {
    json origins = json::object();
    for (const auto& [origin, devices] : origins_) {
        json list = json::array();
        for (const auto& device : devices)
            list.push_back({{"id", device.id},
                            {"device", device.identifier},
                            {"name", device.name},
                            {"services", device.services},
                            {"manufacturerData", device.manufacturerData}});
        origins[origin] = std::move(list);
    }
    // Indented one space per level, with a trailing newline. Invalid UTF-8 in a name is replaced
    // rather than making dump throw. Sets are written as sorted arrays.
    return json{{"format", kFormat}, {"origins", std::move(origins)}}.dump(1, ' ', false,
                                                                           json::error_handler_t::replace) +
           "\n";
}

const AllowedDevice& PermissionStore::allow(const std::string& origin, const std::string& identifier,
                                            const std::string& name, const std::set<std::string>& services,
                                            const std::set<std::uint16_t>& manufacturerData) {
    // Creates the origin's list when it has none.
    auto& devices = origins_[origin];
    auto found = std::find_if(devices.begin(), devices.end(),
                              [&](const AllowedDevice& device) { return device.identifier == identifier; });
    if (found == devices.end()) {
        std::string id;
        // A clash is as good as impossible with 128 random bits, but two
        // devices of one origin must never share an id.
        do id = randomId_();
        while (byId(origin, id));
        devices.push_back({id, identifier, name, {}, {}});
        found = std::prev(devices.end());
    }
    // An empty name keeps the stored one. Grants only grow: services and companies are added,
    // never removed.
    if (!name.empty()) found->name = name;
    found->services.insert(services.begin(), services.end());
    found->manufacturerData.insert(manufacturerData.begin(), manufacturerData.end());
    save_(text());
    // The reference points into the origin's vector, so a later allow or forget for that origin
    // may move or remove it.
    return *found;
}

// A copy, empty for an origin with no devices.
std::vector<AllowedDevice> PermissionStore::devices(const std::string& origin) const {
    const auto found = origins_.find(origin);
    return found == origins_.end() ? std::vector<AllowedDevice>() : found->second;
}

const AllowedDevice* PermissionStore::find(const std::string& origin, std::string AllowedDevice::*member,
                                           std::string_view value) const {
    const auto found = origins_.find(origin);
    if (found == origins_.end()) return nullptr;
    for (const auto& device : found->second)
        if (device.*member == value) return &device;
    return nullptr;
}

const AllowedDevice* PermissionStore::byId(const std::string& origin, std::string_view id) const {
    return find(origin, &AllowedDevice::id, id);
}

const AllowedDevice* PermissionStore::byIdentifier(const std::string& origin, std::string_view identifier) const {
    return find(origin, &AllowedDevice::identifier, identifier);
}

bool PermissionStore::mayUseService(const std::string& origin, std::string_view id, const std::string& service) const {
    const AllowedDevice* device = byId(origin, id);
    // The blocklist is checked again at use time, so a service stored before it was blocklisted is
    // still refused.
    return device && device->services.contains(service) && !GattBlocklist::standard().excluded(service);
}

bool PermissionStore::forget(const std::string& origin, std::string_view id) {
    const auto found = origins_.find(origin);
    if (found == origins_.end()) return false;
    const auto removed = std::erase_if(found->second, [&](const AllowedDevice& device) { return device.id == id; });
    if (removed == 0) return false;
    // An origin left with no devices is dropped, so text() never writes an empty list. Nothing is
    // saved when no id matched.
    if (found->second.empty()) origins_.erase(found);
    save_(text());
    return true;
}

std::string randomDeviceId() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::random_device source;
    std::uint8_t bytes[16];
    // Four 32-bit draws fill the 16 bytes, each word's low byte first.
    for (std::size_t i = 0; i < sizeof bytes; i += 4) {
        const std::uint32_t word = source();
        for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    std::string id;
    // Three bytes make four characters. The 16 bytes give five full groups and a last group of one
    // byte, 24 characters in all, the last two of them '='.
    for (std::size_t i = 0; i < sizeof bytes; i += 3) {
        const std::uint32_t group =
            bytes[i] << 16 | (i + 1 < sizeof bytes ? bytes[i + 1] << 8 : 0) | (i + 2 < sizeof bytes ? bytes[i + 2] : 0);
        id += kAlphabet[group >> 18 & 63];
        id += kAlphabet[group >> 12 & 63];
        id += i + 1 < sizeof bytes ? kAlphabet[group >> 6 & 63] : '=';
        id += i + 2 < sizeof bytes ? kAlphabet[group & 63] : '=';
    }
    return id;
}

}  // namespace orvane
