#pragma once
// Which devices each page origin may reach, kept across restarts: a device
// is added when the user chooses it in the chooser, and goes when the page
// forgets it. Each origin knows a device by an id of its own, random, never
// the radio address, so that two sites cannot tell they see one device.
//
// The store only holds and serialises; the platform reads the text at start
// and writes it (atomically) whenever `save` is called.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct AllowedDevice {
    std::string id;                            // what the origin's page sees
    std::string identifier;                    // the Bluetooth stack's stable identifier of the device
    std::string name;                          // its name when it was chosen, for getDevices() before it is seen again
    std::set<std::string> services;            // lower-case 128-bit UUIDs the page may use on it
    std::set<std::uint16_t> manufacturerData;  // companies whose advertised data the page may see
};

class PermissionStore {
public:
    // `save` is handed the whole text after each change; `randomId` makes a
    // new device id (the product draws it from the system's random source).
    PermissionStore(std::function<void(const std::string&)> save, std::function<std::string()> randomId);

    // Replaces what is held with a saved text; false (and nothing held) when
    // the text is not one this store wrote.
    bool load(std::string_view text);
    std::string text() const;

    // The user chose `identifier` for `origin`: it is allowed with these
    // services and companies, added to what was allowed before. The same
    // device keeps its id for the origin.
    const AllowedDevice& allow(const std::string& origin, const std::string& identifier, const std::string& name,
                               const std::set<std::string>& services, const std::set<std::uint16_t>& manufacturerData);
    // The origin's devices, in the order they were first allowed.
    std::vector<AllowedDevice> devices(const std::string& origin) const;
    const AllowedDevice* byId(const std::string& origin, std::string_view id) const;
    const AllowedDevice* byIdentifier(const std::string& origin, std::string_view identifier) const;
    // Whether the origin may use `service` on the device: allowed, and not
    // on the blocklist.
    bool mayUseService(const std::string& origin, std::string_view id, const std::string& service) const;
    // The page forgot the device; false when it had no such device.
    bool forget(const std::string& origin, std::string_view id);

private:
    const AllowedDevice* find(const std::string& origin, std::string AllowedDevice::*member,
                              std::string_view value) const;

    std::function<void(const std::string&)> save_;
    std::function<std::string()> randomId_;
    std::map<std::string, std::vector<AllowedDevice>> origins_;
};

// 16 random bytes from the system, in base64: a device id no one can guess.
std::string randomDeviceId();

}  // namespace orvane
