// End to end without a window: the page's Bluetooth bridge over the BlueZ
// backend over bluez-sim, driven by the messages the page sends.

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "AdapterWords.h"
#include "Bluetooth.h"
#include "BluezTesting.h"
#include "Bytes.h"
#include "DBusCall.h"
#include "MainQueueVirtual.h"

namespace orvane::test {
namespace {

using nlohmann::json;
using Sim = BluezSimProcess;

// A light frame: 20 bytes, the last the XOR of the others.
std::string frame(std::initializer_list<std::uint8_t> head) {
    // Pads to 20 bytes with zeros and stores the checksum in the last byte; frame({0xaa, 0x01})
    // gives aa 01, then 17 zero bytes, then ab.
    Bytes f(head);
    f.resize(20, 0);
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < 19; ++i) x ^= f[i];
    f[19] = x;
    // Hex text, which is how the page sends data.
    return hex(f);
}

std::string full(const char* uuid) { return uuid; }  // the simulator's UUIDs are already full and lower-case

// Standard error (where the log goes) into a file while it lives.
class StderrCapture {
public:
    // fd 2 is duplicated before the redirect so it can be put back, and stderr is flushed so
    // earlier output goes to the real stream.
    StderrCapture() : saved_(dup(STDERR_FILENO)), file_(std::tmpfile()) {
        std::fflush(stderr);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        // Safe to reach after take(), since restore() does nothing the second time.
        restore();
        std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Restores stderr first so the captured text is complete and later output goes back to the
    // real stream, then reads the file from its start.
    std::string take() {
        restore();
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
        return text;
    }

private:
    void restore() {
        // -1 marks that the original stream has already been put back.
        if (saved_ < 0) return;
        // Flushed before the switch so buffered text lands in the file, not on the restored
        // stream.
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    int saved_;
    std::FILE* file_;
};  // the simulator's UUIDs are already full and lower-case

class BluezBridgeTest : public BluezTest {
protected:
    // The bridge on `bridgeQueue` (its time-outs), the backend on the GLib loop.
    void makeBridge(MainQueue& bridgeQueue) {
        // Wraps the backend factory so the raw CentralBluez pointer is recorded when the bridge
        // makes its central; the bridge owns it, so backend is valid only while bridge lives.
        bridge = std::make_unique<Bluetooth>(
            bridgeQueue, [this, make = makeCentralBluez(queue, options())](std::weak_ptr<CentralDelegate> delegate) {
                auto made = make(std::move(delegate));
                backend = dynamic_cast<CentralBluez*>(made.get());
                return made;
            });
        // Every outgoing message is kept in order for the checks below.
        bridge->send = [this](const json& message) { sent.push_back(message); };
    }
    void page(const json& message) { bridge->handle(message); }
    // The bridge's own central, once it has made it.
    CentralBluez* backend = nullptr;
    void settle() { afterPendingSignals(backend); }
    // The "res" for a request, once it has come.
    const json* reply(int req) const {
        // Returns the first match; duplicate replies are counted with countOf instead.
        for (const json& m : sent)
            if (m["t"] == "res" && m["req"] == req) return &m;
        return nullptr;
    }
    const json& waitReply(int req, double seconds = 5) {
        static const json none;
        // On time-out it records a failure and returns a static null json, so callers can still
        // index the result instead of crashing.
        if (!waitFor([&] { return reply(req) != nullptr; }, seconds)) {
            ADD_FAILURE() << "no reply to " << req;
            return none;
        }
        return *reply(req);
    }
    std::size_t countOf(const json& pattern) const {
        // Compares whole messages, so a pattern must match every field exactly.
        std::size_t n = 0;
        for (const json& m : sent)
            if (m == pattern) ++n;
        return n;
    }
    std::string lightId() {
        page({{"t", "scan"}, {"on", true}});
        std::string id;
        // Keeps the id of the last advertisement with the light's name, then turns the scan off.
        waitFor([&] {
            for (const json& m : sent)
                if (m["t"] == "adv" && m["name"] == Sim::LIGHT_NAME) id = m["id"];
            return !id.empty();
        });
        page({{"t", "scan"}, {"on", false}});
        EXPECT_FALSE(id.empty());
        return id;
    }
    json toLight(const std::string& id, const char* type, const char* chr) {
        return {{"t", type}, {"id", id}, {"svc", full(Sim::LIGHT_SERVICE)}, {"chr", full(chr)}};
    }
    void TearDown() override {
        // The bridge, and with it the backend, is destroyed before the base class tears down the
        // simulator and loop.
        bridge.reset();
        BluezTest::TearDown();
    }

    std::vector<json> sent;
    std::unique_ptr<Bluetooth> bridge;
};

TEST_F(BluezBridgeTest, ThePageDrivesTheLight) {
    makeBridge(queue);
    const std::string id = lightId();
    // Exactly one "on" state report so far.
    ASSERT_EQ(countOf({{"t", "state"}, {"state", "on"}}), 1u);

    page({{"t", "connect"}, {"req", 1}, {"id", id}});
    EXPECT_EQ(waitReply(1), (json{{"t", "res"}, {"req", 1}, {"ok", true}, {"name", Sim::LIGHT_NAME}}));

    page({{"t", "services"}, {"req", 2}, {"id", id}});
    const json& services = waitReply(2);
    ASSERT_TRUE(services["ok"].get<bool>()) << services;
    // The props flags list every property, so a change in any of them fails the comparison.
    const json expected = {{{"uuid", full(Sim::LIGHT_SERVICE)},
                            {"chars",
                             {{{"uuid", full(Sim::LIGHT_REPLIES)},
                               {"props",
                                {{"broadcast", false},
                                 {"read", true},
                                 {"writeWithoutResponse", false},
                                 {"write", false},
                                 {"notify", true},
                                 {"indicate", false},
                                 {"authenticatedSignedWrites", false}}}},
                              {{"uuid", full(Sim::LIGHT_CONTROL)},
                               {"props",
                                {{"broadcast", false},
                                 {"read", true},
                                 {"writeWithoutResponse", true},
                                 {"write", true},
                                 {"notify", false},
                                 {"indicate", false},
                                 {"authenticatedSignedWrites", false}}}}}}}};
    EXPECT_EQ(services["services"], expected);

    json notify = toLight(id, "notify", Sim::LIGHT_REPLIES);
    notify["req"] = 3;
    notify["on"] = true;
    page(notify);
    EXPECT_TRUE(waitReply(3)["ok"].get<bool>());

    json power = toLight(id, "write", Sim::LIGHT_CONTROL);
    power["req"] = 4;
    power["response"] = true;
    power["data"] = frame({0x33, 0x01, 0x01});
    page(power);
    // A write with response is answered only after the light has acknowledged it.
    EXPECT_EQ(waitReply(4), (json{{"t", "res"}, {"req", 4}, {"ok", true}}));

    json colour = toLight(id, "write", Sim::LIGHT_CONTROL);
    colour["req"] = 5;
    colour["data"] = frame({0x33, 0x05, 0x15, 0x01, 0xff, 0x00, 0x00, 0, 0, 0, 0, 0, 0xff, 0x7f});
    page(colour);
    EXPECT_TRUE(waitReply(5)["ok"].get<bool>());

    json query = toLight(id, "write", Sim::LIGHT_CONTROL);
    query["req"] = 6;
    query["data"] = frame({0xaa, 0x01});
    page(query);
    const std::string powerReply = frame({0xaa, 0x01, 0x01});
    // Exactly one notification carrying the light's reply to the query frame.
    ASSERT_TRUE(waitFor([&] {
        return countOf({{"t", "value"},
                        {"id", id},
                        {"svc", full(Sim::LIGHT_SERVICE)},
                        {"chr", full(Sim::LIGHT_REPLIES)},
                        {"data", powerReply}}) == 1;
    }));

    // Reads the simulator's own state to check that the writes took effect: power on, and the
    // first segment red.
    const VariantPtr light = sim.controlOk("LightState").child(0);
    EXPECT_TRUE(g_variant_get_boolean(light.lookup("power").get()));
    const VariantPtr first = light.lookup("segments").child(0);
    guint8 r = 0, g = 0, b = 0, brightness = 0;
    guint16 kelvin = 0;
    g_variant_get(first.get(), "(yyyyq)", &r, &g, &b, &brightness, &kelvin);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{255, 0, 0}));

