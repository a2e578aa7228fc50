#pragma once
// The window's device chooser, as Web Bluetooth's native side sees it: a
// modal dialog listing the devices a page's request offers, live, from which
// the user picks one or cancels. Each platform brings its own dialog.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct ChooserDevice {
    std::string key;                          // the chooser's handle for the device
    std::string name;                         // "" when it has none
    std::optional<std::uint16_t> appearance;  // the GAP appearance value it advertises
    std::optional<int> rssi;                  // signal strength in dBm
};

// What the chooser shows instead of (or above) its list.
enum class ChooserStatus {
    scanning,      // Bluetooth works: the list fills as devices are heard
    noAdapter,     // this computer has no Bluetooth adapter
    noService,     // the system's Bluetooth service isn't running
    adapterOff,    // Bluetooth is turned off
    unauthorized,  // the app may not use Bluetooth
};

class DeviceChooser {
public:
    virtual ~DeviceChooser() = default;
    // Shows the chooser for a request from the page on `host`. Later, never
    // from inside a call, exactly one of `chosen` (with a device's key) or
    // `cancelled` (Cancel, Escape, the dialog closed) runs, unless close()
    // comes first.
    virtual void open(const std::string& host, std::function<void(const std::string& key)> chosen,
                      std::function<void()> cancelled) = 0;
    // The whole list as it stands, in the order to show it.
    virtual void update(const std::vector<ChooserDevice>& devices) = 0;
    virtual void setStatus(ChooserStatus status) = 0;
    // Takes the chooser down; no callback follows.
    virtual void close() = 0;
};

}  // namespace orvane
