// navigator.bluetooth in the real window, against bluez-sim with a device
// built for the test: the chooser opens only on a real click and is answered
// through its widgets; then the chosen device's permitted service works
// (reads, both writes, notifications, descriptors) while another service is
// refused, a drop mid-call rejects, and the choice outlives a restart until
// the page forgets it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <adwaita.h>

#include <filesystem>
#include <fstream>

#include "BluezSimProcess.h"
#include "CentralBluez.h"
#include "FakeInput.h"
#include "MainQueueGlib.h"
#include "MainWindow.h"
#include "PageServer.h"
#include "PermissionFile.h"
#include "Spin.h"
#include "WebProbe.h"
#include "Xvfb.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::BluezSimProcess;

// The lamp's address, used to build it in SetUp and to name it in the simulator's write log and in
// its Notify, DropLink and hold controls.
constexpr const char* kLamp = "C0:FF:EE:00:00:01";
// Only this service is named in the page's requestDevice filter, so it is the one the pick
// permits; kOther lives on the same lamp and must stay refused.
constexpr const char* kService = "0000feed-0000-1000-8000-00805f9b34fb";
constexpr const char* kValue = "0000beef-0000-1000-8000-00805f9b34fb";
// kValue is reused as the characteristic in both services, so only the service decides whether a
// call is allowed.
constexpr const char* kOther = "0000f00d-0000-1000-8000-00805f9b34fb";

// The page records what happens in `log`; `run` starts a call and logs its
// outcome by name. The button covers the top left corner, for the click.
constexpr const char* kPage = R"(<!doctype html><title>Lamp</title>
<button id="pick" style="position:fixed;left:0;top:0;width:320px;height:160px">Pick</button>
<script>
  window.log = [];
  const SERVICE = "0000feed-0000-1000-8000-00805f9b34fb";
  const bytes = (view) => new Uint8Array(view.buffer, view.byteOffset, view.byteLength).join(",");
  document.getElementById("pick").addEventListener("click", () => {
    navigator.bluetooth.requestDevice({filters: [{services: [SERVICE]}]}).then(
      (device) => { window.device = device; log.push("picked " + device.name); },
      (error) => log.push("pick " + error.name));
  });
  navigator.bluetooth.addEventListener("characteristicvaluechanged", (event) => log.push("value " + bytes(event.target.value)));
  window.run = (name, body) => {
    Promise.resolve().then(body).then((value) => log.push(name + " ok" + (value === undefined ? "" : " " + value)),
                                      (error) => log.push(name + " " + error.name));
  };
</script>)";

// Each test gets a fresh bus, simulator, page server and window from its fields; the display and
// GTK start once for the suite, before any SetUp.
class WebBluetoothPageTest : public testing::Test {
protected:
    static void SetUpTestSuite() { startDisplayAndGtk(); }

    // Order matters: the page is served and the lamp is fully built in the simulator before
    // openWindow, so the device exists before the page loads.
    void SetUp() override {
        server.serve("/", {kPage});
        test::SimDevice lamp;
        lamp.address = kLamp;
        lamp.name = "Test Lamp";
        lamp.rssi = -45;
        lamp.uuids = {kService};
        sim.addDevice(lamp);
        const std::string service = sim.addService(kLamp, kService);
        // The characteristic allows read, both kinds of write and notify, matching the calls in
        // the first test; its first byte 0x2a is what the page logs as 42.
        const std::string value =
            sim.addCharacteristic(service, kValue, {"read", "write", "write-without-response", "notify"}, {0x2a});
        // Descriptor 2901 holds the bytes "Lamp"; the page asks for it by its standard name
        // gatt.characteristic_user_description and decodes it as text.
        sim.addDescriptor(value, "2901", {"read"}, {'L', 'a', 'm', 'p'});
        // A readable kValue under kOther, starting at 0x01; the page never reaches it, because
        // getPrimaryService for kOther is expected to fail.
        sim.addCharacteristic(sim.addService(kLamp, kOther), kValue, {"read"}, {0x01});
        openWindow();
    }
    void TearDown() override {
        // The window shuts down before the folder is deleted, so its state and permission files
        // are not written after they are removed.
        closeWindow();
        fs::remove_all(folder);
    }

    // Also called again in the restart test; the same folder path means the new window reads the
    // permission file the old one saved.
    void openWindow() {
        BluezOptions bluez;
        bluez.busAddress = bus.address();
        MainWindowSettings settings;
        settings.pageUrl = *Url::parse(server.url("/"));
        settings.version = "1.0.0";
        settings.bundle = Bundle(ORVANE_TEST_BUNDLE);
        settings.windowState = folder / "window.ini";
        settings.backends.makeCentral = makeCentralBluez(queue, bluez);
        settings.backends.permissions = openPermissionFile(folder / "bluetooth-permissions.json", {});
        // Links the page opens are swallowed, so nothing leaves the test.
        settings.openExternal = [](const Url&) {};
        window = MainWindow::create(queue, std::move(settings));
        window->show();
        // The ASSERT inside this void helper only returns from the helper; the calling test keeps
        // running.
        ASSERT_TRUE(waitForLoad(window->webView(), server.url("/")));
    }
    void closeWindow() {
        if (window) window->shutdown();
        window.reset();
    }

