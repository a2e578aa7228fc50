#pragma once
// Web Bluetooth's native side: serves the page script's "bt.*" messages on
// top of the Bluetooth bridge, and enforces every rule the page must not get
// around: the user's gesture for the chooser, only devices the user chose
// for this origin, only the services the request allowed, never what the
// registries' blocklists exclude. Devices are named to the page by the
// origin's own ids; the bridge's ids never reach a "bt.*" message.
//
// It shares the bridge with the page's own `__orvane` messages: scanning is
// on while the page, the chooser or a watched device needs it, and the
// page's "adv" events go out only while the page asked to scan.
//
// Main thread only. Callbacks (the chooser's, time-outs) hold it weakly.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Bluetooth.h"
#include "DeviceChooser.h"
#include "DeviceRequest.h"
#include "MainQueue.h"
#include "PermissionStore.h"
#include "WeakPtr.h"

namespace orvane {

struct WebBluetoothParts {
    // Makes the window's chooser; empty, requestDevice finds no device.
    std::function<std::unique_ptr<DeviceChooser>()> makeChooser;
    // Whether the user acted in the view just now; asking uses it up.
    std::function<bool()> consumeUserActivation;
};

class WebBluetooth {
public:
    // `origin` ("https://host:port") keys the permissions; `host` titles the chooser.
    WebBluetooth(MainQueue& queue, Bluetooth& bridge, PermissionStore& permissions, std::string origin,
                 std::string host, WebBluetoothParts parts);
    ~WebBluetooth();
    WebBluetooth(const WebBluetooth&) = delete;
    WebBluetooth& operator=(const WebBluetooth&) = delete;

    // Where answers and events for the page go.
    std::function<void(const nlohmann::json&)> send;

    // A "bt.*" message from the page.
    void handle(const nlohmann::json& message);
    // The page's own "scan": merged with what Web Bluetooth needs.
    void pageScan(const nlohmann::json& message);
    // The page's document is gone (another took its place; with
    // `bridgeReset`, the bridge dropped everything too, at "hello"): the
    // chooser closes unanswered, watching ends, and answers still owed to
    // the old document are dropped rather than met by the new one's
    // requests of the same number.
    void endSession(bool bridgeReset);
    // Something the bridge sends; true when it was Web Bluetooth's own (an
    // answer to its request, or an "adv" the page did not ask for) and must
    // not reach the page as it is.
    bool fromBridge(const nlohmann::json& message);

    // How long getAvailability waits for the adapter's first state.
    static constexpr double kAvailabilityWait = 3.0;
    // A device not heard for this long is no longer offered.
    static constexpr auto kForgetAfter = std::chrono::minutes(2);

private:
    using Request = std::int64_t;
    struct Heard {
        Advertised advertised;
        std::string name;
        std::optional<int> rssi;
        std::optional<std::uint16_t> appearance;
        MainQueue::Clock::time_point at;  // when it was last heard
    };
    struct Asking {
        Request req = 0;
        DeviceRequest request;
        std::vector<std::string> offered;  // bridge ids, in the order first heard
    };
    using Answer = std::function<nlohmann::json(const nlohmann::json& res)>;
    // A request handed to the bridge; without an answer, one whose
    // document is gone: the bridge's reply is dropped.
    struct Forwarded {
        Request req = 0;
        Answer answer;
    };

    void reply(Request req, nlohmann::json fields = nlohmann::json::object());
    void refuse(Request req, std::string_view name, std::string_view message);
    void forward(nlohmann::json message, Request req, Answer answer);
    // Tells the bridge the merged wish when it changed; sendScan tells it anyway.
    void updateScan();
    void sendScan(bool on);

    void requestDevice(const nlohmann::json& message, Request req);
    void chosen(const std::string& identifier);
    void cancelled();
    void offer(const std::string& identifier);
    void showChoices();
    void getDevices(Request req);
    void forget(const nlohmann::json& message, Request req);
    void availability(Request req);
    void watch(const nlohmann::json& message, Request req);
    void gatt(const std::string& type, const nlohmann::json& message, Request req);

    void heard(const nlohmann::json& adv);
    // Forgets devices not heard for a while (a phone's rotating addresses
    // would grow the list without end); the chooser lists what is around.
    void forgetQuiet();
    void stateChanged(const std::string& state);
    void valueChanged(const nlohmann::json& event);

    // The origin's device named by the message's "device"; refuses `req` when none.
    const AllowedDevice* device(const nlohmann::json& message, Request req);

    MainQueue& queue_;
    Bluetooth& bridge_;
    PermissionStore& permissions_;
    std::string origin_, host_;
    WebBluetoothParts parts_;

    bool pageScanning_ = false;
    nlohmann::json pageScanMessage_ = nlohmann::json::object();
    bool scanning_ = false;  // what the bridge was last told
    std::map<std::string, Heard> heard_;
    std::optional<MainQueue::Clock::time_point> lastSweep_;
    std::optional<std::string> state_;  // the bridge's last adapter state word
    std::vector<Request> availabilityWaiting_;
    Task availabilityTimer_;
    std::unique_ptr<DeviceChooser> chooser_;
    std::optional<Asking> asking_;
    std::set<std::string> watching_;  // bridge ids
    // The bridge's last GATT tree per device (its "services" answer), for
    // the properties a write without a chosen type goes by.
    std::map<std::string, nlohmann::json> trees_;
    Request nextRequest_ = -1;
    std::map<Request, Forwarded> forwarded_;

    // Declared last: expire before any other member goes.
    WeakPtrFactory<WebBluetooth> weak_{this};
};

}  // namespace orvane