    // The link drops with requests waiting: each is answered, and the page told.
    sim.controlOk("DelayReplies", g_variant_new("(su)", Sim::LIGHT, 2000u));
    // Both writes with response are held at the light by DelayReplies.
    for (int req : {7, 8}) {
        json w = toLight(id, "write", Sim::LIGHT_CONTROL);
        w["req"] = req;
        w["response"] = true;
        w["data"] = frame({0xaa, 0x04});
        page(w);
    }
    settle();  // both writes are at the light
    sim.controlOk("DropLink", g_variant_new("(s)", Sim::LIGHT));
    for (int req : {7, 8})
        EXPECT_EQ(waitReply(req), (json{{"t", "res"}, {"req", req}, {"ok", false}, {"error", "Disconnected."}}));
    ASSERT_TRUE(waitFor([&] { return countOf({{"t", "disconnected"}, {"id", id}}) == 1; }));
    settle();
    // After more signals have been processed, there is still only one disconnected message and no
    // duplicate.
    EXPECT_EQ(countOf({{"t", "disconnected"}, {"id", id}}), 1u);
    EXPECT_TRUE(bridge->invariantsHold());
}

TEST_F(BluezBridgeTest, ThePageHearsAdvertisingDataAndReadsTheSensorAndItsDescriptors) {
    makeBridge(queue);
    page({{"t", "scan"}, {"on", true}});
    json sensorAdv, lightAdv;
    ASSERT_TRUE(waitFor([&] {
        for (const json& m : sent) {
            if (m["t"] == "adv" && m["name"] == "HRM 7B2F") sensorAdv = m;
            if (m["t"] == "adv" && m["name"] == Sim::LIGHT_NAME) lightAdv = m;
        }
        return !sensorAdv.is_null() && !lightAdv.is_null();
    }));
    page({{"t", "scan"}, {"on", false}});
    // Service data is keyed by the full uuid, with the value in hex.
    EXPECT_EQ(sensorAdv["svcData"], (json{{"0000180f-0000-1000-8000-00805f9b34fb", "5a"}}));
    EXPECT_EQ(sensorAdv["txPower"], 4);
    EXPECT_EQ(sensorAdv["appearance"], 0x0341);
    // Fields the device does not advertise are left out, not sent as null.
    EXPECT_FALSE(sensorAdv.contains("mfr"));
    // Manufacturer data is keyed by the company id written as a decimal string.
    EXPECT_EQ(lightAdv["mfr"], (json{{"34818", "ec0001010000"}}));
    EXPECT_FALSE(lightAdv.contains("txPower"));
    const std::string id = sensorAdv["id"];

    page({{"t", "connect"}, {"req", 1}, {"id", id}});
    ASSERT_TRUE(waitReply(1)["ok"].get<bool>());
    page({{"t", "services"}, {"req", 2}, {"id", id}});
    ASSERT_TRUE(waitReply(2)["ok"].get<bool>());
    const std::string heartRate = "0000180d-0000-1000-8000-00805f9b34fb";
    const auto gatt = [&](const char* type, int req, const char* chr) {
        return json{{"t", type}, {"req", req}, {"id", id}, {"svc", heartRate}, {"chr", chr}};
    };
    const char* location = "00002a38-0000-1000-8000-00805f9b34fb";
    const char* measurement = "00002a37-0000-1000-8000-00805f9b34fb";
    const std::string config = "00002902-0000-1000-8000-00805f9b34fb";
    page(gatt("read", 3, location));
    EXPECT_EQ(waitReply(3), (json{{"t", "res"}, {"req", 3}, {"ok", true}, {"data", "01"}}));
    page(gatt("descriptors", 4, measurement));
    EXPECT_EQ(waitReply(4), (json{{"t", "res"}, {"req", 4}, {"ok", true}, {"descriptors", {config}}}));
    json readConfig = gatt("readDescriptor", 5, measurement);
    readConfig["dsc"] = config;
    page(readConfig);
    EXPECT_EQ(waitReply(5), (json{{"t", "res"}, {"req", 5}, {"ok", true}, {"data", "0000"}}));
    json writeConfig = gatt("writeDescriptor", 6, measurement);
    writeConfig["dsc"] = config;
    writeConfig["data"] = "0100";
    page(writeConfig);
    // A refused descriptor write comes back as the bridge's sentence, not as the stack's text.
    EXPECT_EQ(waitReply(6), (json{{"t", "res"}, {"req", 6}, {"ok", false}, {"error", "The light refused this."}}));

    // The link drops with reads waiting.
    sim.controlOk("DelayReplies", g_variant_new("(su)", Sim::SENSOR, 2000u));
    page(gatt("read", 7, location));
    page(gatt("read", 8, location));
    settle();
    sim.controlOk("DropLink", g_variant_new("(s)", Sim::SENSOR));
    for (int req : {7, 8})
        EXPECT_EQ(waitReply(req), (json{{"t", "res"}, {"req", req}, {"ok", false}, {"error", "Disconnected."}}));
    settle();
    EXPECT_TRUE(bridge->invariantsHold());
}

TEST_F(BluezBridgeTest, RefusedAndSilentConnectionsAreAnswered) {
    // The bridge's 10-second time-out in virtual time; BlueZ on the real loop.
    MainQueueVirtual clock;
    // The bridge's time-outs run on the virtual clock, while BlueZ traffic still runs on the real
    // loop.
    makeBridge(clock);
    const std::string id = lightId();

    // The page hears the bridge's sentence; BlueZ's own text goes to the log,
    // once, on one line, however long or strange it is.
    const std::string traceback = "Traceback (most recent call last):\n  File \"x\", line 1\n" + std::string(5000, 'x');
    // Each row holds the D-Bus error name, the stack's text and the sentence the page should see.
    const struct {
        const char* name;
        std::string text;
        const char* shown;
    } refusals[] = {
        {"org.bluez.Error.Failed", "le-connection-abort-by-local", "Couldn’t connect."},
        {"org.bluez.Error.Failed", traceback, "Couldn’t connect."},
        {"org.bluez.Error.NotReady", "Resource Not Ready", "Bluetooth is off."},
    };
    int req = 0;
    for (const auto& refusal : refusals) {
        sim.controlOk("RefuseConnections", g_variant_new("(sss)", Sim::LIGHT, refusal.name, refusal.text.c_str()));
        // One capture per attempt, so each check sees only that attempt's log; it is destroyed at
        // the end of the loop body.
        StderrCapture log;
        page({{"t", "connect"}, {"req", ++req}, {"id", id}});
        EXPECT_EQ(waitReply(req), (json{{"t", "res"}, {"req", req}, {"ok", false}, {"error", refusal.shown}}));
        const std::string logged = log.take();
        // The first 20 characters, for example "Traceback (most rece", must appear in the log.
        const std::string head = refusal.text.substr(0, 20);
        const auto first = logged.find(head);
        EXPECT_NE(first, std::string::npos) << refusal.name << ": " << logged;
        // A second search starting just past the first hit must fail, so the text was logged only
        // once.
        EXPECT_EQ(logged.find(head, first + 1), std::string::npos) << "logged more than once: " << logged;
        // The 5000-character text must be cut well below its length.
        EXPECT_LT(logged.size(), 1200u) << "a long text is cut";
        // A single newline means the text's own line breaks were folded onto one line.
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    }

    // Empty strings stop the refusals, as the successful connect with req 30 below shows.
    sim.controlOk("RefuseConnections", g_variant_new("(sss)", Sim::LIGHT, "", ""));
    sim.controlOk("DelayConnections", g_variant_new("(su)", Sim::LIGHT, 60000u));
    page({{"t", "connect"}, {"req", 20}, {"id", id}});
    settle();  // BlueZ has the attempt
    // No reply yet, because the virtual clock has not moved.
    EXPECT_FALSE(reply(20));
    // Ten virtual seconds fire the bridge's time-out, while BlueZ's delayed attempt is still
    // pending.
    clock.advance(10);
    const json& timedOut = waitReply(20);
    EXPECT_FALSE(timedOut["ok"].get<bool>());
    EXPECT_NE(timedOut["error"].get<std::string>().find("didn’t answer"), std::string::npos) << timedOut;

    // The attempt was called off at BlueZ too: the next one goes through.
    sim.controlOk("DelayConnections", g_variant_new("(su)", Sim::LIGHT, 0u));
    settle();
    page({{"t", "connect"}, {"req", 30}, {"id", id}});
    EXPECT_TRUE(waitReply(30)["ok"].get<bool>()) << waitReply(30);
}

TEST_F(BluezBridgeTest, RequestsWaitingWhenBlueZRemovesTheTableAreAnsweredInEitherOrder) {
    // BlueZ replaces the objects of a device whose table changed, removing a
    // service before its characteristics or after them.
    makeBridge(queue);
    const std::string id = lightId();
    // A separate bus connection asks BlueZ directly, outside the bridge.
    GPtr<GDBusConnection> watcher = bus.connect();
    int req = 0;
    // Each round removes the service either before its characteristics or after them.
    for (const bool servicesFirst : {true, false}) {
        page({{"t", "connect"}, {"req", ++req}, {"id", id}});
        ASSERT_TRUE(waitReply(req)["ok"].get<bool>()) << waitReply(req);
        page({{"t", "services"}, {"req", ++req}, {"id", id}});
        ASSERT_EQ(waitReply(req)["services"].size(), 1u) << waitReply(req);

        // Replies held at the light, then every kind of request waits.
        sim.controlOk("DelayReplies", g_variant_new("(su)", Sim::LIGHT, 60000u));
        const int first = req + 1;
        // Two writes with response and one without, so both kinds are waiting.
        for (const bool response : {true, true, false}) {
            json w = toLight(id, "write", Sim::LIGHT_CONTROL);
            w["req"] = ++req;
            w["response"] = response;
            w["data"] = frame({0xaa, 0x01});
            page(w);
        }
        json n = toLight(id, "notify", Sim::LIGHT_REPLIES);
        n["req"] = ++req;
        n["on"] = true;
        page(n);
        settle();  // every request is at the light
        sim.controlOk("RemoveGatt", g_variant_new("(sb)", Sim::LIGHT, servicesFirst));
        // Every waiting request, whatever its kind, gets exactly one answer.
        for (int r = first; r <= req; ++r) {
            const json& answer = waitReply(r);
            EXPECT_EQ(countOf(answer), 1u) << r;
            // The write without response was answered when handed over.
            if (r != first + 2) {
                EXPECT_EQ(answer["error"], "The light’s services changed; ask for them again.") << answer;
            }
        }

        // "services" answers from what is there now. The stack's removals
        // reach the bridge one signal at a time, and the requests may have
        // been answered at the first: ask until the last has arrived.
        EXPECT_TRUE(waitFor([&] {
            // Each try sends a new request number, so the loop ends only once an empty service
            // list has come back.
            page({{"t", "services"}, {"req", ++req}, {"id", id}});
            return waitReply(req) == json{{"t", "res"}, {"req", req}, {"ok", true}, {"services", json::array()}};
        })) << waitReply(req);

        sim.controlOk("DelayReplies", g_variant_new("(su)", Sim::LIGHT, 0u));
        page({{"t", "disconnect"}, {"id", id}});
        // Down at BlueZ too before the next round connects again.
        ASSERT_TRUE(waitFor([&] {
            // The Connected property is read through Properties.Get; child(0).child(0) unwraps the
            // reply tuple and its variant.
            const CallResult r =
                callSync(watcher.get(), "org.bluez", Sim::devicePath(Sim::LIGHT), "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", "org.bluez.Device1", "Connected"));
            return r.ok() && !g_variant_get_boolean(r.value.child(0).child(0).get());
        }));
    }
    EXPECT_TRUE(bridge->invariantsHold());
}

TEST_F(BluezBridgeTest, WithoutTheServiceAConnectSaysSoRatherThanBlameTheHardware) {
    // The simulator is stopped before the bridge exists, so the connect finds no BlueZ service,
    // and the id is not one it ever saw.
    sim.stop();
    makeBridge(queue);
    page({{"t", "connect"}, {"req", 1}, {"id", "0C6E8A4D-1B2F-4C3D-9E8F-123456789ABC"}});
    const json& answer = waitReply(1);
    EXPECT_EQ(answer["error"], std::string(adapterRefusals.noService)) << answer;
    // The bridge also reports the adapter state as unsupported, exactly once.
    EXPECT_EQ(countOf({{"t", "state"}, {"state", "unsupported"}}), 1u);
}

}  // namespace
}  // namespace orvane::test
