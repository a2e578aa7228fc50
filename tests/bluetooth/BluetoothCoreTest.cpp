// Dispatch, "hello", scan control and the adapter state.

#include "BridgeTest.h"

namespace orvane {
namespace {

using Messages = std::vector<json>;

// Drives the bridge with page() messages and checks two things: take() or settle() for the
// messages it sends back, and calls() for what it asked of the radio fake. The tests cover how
// messages are dispatched, how "hello" resets the session, and how the adapter's state gates
// scanning and connecting. A central is created only once a well-formed message needs one, so
// malformed input leaves calls() empty. State changes made through radio.setAdapter reach the
// bridge only after the queue runs, which is why some checks use settle() rather than take().
class BluetoothCore : public BridgeTest {};

// Each entry fails dispatch in its own way: not an object, an object with no type, a type in the
// wrong case, a type that is a number or null, or a type the bridge does not handle. Even the ones
// carrying a req get no failure reply.
TEST_F(BluetoothCore, DropsMalformedAndUnknownMessagesWithoutCreatingACentral) {
    const json messages[] = {
        json::array({{{"t", "scan"}, {"on", true}}}),
        "scan",
        json::object(),
        {{"t", "Scan"}, {"on", true}},
        {{"t", "CONNECT"}, {"id", lightId}, {"req", 1}},
        {{"t", 5}, {"req", 1}},
        {{"t", nullptr}},
        {{"t", "readValue"}, {"id", lightId}, {"req", 1}},
    };
    for (const auto& message : messages) page(message);
    // Running the queue makes sure no deferred work is hiding a reply or a stack call.
    queue.runUntilIdle();
    EXPECT_EQ(take(), Messages{});
    EXPECT_EQ(calls(), std::vector<std::string>{});
}

TEST_F(BluetoothCore, RequestNumberIsReadWithItsDefaultsAndRepeatedInTheReply) {
    // A numeric req is truncated toward zero (12.7 gives 12, -3.5 gives -3). Text, null or a value
    // outside the int64 range, such as 1e19, becomes 0.
    const std::pair<json, std::int64_t> cases[] = {
        {12, 12}, {12.7, 12}, {-3.5, -3}, {"12", 0}, {1e19, 0}, {nullptr, 0},
    };
    for (const auto& [req, number] : cases) {
        // An unknown id is refused at once, so take() needs no queue run.
        page({{"t", "connect"}, {"id", "not a device"}, {"req", req}});
        EXPECT_EQ(take(), Messages{failed(number, "Unknown device.")}) << req.dump();
    }
    // A missing req defaults to 0, and an id that is a number is treated as an unknown device
    // instead of being dropped.
    page({{"t", "connect"}, {"id", 42}});
    EXPECT_EQ(take(), Messages{failed(0, "Unknown device.")}) << "no req, and an id that is not text";
}

TEST_F(BluetoothCore, HelloBeforeAnyCentralSendsNothingAndAfterwardsOneState) {
    page({{"t", "hello"}});
    queue.runUntilIdle();
    EXPECT_EQ(take(), Messages{});
    EXPECT_EQ(calls(), std::vector<std::string>{});

    // Even "scan" with on false creates the central, and the queue run delivers its first state. A
    // later "hello" repeats exactly one state event.
    page({{"t", "scan"}, {"on", false}});
    EXPECT_EQ(settle(), Messages{event("state", {{"state", "on"}})});
    page({{"t", "hello"}});
    EXPECT_EQ(settle(), Messages{event("state", {{"state", "on"}})});
}

TEST_F(BluetoothCore, ScanWaitsForTheAdapterAndHelloStopsItForGood) {
    // With the adapter off, the scan wish is kept but nothing scans yet. The only call is the
    // central's creation.
    radio.setAdapter(ManagerState::poweredOff);
    page({{"t", "scan"}, {"on", true}});
    EXPECT_EQ(settle(), Messages{event("state", {{"state", "off"}})}) << "no reply to scan";
    EXPECT_EQ(calls(), std::vector<std::string>{"create"});

    // Power coming on starts the remembered scan. "scan duplicates" is the call the fake records
    // for it.
    radio.setAdapter(ManagerState::poweredOn);
    EXPECT_EQ(settle(), Messages{event("state", {{"state", "on"}})});
    EXPECT_EQ(calls(), std::vector<std::string>{"scan duplicates"});

    page({{"t", "scan"}, {"on", true}});
    EXPECT_EQ(calls(), std::vector<std::string>{}) << "already scanning";

    // "hello" stops the scan and clears the wish, so the power cycle that follows starts nothing.
    page({{"t", "hello"}});
    EXPECT_EQ(calls(), std::vector<std::string>{"stopScan"});
    radio.setAdapter(ManagerState::poweredOff);
    radio.setAdapter(ManagerState::poweredOn);
    queue.runUntilIdle();
    EXPECT_EQ(calls(), std::vector<std::string>{}) << "hello forgot the wish to scan";
    EXPECT_EQ(radio.misuses, 0);
}

TEST_F(BluetoothCore, ScanWithoutOnStops) {
    page({{"t", "scan"}, {"on", true}});
    queue.runUntilIdle();
    // The returned record is discarded, so the next check sees only what the second scan does.
    calls();
    // Any "on" value other than true, here the string "yes", stops the scan.
    page({{"t", "scan"}, {"on", "yes"}});
    EXPECT_EQ(calls(), std::vector<std::string>{"stopScan"});
    EXPECT_FALSE(radio.central()->isScanning());
}

TEST_F(BluetoothCore, ConnectWaitsWhileTheStateIsUnknownThenGetsTheRefusal) {
    // unauthorized reaches the bridge only when the queue runs. A connect sent right away is
    // parked until then, and then refused with the matching text.
    radio.setAdapter(ManagerState::unauthorized);
    page({{"t", "connect"}, {"id", lightId}, {"req", 3}});
    EXPECT_EQ(take(), Messages{}) << "waits for the state";
    EXPECT_EQ(settle(), (Messages{event("state", {{"state", "unauthorized"}}),
                                  failed(3,
                                         "Orvane isn’t allowed to use Bluetooth (add your user to the "
                                         "bluetooth group, or check the system's Bluetooth policy).")}));
}

TEST_F(BluetoothCore, ConnectWhileTheStateIsKnownAndNotOnIsRefusedAtOnce) {
    // Each case first makes the state known (the scan-off creates the central, and the queue run
    // delivers the state). A connect is then refused without waiting, so across both cases the
    // only call is the single create.
    const std::pair<ManagerState, const char*> cases[] = {
        {ManagerState::poweredOff, "Bluetooth is off."},
        {ManagerState::unsupported, "This computer has no Bluetooth LE."},
    };
    for (const auto& [state, text] : cases) {
        radio.setAdapter(state);
        page({{"t", "scan"}, {"on", false}});
        queue.runUntilIdle();
        take();
        page({{"t", "connect"}, {"id", lightId}, {"req", 4}});
        EXPECT_EQ(take(), Messages{failed(4, text)});
    }
    EXPECT_EQ(calls(), (std::vector<std::string>{"create"})) << "no look-up, no connection attempt";
}

TEST_F(BluetoothCore, DeferredConnectRunsWhenTheAdapterComesOn) {
    // resetting is reported to the page as unknown. The connect waits through it instead of
    // failing.
    radio.setAdapter(ManagerState::resetting);
    page({{"t", "connect"}, {"id", lightId}, {"req", 5}});
    EXPECT_EQ(settle(), Messages{event("state", {{"state", "unknown"}})});
    radio.setAdapter(ManagerState::poweredOn);
    EXPECT_EQ(settle(), (Messages{event("state", {{"state", "on"}}), ok(5, {{"name", "ihoment_H617C"}})}));
}

TEST_F(BluetoothCore, AdapterOffDropsLinkedAndPendingDevices) {
    const auto second = radio.addPeripheral("11111111-2222-3333-4444-555555555555", "second");
    const auto third = radio.addPeripheral("66666666-7777-8888-9999-AAAAAAAAAAAA", "third");
    // The third attempt hangs, so it is still pending when the power goes off.
    third->connectOutcome = PeripheralFake::Outcome::hang;
    connectLight();
    page({{"t", "connect"}, {"id", second->identifier().text()}, {"req", 6}});
    page({{"t", "connect"}, {"id", third->identifier().text()}, {"req", 7}});
    EXPECT_EQ(settle(), (Messages{ok(6, {{"name", "second"}})}));

    // Power off fails the pending connect and reports both linked devices as disconnected. Only
    // the state event's place is fixed; the other three are counted in any order.
    radio.setAdapter(ManagerState::poweredOff);
    Messages got = settle();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], event("state", {{"state", "off"}}));
    const Messages rest(got.begin() + 1, got.end());
    for (const json& expected : {failed(7, "Disconnected."), event("disconnected", {{"id", lightId}}),
                                 event("disconnected", {{"id", second->identifier().text()}})})
        EXPECT_EQ(std::count(rest.begin(), rest.end(), expected), 1) << expected.dump();
    // Advancing 20 seconds shows that the dropped connect's timer went with it.
    queue.advance(20);
    EXPECT_EQ(take(), Messages{}) << "the time-out of the dropped connect is gone";
}