    // A script that throws yields "(threw)", which never equals "true", so logged keeps waiting
    // instead of passing.
    std::string js(const std::string& script) { return evaluate(window->webView(), script).value_or("(threw)"); }
    // Waits for `entry` in the page's log.
    bool logged(const std::string& entry, double seconds = 10) {
        // The entry is serialized as JSON, so quotes or backslashes in it still form a valid
        // JavaScript string literal.
        return spinUntil([&] { return js("log.includes(" + nlohmann::json(entry).dump() + ")") == "true"; }, seconds);
    }
    std::string logText() { return js("JSON.stringify(log)"); }

    // The chooser on the window, once it shows.
    GtkWindow* chooser() {
        // The toplevel list is read afresh on each call because the chooser appears and closes
        // during a test.
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            GPtr<GtkWindow> shown = adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
            // Only a mapped message dialog that is transient for this window counts, so a dialog
            // from another window, or one that is unmapped, gives nullptr.
            if (ADW_IS_MESSAGE_DIALOG(shown.get()) && gtk_window_get_transient_for(shown.get()) == window->window() &&
                gtk_widget_get_mapped(GTK_WIDGET(shown.get())))
                return shown.get();
        }
        return nullptr;
    }
    // The first widget of `type` under `root` whose label reads `text` (any, when empty).
    static GtkWidget* find(GtkWidget* root, GType type, const std::string& text = {}) {
        // Depth-first, each node checked before its children, so the first match in tree order
        // wins; a widget with neither label nor button text matches only when text is empty.
        if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) {
            const char* label = GTK_IS_LABEL(root)    ? gtk_label_get_text(GTK_LABEL(root))
                                : GTK_IS_BUTTON(root) ? gtk_button_get_label(GTK_BUTTON(root))
                                                      : nullptr;
            if (text.empty() || (label && text == label)) return root;
        }
        for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
            if (GtkWidget* found = find(child, type, text)) return found;
        return nullptr;
    }

    // A person's click on the page's button, the lamp picked in the chooser
    // with the pointer, and Connect.
    void pickTheLamp() {
        // The point (100, 60) lies inside the 320 by 160 button fixed at the page's top left, so
        // this real pointer click lands on Pick.
        test::pointAt(GTK_WIDGET(window->webView()), 100, 60);
        test::clickPrimary();
        ASSERT_TRUE(spinUntil([&] { return chooser() != nullptr; })) << logText();
        GtkWidget* name = nullptr;
        // The row's label must be mapped and laid out with a height before the pointer moves to
        // it; otherwise there would be no place on screen to click.
        ASSERT_TRUE(spinUntil([&] {
            name = find(GTK_WIDGET(chooser()), GTK_TYPE_LABEL, "Test Lamp");
            return name && gtk_widget_get_mapped(name) && gtk_widget_get_height(name) > 0;
        }));
        test::pointAt(name);
        test::clickPrimary();
        // The Connect button is found by the label the dialog gives its "connect" response, not by
        // fixed text.
        const std::string connect = adw_message_dialog_get_response_label(ADW_MESSAGE_DIALOG(chooser()), "connect");
        GtkWidget* button = find(GTK_WIDGET(chooser()), GTK_TYPE_BUTTON, connect);
        ASSERT_TRUE(button);
        // An insensitive button ignores clicks, so the test waits for it to become sensitive after
        // the row click.
        ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_sensitive(button); }));
        test::pointAt(button);
        test::clickPrimary();
        ASSERT_TRUE(logged("picked Test Lamp")) << logText();
        // The chooser must close once the pick is made.
        EXPECT_TRUE(spinUntil([&] { return chooser() == nullptr; }));
    }
    void connectToValue() {
        // service and value are kept as window globals so that later run bodies can use them;
        // connecting and discovery get 20 seconds.
        js("run('connect', async () => { const server = await device.gatt.connect();"
           " window.service = await server.getPrimaryService('" +
           std::string(kService) +
           "');"
           " window.value = await service.getCharacteristic('" +
           std::string(kValue) + "'); })");
        ASSERT_TRUE(logged("connect ok", 20)) << logText();
    }

    MainQueueGlib queue;
    test::PrivateBus bus;
    BluezSimProcess sim{bus};
    PageServer server;
    fs::path folder = fs::temp_directory_path() / ("orvane-web-bluetooth-" + std::to_string(::getpid()));
    std::shared_ptr<MainWindow> window;
};

