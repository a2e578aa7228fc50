#pragma once
// What a page asks for when it asks for a device: its filters, exclusion
// filters and optional services, read from the page's message and checked
// again here (the page's script checks them too, but a page can send any
// message it likes). Also which devices a request offers the user, and which
// services it lets the page use on the device the user chooses.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Bytes.h"

namespace orvane {

// Data whose first bytes, masked, must equal `prefix` masked.
struct DataFilter {
    Bytes prefix;
    Bytes mask;  // as long as `prefix`
    bool matches(const Bytes& data) const;
};

struct ScanFilter {
    std::optional<std::string> name;
    std::optional<std::string> namePrefix;
    std::vector<std::string> services;  // lower-case 128-bit UUIDs
    std::map<std::uint16_t, DataFilter> manufacturerData;
    std::map<std::string, DataFilter> serviceData;
};

struct DeviceRequest {
    bool acceptAllDevices = false;
    std::vector<ScanFilter> filters;
    std::vector<ScanFilter> exclusionFilters;
    std::vector<std::string> optionalServices;
    std::set<std::uint16_t> optionalManufacturerData;
};

// What one device advertises, as far as matching needs it.
struct Advertised {
    std::optional<std::string> name;
    std::set<std::string> services;  // lower-case 128-bit UUIDs
    std::map<std::uint16_t, Bytes> manufacturerData;
    std::map<std::string, Bytes> serviceData;
};

// Why a request was refused: a DOMException or JavaScript error name and its
// message, for the page.
struct Refusal {
    std::string name;
    std::string message;
    bool operator==(const Refusal&) const = default;
};

// Reads the request from the page's message member (the script's canonical
// form: {acceptAllDevices, filters: [...], exclusionFilters, optionalServices,
// optionalManufacturerData}, UUIDs resolved, data as arrays of byte numbers).
std::variant<DeviceRequest, Refusal> readDeviceRequest(const nlohmann::json& options);

bool matches(const ScanFilter& filter, const Advertised& device);
// Whether the chooser lists the device for this request.
bool offered(const DeviceRequest& request, const Advertised& device);
// The services the page may use on the device chosen for this request: those
// its filters name and its optional ones, less the blocklist's.
std::set<std::string> permittedServices(const DeviceRequest& request);

}  // namespace orvane