TEST_F(BluetoothCore, ResettingAdapterDropsLinksButKeepsDeferredActions) {
    connectLight();
    discoverLight();
    // Holding keeps the fake's answers queued until they are released, so the write's confirmation
    // and the state change are both pending.
    radio.hold(true);
    page(write(8, "01", true));
    radio.setAdapter(ManagerState::resetting);
    ASSERT_EQ(radio.held(), 2u);
    radio.release(1);  // the state change overtakes the write's confirmation
    EXPECT_EQ(settle(), (Messages{event("state", {{"state", "unknown"}}), failed(8, "Disconnected."),
                                  event("disconnected", {{"id", lightId}})}))
        << "the link is gone and its write would never be confirmed";
    // Releasing the confirmation afterwards yields nothing, because its request was already
    // answered.
    radio.releaseAll();
    EXPECT_EQ(settle(), Messages{});
    radio.hold(false);
    // A connect sent during resetting waits and succeeds once power returns. The reset dropped
    // links but not deferred actions.
    page({{"t", "connect"}, {"id", lightId}, {"req", 9}});
    EXPECT_EQ(take(), Messages{});
    radio.setAdapter(ManagerState::poweredOn);
    EXPECT_EQ(settle(), (Messages{event("state", {{"state", "on"}}), ok(9, {{"name", "ihoment_H617C"}})}));
}