TEST_F(WebBluetoothPageTest, TheChooserOpensOnlyOnARealClickAndThePermittedServiceWorks) {
    // Without XTEST no real click can be made, so the test is skipped rather than failed.
    if (!test::fakeInputAvailable()) GTEST_SKIP() << "no XTEST (libXtst) to click with";
    // Script evaluated in the page passes for the user acting in WebKit, but
    // the app saw no click: refused, and no chooser.
    js("navigator.bluetooth.requestDevice({acceptAllDevices: true}).catch((e) => log.push('scripted ' + e.name))");
    ASSERT_TRUE(logged("scripted SecurityError")) << logText();
    EXPECT_EQ(chooser(), nullptr);

    pickTheLamp();
    connectToValue();

    // other and read start together and are awaited separately; each logs its own result.
    js("run('other', () => device.gatt.getPrimaryService('" + std::string(kOther) + "'))");
    js("run('read', async () => { const v = await value.readValue(); return new Uint8Array(v.buffer).join(','); })");
    ASSERT_TRUE(logged("read ok 42")) << logText();
    ASSERT_TRUE(logged("other SecurityError")) << logText();
    // The value event comes before the read resolves.
    EXPECT_LT(std::stoi(js("log.indexOf('value 42')")), std::stoi(js("log.indexOf('read ok 42')"))) << logText();

    js("run('with', () => value.writeValueWithResponse(new Uint8Array([1, 2])))");
    ASSERT_TRUE(logged("with ok")) << logText();
    js("run('without', () => value.writeValueWithoutResponse(new Uint8Array([3])))");
    ASSERT_TRUE(logged("without ok")) << logText();
    // The simulator records writes in order as pairs of a kind and the bytes; waiting for two lets
    // both calls reach it.
    ASSERT_TRUE(spinUntil([&] { return sim.writes(kLamp, kValue).size() >= 2; }));
    const auto writes = sim.writes(kLamp, kValue);
    EXPECT_EQ(writes[0].second, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(writes[1].second, (std::vector<std::uint8_t>{3}));
    EXPECT_NE(writes[0].first, writes[1].first) << "one with a response, one without";

    // The .then drops the characteristic that startNotifications resolves with, so the log reads
    // exactly "notify ok".
    js("run('notify', () => value.startNotifications().then(() => undefined))");
    ASSERT_TRUE(logged("notify ok")) << logText();
    // The Notify control makes the lamp send the byte 0x07, which the page must log as "value 7".
    sim.controlOk("Notify", g_variant_new("(ss@ay)", kLamp, kValue,
                                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "\x07", 1, 1)));
    EXPECT_TRUE(logged("value 7")) << logText();

    js("run('descriptor', async () => new TextDecoder().decode(await (await"
       " value.getDescriptor('gatt.characteristic_user_description')).readValue()))");
    EXPECT_TRUE(logged("descriptor ok Lamp")) << logText();
}

TEST_F(WebBluetoothPageTest, ADropMidCallRejectsAndTheChoiceOutlivesARestartUntilForgotten) {
    if (!test::fakeInputAvailable()) GTEST_SKIP() << "no XTEST (libXtst) to click with";
    pickTheLamp();
    connectToValue();
    // lost counts gattserverdisconnected events; after the drop it must be exactly 1.
    js("window.lost = 0; device.addEventListener('gattserverdisconnected', () => lost++)");
    // Holding ReadValue keeps the read pending in the simulator; nextHeld waits up to 10 seconds
    // for it to arrive, so the link drops mid-call.
    sim.hold(kLamp, {"ReadValue"});
    js("run('held', () => value.readValue())");
    ASSERT_TRUE(sim.nextHeld(10));
    sim.controlOk("DropLink", g_variant_new("(s)", kLamp));
    EXPECT_TRUE(logged("held NetworkError")) << logText();
    EXPECT_TRUE(spinUntil([&] { return js("lost") == "1"; })) << js("lost");
    // An empty list ends the hold, so nothing stays held across the restart.
    sim.hold(kLamp, {});

    // A new start of the app: the page finds the lamp without a chooser.
    closeWindow();
    openWindow();
    // getDevices must return the lamp picked before the restart, with no chooser shown.
    js("run('known', async () => (await navigator.bluetooth.getDevices()).map((d) => d.name).join())");
    ASSERT_TRUE(logged("known ok Test Lamp")) << logText();
    // After forget, a second getDevices must be empty, logged as "forget ok 0".
    js("run('forget', async () => { const [d] = await navigator.bluetooth.getDevices(); await d.forget();"
       " return (await navigator.bluetooth.getDevices()).length; })");
    ASSERT_TRUE(logged("forget ok 0")) << logText();
    // The saved permission file must no longer name the lamp.
    std::ifstream saved(folder / "bluetooth-permissions.json");
    const std::string text{std::istreambuf_iterator<char>(saved), {}};
    EXPECT_EQ(text.find("Test Lamp"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvane
