// Web Bluetooth's native side on the fake backend, in virtual time: the
// chooser only after a real gesture and only with matching devices, then
// only the chosen device and the services the request allowed, each under
// the origin's own id; the page's own scanning and events unchanged.

#include <gmock/gmock.h>

#include "BridgeTest.h"
#include "WebBluetooth.h"

namespace orvane {
namespace {

using testing::ElementsAre;

// The origin every request is made from; device ids and stored permissions are kept under it,
// while the chooser is shown the host "light.example" that the bridge is given separately below.
constexpr const char* kOrigin = "https://light.example";

// A chooser that only records into a Log owned by the fixture, so the record outlives each
// ChooserFake the factory makes, and tests act as the user by calling the stored callbacks.
class ChooserFake final : public DeviceChooser {
public:
    struct Log {
        std::string host;
        std::vector<std::vector<std::string>> lists;  // the keys of each update
        // The last status set; empty until setStatus is called after an open.
        std::optional<ChooserStatus> status;
        // True from open until close.
        bool open = false;
        // Callbacks handed over by open; tests call them to act as the user choosing or
        // cancelling.
        std::function<void(const std::string&)> chosen;
        std::function<void()> cancelled;
    };
    explicit ChooserFake(Log& log) : log_(log) {}
    void open(const std::string& host, std::function<void(const std::string&)> chosen,
              std::function<void()> cancelled) override {
        // Replaces the whole Log, so the lists and status of an earlier chooser are cleared.
        log_ = {host, {}, std::nullopt, true, std::move(chosen), std::move(cancelled)};
    }
    void update(const std::vector<ChooserDevice>& devices) override {
        std::vector<std::string> keys;
        // Each entry becomes "key" or "key name", e.g. lightId followed by " ihoment_H617C", the
        // form the tests match with ElementsAre.
        for (const auto& device : devices) keys.push_back(device.key + (device.name.empty() ? "" : " " + device.name));
        log_.lists.push_back(keys);
    }
    void setStatus(ChooserStatus status) override { log_.status = status; }
    void close() override { log_.open = false; }

private:
    Log& log_;
};

// Builds a page request: the given fields plus "t" for the type and "req" for the id its answer
// must echo; a "t" or "req" already in `fields` is overwritten.
json request(std::int64_t req, const std::string& type, json fields = json::object()) {
    fields["t"] = type;
    fields["req"] = req;
    return fields;
}

class WebBluetoothTest : public BridgeTest {
protected:
    WebBluetoothTest() {
        // What the bridge sends goes to web.fromBridge first, and only messages it does not take
        // reach pageGot, as the page's own listeners would get them.
        bluetooth.send = [this](const json& message) {
            if (!web.fromBridge(message)) pageGot.push_back(message);
        };
        // What the bridge under test sends to the page is collected in sent.
        web.send = [this](const json& message) { sent.push_back(message); };
        radio.setAdapter(ManagerState::poweredOn);
    }

    json answer(std::int64_t req) {
        // Runs the queue until idle, then returns the first bt.res for `req` among what take()
        // returns, or null when none came; whatever else take() returned is not kept.
        queue.runUntilIdle();
        for (const auto& message : take())
            if (message.value("t", "") == "bt.res" && message.value("req", 0) == req) return message;
        return nullptr;
    }
    static json refusedAs(std::int64_t req, const std::string& name) {
        // The refusal expected for `req` with an error name; the message is left out, so compare
        // it against without(answer, "message").
        return {{"t", "bt.res"}, {"req", req}, {"ok", false}, {"name", name}};
    }
    static json without(json message, const char* key) {
        message.erase(key);
        return message;
    }
    // The light advertises its name and the control service at -50 dBm, so it matches both the
    // "ihoment" name prefix and the services filter the tests use.
    void advertiseLight() {
        AdvertisementData data;
        data.localName = "ihoment_H617C";
        data.serviceUuids = {*GattUuid::parse(controlUuid)};
        radio.advertise(light, data, -50);
    }
    static json with(json message, const json& more) {
        // Merges `more` into a copy, e.g. a write target plus its data and response mode.
        message.update(more);
        return message;
    }

    // The user chose the light for the control service (the 180A one stays out).
    std::string chooseLight(json options = {{"filters", {{{"services", {controlUuid}}}}}}) {
        // The gesture flag is consumed by the bridge's check, so each request needs it set anew.
        acted = true;
        web.handle(request(1, "bt.requestDevice", {{"options", options}}));
        queue.runUntilIdle();
        // Advertised only after the chooser opened and its scan began.
        advertiseLight();
        queue.runUntilIdle();
        EXPECT_TRUE(chooser.open);
        // Chooses by the light's own id; the answer carries the origin's id for it, which is what
        // this returns.
        chooser.chosen(lightId);
        const auto res = answer(1);
        EXPECT_EQ(res.value("ok", false), true) << res;
        return res["device"]["id"].get<std::string>();
    }

    // Where every ChooserFake writes, shared by all choosers the fixture's factory makes.
    ChooserFake::Log chooser;
    // The user-gesture flag: the bridge's check returns it and resets it to false through
    // std::exchange, so each true allows one check.
    bool acted = false;
    // The last text the permission store saved.
    std::string saved;
    // Counter for the store's id generator, which yields "page-id-1", "page-id-2" and so on.
    int ids = 0;
    PermissionStore store{[this](const std::string& text) { saved = text; },
                          [this] { return "page-id-" + std::to_string(++ids); }};
    // The bridge under test for kOrigin, shown to the user as "light.example", with a chooser
    // factory and the gesture check.
    WebBluetooth web{
        queue,
        bluetooth,
        store,
        kOrigin,
        "light.example",
        {[this] { return std::make_unique<ChooserFake>(chooser); }, [this] { return std::exchange(acted, false); }}};
    std::vector<json> pageGot;  // what the bridge sends the page's own listeners
};

TEST_F(WebBluetoothTest, TheChooserNeedsARealGestureAndOffersOnlyMatchingDevices) {
    web.handle(request(1, "bt.requestDevice", {{"options", {{"acceptAllDevices", true}}}}));
    // Without a gesture the request is refused with SecurityError and no chooser opens.
    EXPECT_EQ(without(answer(1), "message"), refusedAs(1, "SecurityError"));
    EXPECT_FALSE(chooser.open);

    // A malformed request is refused before the gesture is spent.
    acted = true;
    web.handle(request(2, "bt.requestDevice", {{"options", {{"filters", json::array()}}}}));
    EXPECT_EQ(without(answer(2), "message"), refusedAs(2, "TypeError"));
    // The gesture is still unspent after the TypeError for an empty filter list.
    EXPECT_TRUE(acted);

    web.handle(request(3, "bt.requestDevice", {{"options", {{"filters", {{{"namePrefix", "ihoment"}}}}}}}));
    queue.runUntilIdle();
    ASSERT_TRUE(chooser.open);
    EXPECT_EQ(chooser.host, "light.example");
    EXPECT_EQ(chooser.status, ChooserStatus::scanning);
    // The stranger named "Kettle" does not match the "ihoment" prefix, so it must not be listed.
    const auto other = radio.addStranger("11111111-2222-3333-4444-555555555555");
    AdvertisementData kettle;
    kettle.localName = "Kettle";
    radio.advertise(other, kettle, -40);
    advertiseLight();
    queue.runUntilIdle();
    ASSERT_FALSE(chooser.lists.empty());
    EXPECT_THAT(chooser.lists.back(), ElementsAre(lightId + " ihoment_H617C"));
    EXPECT_TRUE(take().empty()) << "nothing answers while the user chooses";
    // The chooser's own scan must not pass "adv" messages to the page's listeners.
    for (const auto& message : pageGot)
        EXPECT_NE(message["t"], "adv") << "the chooser's scan shows the page nothing it did not ask for";

    acted = true;
    web.handle(request(4, "bt.requestDevice", {{"options", {{"acceptAllDevices", true}}}}));
    // A second requestDevice while the chooser is open is refused with InvalidStateError, even
    // with a fresh gesture.
    EXPECT_EQ(without(answer(4), "message"), refusedAs(4, "InvalidStateError"));

    // The user cancels: request 3 is answered with NotFoundError and nothing is stored for the
    // origin.
    chooser.cancelled();
    EXPECT_EQ(answer(3), json({{"t", "bt.res"},
                               {"req", 3},
                               {"ok", false},
                               {"name", "NotFoundError"},
                               {"message", "User cancelled the requestDevice() chooser."}}));
    EXPECT_TRUE(store.devices(kOrigin).empty());
}

TEST_F(WebBluetoothTest, TheChooserOffersWhatIsAroundNotEveryDeviceEverHeard) {
    // The page's own scan is on, so both devices are heard before the chooser opens.
    bluetooth.handle({{"t", "scan"}, {"on", true}});
    web.pageScan({{"t", "scan"}, {"on", true}});
    queue.runUntilIdle();
    const auto gone = radio.addStranger("11111111-2222-3333-4444-555555555555");
    AdvertisementData old;
    old.localName = "ihoment_gone";
    radio.advertise(gone, old, -70);
    queue.advance(60);
    advertiseLight();
    queue.advance(90);  // the first not heard for 2.5 minutes, the light for 1.5

    acted = true;
    // Both devices match "ihoment", yet only the one heard 90 s ago is offered, so the cutoff for
    // "around" lies between 90 and 150 s.
    web.handle(request(1, "bt.requestDevice", {{"options", {{"filters", {{{"namePrefix", "ihoment"}}}}}}}));
    queue.runUntilIdle();
    ASSERT_TRUE(chooser.open);
    ASSERT_FALSE(chooser.lists.empty());
    EXPECT_THAT(chooser.lists.back(), ElementsAre(lightId + " ihoment_H617C"));
}

TEST_F(WebBluetoothTest, TheChosenDeviceIsReachableUnderItsOwnIdWithTheAllowedServicesOnly) {
    const std::string id = chooseLight();
    // The page sees an id of the origin's own, never the device's own id.
    EXPECT_NE(id, lightId);
    EXPECT_NE(saved.find(lightId), std::string::npos) << "remembered for the next start";

    web.handle(request(10, "bt.connect", {{"device", id}}));
    EXPECT_EQ(answer(10), json({{"t", "bt.res"}, {"req", 10}, {"ok", true}}));
    web.handle(request(11, "bt.services", {{"device", id}}));
    // Only the control service is listed, as the filter allowed; infoFull, asked for by name next,
    // is refused with SecurityError.
    EXPECT_EQ(answer(11)["services"], json({controlUuid}));
    web.handle(request(12, "bt.services", {{"device", id}, {"svc", infoFull}}));
    EXPECT_EQ(without(answer(12), "message"), refusedAs(12, "SecurityError"));
    web.handle(request(13, "bt.characteristics", {{"device", id}, {"svc", controlUuid}, {"chr", commandUuid}}));
    const auto chars = answer(13)["characteristics"];
    ASSERT_EQ(chars.size(), 1u);
    EXPECT_EQ(chars[0]["properties"]["write"], true);
    EXPECT_EQ(chars[0]["properties"]["notify"], false);
    EXPECT_EQ(chars[0]["properties"]["reliableWrite"], false);

    const json target = {{"device", id}, {"svc", controlUuid}, {"chr", commandUuid}};
    // This first result is discarded; the next calls() is checked to hold exactly this one write.
    calls();
    web.handle(request(14, "bt.write", with(target, {{"data", "3301"}, {"response", "required"}})));
    EXPECT_EQ(answer(14)["ok"], true);
    const auto written = calls();
    ASSERT_EQ(written.size(), 1u);
    // A required response shows as a write ending " 3301 with".
    EXPECT_TRUE(written[0].starts_with("write ") && written[0].ends_with(" 3301 with")) << written[0];
    // The device's choice: the command characteristic takes writes with a response.
    web.handle(request(19, "bt.write", with(target, {{"data", "3302"}, {"response", "optional"}})));
    EXPECT_EQ(answer(19)["ok"], true);
    const auto chosenWrite = calls();
    ASSERT_EQ(chosenWrite.size(), 1u);
    EXPECT_TRUE(chosenWrite[0].ends_with(" 3302 with")) << chosenWrite[0];
    // 1026 hex digits are 513 bytes, one more than the 512 a value may hold, so the write is
    // refused with InvalidModificationError.
    web.handle(request(15, "bt.write", with(target, {{"data", std::string(1026, 'a')}, {"response", "never"}})));
    EXPECT_EQ(without(answer(15), "message"), refusedAs(15, "InvalidModificationError"));
    // "zz" is not hex, so the data is a TypeError.
    web.handle(request(16, "bt.write", with(target, {{"data", "zz"}, {"response", "never"}})));
    EXPECT_EQ(without(answer(16), "message"), refusedAs(16, "TypeError"));

    // Notifications reach the page under its id, as well as the page's own listeners.
    web.handle(request(17, "bt.notify", {{"device", id}, {"svc", controlUuid}, {"chr", statusUuid}, {"on", true}}));
    EXPECT_EQ(answer(17)["ok"], true);
    // The device notifies the bytes aa 01; the page gets them hex-encoded as "aa01" under its own
    // id.
    light->receive(status, Bytes{0xaa, 0x01});
    queue.runUntilIdle();
    EXPECT_THAT(take(),
                ElementsAre(json(
                    {{"t", "bt.value"}, {"device", id}, {"svc", controlUuid}, {"chr", statusUuid}, {"data", "aa01"}})));

    // Another origin's id, or none, reaches nothing.
    web.handle(request(18, "bt.connect", {{"device", lightId}}));
    // The device's raw id is not one of this origin's ids, so it is NotFoundError.
    EXPECT_EQ(without(answer(18), "message"), refusedAs(18, "NotFoundError"));
}

TEST_F(WebBluetoothTest, ACallInFlightWhenTheLinkDropsIsANetworkError) {
    const std::string id = chooseLight();
    web.handle(request(10, "bt.connect", {{"device", id}}));
    answer(10);
    web.handle(request(11, "bt.services", {{"device", id}}));
    answer(11);
    // Radio events are held from here, so the read is still owed when the link is lost.
    radio.hold(true);
    web.handle(request(12, "bt.read", {{"device", id}, {"svc", controlUuid}, {"chr", statusUuid}}));
    light->loseLink();
    // The stack tells of the end before anything still owed on the link.
    radio.release(radio.held() - 1);
    radio.hold(false);
    radio.releaseAll();
    queue.runUntilIdle();
    const auto got = take();
    const auto res = std::find_if(got.begin(), got.end(), [](const json& m) { return m.value("req", 0) == 12; });
    ASSERT_NE(res, got.end());
    // The read owed when the link dropped ends with NetworkError, and the page is told of the
    // disconnect under its own id.
    EXPECT_EQ((*res)["name"], "NetworkError");
    EXPECT_NE(std::find(got.begin(), got.end(), json({{"t", "bt.disconnected"}, {"device", id}})), got.end());
}

TEST_F(WebBluetoothTest, ANewDocumentGetsNoAnswerOwedToTheOldOne) {
    const std::string id = chooseLight();
    web.handle(request(10, "bt.connect", {{"device", id}}));
    answer(10);
    web.handle(request(9, "bt.services", {{"device", id}}));
    answer(9);
    // The read issued next is held, so it is still owed at the reload.
    radio.hold(true);
    web.handle(request(11, "bt.read", {{"device", id}, {"svc", controlUuid}, {"chr", statusUuid}}));
    queue.runUntilIdle();
    ASSERT_TRUE(take().empty());
    // A reload: the new document's script numbers its requests from 1 again.
    web.endSession(false);
    radio.hold(false);
    radio.releaseAll();
    queue.runUntilIdle();
    const auto got = take();
    EXPECT_TRUE(got.empty()) << "no bt.res for a request of the old document: " << testing::PrintToString(got);
    // Nor does the held answer reach the page's own listeners as a "res".
    for (const auto& message : pageGot) EXPECT_NE(message["t"], "res") << message;

    acted = true;
    web.handle(request(12, "bt.requestDevice", {{"options", {{"acceptAllDevices", true}}}}));
    queue.runUntilIdle();
    ASSERT_TRUE(chooser.open);
    web.endSession(false);
    EXPECT_FALSE(chooser.open) << "the chooser goes with its document";
    EXPECT_TRUE(take().empty());
}

TEST_F(WebBluetoothTest, ForgetDropsThePermissionAndTheLink) {
    const std::string id = chooseLight();
    web.handle(request(10, "bt.connect", {{"device", id}}));
    answer(10);
    web.handle(request(11, "bt.getDevices"));
    // getDevices lists the chosen device under its origin id with its advertised name.
    EXPECT_EQ(answer(11)["devices"], json({{{"id", id}, {"name", "ihoment_H617C"}}}));
    calls();
    web.handle(request(12, "bt.forget", {{"device", id}}));
    EXPECT_EQ(answer(12)["ok"], true);
    // Forgetting cancels the link to the light, recorded under the light's own id.
    EXPECT_THAT(calls(), ElementsAre("cancel " + lightId));
    web.handle(request(13, "bt.getDevices"));
    EXPECT_EQ(answer(13)["devices"], json::array());
    web.handle(request(14, "bt.connect", {{"device", id}}));
    // After forget the old id reaches nothing.
    EXPECT_EQ(without(answer(14), "message"), refusedAs(14, "NotFoundError"));
}

TEST_F(WebBluetoothTest, ThePagesOwnScanIsKeptWhateverTheChooserDoes) {
    bluetooth.handle({{"t", "scan"}, {"on", true}});  // as PageSession hands it over
    web.pageScan({{"t", "scan"}, {"on", true}});
    queue.runUntilIdle();
    chooseLight();
    EXPECT_TRUE(radio.central()->isScanning()) << "closing the chooser keeps the page's scan";
    pageGot.clear();
    queue.advance(1);  // past the bridge's limit of one "adv" per device in 0.3 s
    advertiseLight();
    queue.runUntilIdle();
    EXPECT_FALSE(pageGot.empty()) << "the page asked to scan: it gets its adverts";
    calls();
    // Only when the page stops its own scan does the radio stop scanning.
    web.pageScan({{"t", "scan"}, {"on", false}});
    queue.runUntilIdle();
    EXPECT_FALSE(radio.central()->isScanning()) << testing::PrintToString(calls());
}

TEST_F(WebBluetoothTest, AvailabilityIsTheAdaptersPresenceAndChangesAreToldOnce) {
    web.handle(request(1, "bt.availability"));
    // Powered on, the adapter is available.
    EXPECT_EQ(answer(1)["available"], true);
    radio.setAdapter(ManagerState::poweredOff);
    queue.runUntilIdle();
    EXPECT_TRUE(take().empty()) << "off is still available";
    radio.setAdapter(ManagerState::unsupported);
    queue.runUntilIdle();
    // Becoming unsupported is told once as bt.availability false; the same state again tells
    // nothing.
    EXPECT_THAT(take(), ElementsAre(json({{"t", "bt.availability"}, {"available", false}})));
    radio.setAdapter(ManagerState::unsupported);
    queue.runUntilIdle();
    EXPECT_TRUE(take().empty());
}

}  // namespace
}  // namespace orvane