TEST_F(BluetoothCore, HelloForgetsEverythingPendingWithoutAnswering) {
    connectLight();
    discoverLight();
    const auto other = radio.addPeripheral("11111111-2222-3333-4444-555555555555");
    other->connectOutcome = PeripheralFake::Outcome::hang;
    // Held answers and a write limit of 0 keep the connect, both writes and the notify pending.
    radio.hold(true);
    light->limitWrites(0);
    page({{"t", "connect"}, {"id", other->identifier().text()}, {"req", 10}});
    page(write(11, "01", true));
    page(write(12, "02", false));
    page(notify(13, true));
    calls();

    // "hello" cancels the hanging connect and the linked light, answers none of the pending
    // requests, and replies only with the current state.
    page({{"t", "hello"}});
    EXPECT_EQ(take(), Messages{event("state", {{"state", "on"}})});
    EXPECT_EQ(calls(), (std::vector<std::string>{"cancel 11111111-2222-3333-4444-555555555555", "cancel " + lightId}));
    // Letting everything finish afterwards (held answers, freed writes, the completed connect, and
    // 20 seconds for any timers) still produces no message.
    radio.releaseAll();
    light->ready(5);
    other->finishConnect();
    radio.releaseAll();
    queue.advance(20);
    EXPECT_EQ(take(), Messages{}) << "nothing from before hello is answered, no time-out fires";

    // The light stays known after "hello", so the new connect goes straight to the stack without a
    // look-up.
    page({{"t", "connect"}, {"id", lightId}, {"req", 15}});
    radio.releaseAll();
    EXPECT_EQ(settle(), (Messages{ok(15, {{"name", "ihoment_H617C"}})}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"connect " + lightId})) << "found in known, no look-up";
}

}  // namespace
}  // namespace orvane
