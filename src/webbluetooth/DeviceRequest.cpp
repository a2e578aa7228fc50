/*
 * Reads a page's device request into a DeviceRequest, checking every member, and decides which
 * advertised devices the request offers and which services it grants. The readers below throw
 * Refused at the first bad member, and readDeviceRequest catches it, so the page gets one
 * TypeError naming the first problem found and never a partly read request. Every condition a
 * ScanFilter holds must hold for the device. A request offers a device when any filter matches and
 * no exclusion does. The permitted services are the filters' and optional ones less the GATT
 * blocklist's.
 */
#include "DeviceRequest.h"

#include "Registry.h"
#include "UuidNames.h"

namespace orvane {
namespace {

using nlohmann::json;

// The longest name or name prefix a filter may hold, in UTF-8 bytes: what an
// advertisement can carry.
constexpr std::size_t kMaxNameBytes = 248;

Refusal typeError(std::string message) { return {"TypeError", std::move(message)}; }

// Thrown inside the reader only; readDeviceRequest turns it into its answer.
struct Refused {
    Refusal refusal;
};

[[noreturn]] void refuse(std::string message) { throw Refused{typeError(std::move(message))}; }

// A null member counts as absent, so {"filters": null} reads like a request with no filters.
const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

const json& list(const json& value, const char* what) {
    if (!value.is_array()) refuse(std::string("'") + what + "' must be a sequence.");
    return value;
}

std::string uuid(const json& value) {
    if (!value.is_string() || !isCanonicalUuid(value.get_ref<const std::string&>()))
        refuse("A service must be a lower-case 128-bit UUID.");
    return value.get<std::string>();
}

// A whole number from 0 to `most`, however the JSON parser typed it.
bool wholeUpTo(const json& value, std::int64_t most) {
    // Only JSON integers pass: 3.0 parses as a float and is refused, as is -1. For a byte, 255
    // passes and 256 does not.
    return value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= most;
}

std::uint16_t company(const json& value) {
    if (!wholeUpTo(value, 0xffff)) refuse("'companyIdentifier' must be a number from 0 to 65535.");
    return static_cast<std::uint16_t>(value.get<std::int64_t>());
}

Bytes bytes(const json& value, const char* what) {
    Bytes out;
    for (const auto& byte : list(value, what)) {
        if (!wholeUpTo(byte, 0xff)) refuse(std::string("'") + what + "' must hold bytes.");
        out.push_back(static_cast<std::uint8_t>(byte.get<std::int64_t>()));
    }
    return out;
}

// With no dataPrefix the prefix is empty, so only an empty mask (or none) is accepted. With no
// mask every prefix byte is compared whole; for example, prefix [1, 2] gets mask [255, 255].
DataFilter dataFilter(const json& entry) {
    DataFilter filter;
    if (const json* prefix = member(entry, "dataPrefix")) {
        filter.prefix = bytes(*prefix, "dataPrefix");
        if (filter.prefix.empty()) refuse("'dataPrefix', if present, must be non-empty.");
    }
    if (const json* mask = member(entry, "mask")) {
        filter.mask = bytes(*mask, "mask");
        if (filter.mask.size() != filter.prefix.size()) refuse("'dataPrefix' size does not match 'mask' size.");
    } else {
        filter.mask.assign(filter.prefix.size(), 0xff);
    }
    return filter;
}

std::string name(const json& value) {
    if (!value.is_string()) refuse("A device name must be a string.");
    const auto& text = value.get_ref<const std::string&>();
    // Counted in bytes, not characters, so a name of 100 three-byte characters (300 bytes) is
    // refused. An empty name passes here; only namePrefix refuses it.
    if (text.size() > kMaxNameBytes) refuse("A device name can't be longer than 248 bytes.");
    return text;
}

ScanFilter scanFilter(const json& init) {
    if (!init.is_object()) refuse("A filter must be an object.");
    const json* services = member(init, "services");
    const json* fullName = member(init, "name");
    const json* prefix = member(init, "namePrefix");
    const json* makers = member(init, "manufacturerData");
    const json* serviceData = member(init, "serviceData");
    // Members present but null were already turned into absent by member, so they do not satisfy
    // this.
    if (!services && !fullName && !prefix && !makers && !serviceData)
        refuse("A filter must restrict the devices in some way.");
    ScanFilter filter;
    if (services) {
        if (list(*services, "services").empty()) refuse("'services', if present, must contain at least one service.");
        for (const auto& service : *services) filter.services.push_back(uuid(service));
    }
    if (fullName) filter.name = name(*fullName);
    if (prefix) {
        filter.namePrefix = name(*prefix);
        if (filter.namePrefix->empty()) refuse("'namePrefix', if present, must be non-empty.");
    }
    if (makers) {
        if (list(*makers, "manufacturerData").empty())
            refuse("'manufacturerData', if present, must be non-empty to filter devices.");
        for (const auto& entry : *makers) {
            if (!entry.is_object()) refuse("A 'manufacturerData' entry must be an object.");
            const json* id = member(entry, "companyIdentifier");
            if (!id) refuse("'companyIdentifier' must be a number from 0 to 65535.");
            // Each company may appear once per filter. A second entry for the same
            // companyIdentifier refuses the whole request.
            if (!filter.manufacturerData.emplace(company(*id), dataFilter(entry)).second)
                refuse("'manufacturerData' cannot contain more than one 'companyIdentifier'.");
        }
    }
    if (serviceData) {
        if (list(*serviceData, "serviceData").empty())
            refuse("'serviceData', if present, must be non-empty to filter devices.");
        for (const auto& entry : *serviceData) {
            if (!entry.is_object() || !member(entry, "service")) refuse("A 'serviceData' entry must name a service.");
            // Unlike manufacturer data, a repeated service here is not refused: the later entry's
            // filter replaces the earlier one.
            filter.serviceData.insert_or_assign(uuid(entry["service"]), dataFilter(entry));
        }
    }
    return filter;
}

std::vector<ScanFilter> scanFilters(const json& value, const char* what, const char* emptyMessage) {
    std::vector<ScanFilter> filters;
    if (list(value, what).empty()) refuse(emptyMessage);
    for (const auto& init : value) filters.push_back(scanFilter(init));
    return filters;
}

DeviceRequest deviceRequest(const json& options) {
    if (!options.is_object()) refuse("The options must be an object.");
    const json* filters = member(options, "filters");
    const json* exclusions = member(options, "exclusionFilters");
    const json* acceptAll = member(options, "acceptAllDevices");
    if (acceptAll && !acceptAll->is_boolean()) refuse("'acceptAllDevices' must be true or false.");
    DeviceRequest request;
    request.acceptAllDevices = acceptAll && acceptAll->get<bool>();
    // Checked before the both-or-neither rule, so exclusionFilters without filters gets this
    // message rather than the next one.
    if (exclusions && !filters) refuse("'filters' member must be present if 'exclusionFilters' is present.");
    // Exactly one of the two must hold. No filters with acceptAllDevices false is refused, and so
    // are filters with it true.
    if ((filters != nullptr) == request.acceptAllDevices)
        refuse("Either 'filters' should be present or 'acceptAllDevices' should be true, but not both.");
    if (filters)
        request.filters = scanFilters(*filters, "filters", "'filters' member must be non-empty to find any devices.");
    if (exclusions)
        request.exclusionFilters = scanFilters(*exclusions, "exclusionFilters",
                                               "'exclusionFilters' member must be non-empty to exclude any device.");
    // Duplicates stay in the vector; permittedServices merges them in a set.
    if (const json* optional = member(options, "optionalServices"))
        for (const auto& service : list(*optional, "optionalServices"))
            request.optionalServices.push_back(uuid(service));
    if (const json* optional = member(options, "optionalManufacturerData"))
        for (const auto& id : list(*optional, "optionalManufacturerData"))
            request.optionalManufacturerData.insert(company(id));
    return request;
}

}  // namespace

bool DataFilter::matches(const Bytes& data) const {
    // A prefix longer than the data never matches, and an empty prefix matches any data. For
    // example, prefix [0x12, 0x30] with mask [0xff, 0xf0] matches data [0x12, 0x3a, 0x99], since
    // 0x3a & 0xf0 is 0x30.
    if (data.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if ((data[i] & mask[i]) != (prefix[i] & mask[i])) return false;
    return true;
}

std::variant<DeviceRequest, Refusal> readDeviceRequest(const json& options) {
    try {
        return deviceRequest(options);
    } catch (const Refused& refused) {
        return refused.refusal;
    }
}

bool matches(const ScanFilter& filter, const Advertised& device) {
    // A device without a name fails any filter that has a name or namePrefix, because an empty
    // optional never equals one that holds a value.
    if (filter.name && device.name != filter.name) return false;
    if (filter.namePrefix && !(device.name && device.name->starts_with(*filter.namePrefix))) return false;
    // Every listed service must be advertised, not just one of them.
    for (const auto& service : filter.services)
        if (!device.services.contains(service)) return false;
    for (const auto& [company, data] : filter.manufacturerData) {
        const auto found = device.manufacturerData.find(company);
        // Blocklisted data can't pick a device out: the page may never see it.
        if (found == device.manufacturerData.end() || !data.matches(found->second) ||
            ManufacturerBlocklist::standard().blocked(company, found->second))
            return false;
    }
    for (const auto& [service, data] : filter.serviceData) {
        const auto found = device.serviceData.find(service);
        if (found == device.serviceData.end() || !data.matches(found->second)) return false;
    }
    return true;
}

bool offered(const DeviceRequest& request, const Advertised& device) {
    // Exclusions are checked first, so an excluded device is never offered, whichever filter it
    // also matches.
    for (const auto& exclusion : request.exclusionFilters)
        if (matches(exclusion, device)) return false;
    if (request.acceptAllDevices) return true;
    for (const auto& filter : request.filters)
        if (matches(filter, device)) return true;
    return false;
}

std::set<std::string> permittedServices(const DeviceRequest& request) {
    std::set<std::string> services(request.optionalServices.begin(), request.optionalServices.end());
    for (const auto& filter : request.filters) services.insert(filter.services.begin(), filter.services.end());
    // Applied after the union, so a blocklisted UUID is dropped whether a filter or
    // optionalServices named it.
    std::erase_if(services, [](const std::string& uuid) { return GattBlocklist::standard().excluded(uuid); });
    return services;
}

}  // namespace orvane
