// PeripheralBluez against bluez-sim: GATT discovery, writes with and without
// response, and notifications.

#include <algorithm>

#include "BluezTesting.h"
#include "Bytes.h"

namespace orvane::test {
namespace {

using Sim = BluezSimProcess;

// Builds an "ay" of the bytes; g_variant_new_fixed_array copies them, so value need not outlive
// the variant.
GVariant* bytes(const Bytes& value) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(), 1);
}

class PeripheralBluezTest : public BluezTest {
protected:
    // Subclasses pass other simulator arguments; by default only fast timing.
    explicit PeripheralBluezTest(std::vector<std::string> args = Sim::fastTiming()) : BluezTest(std::move(args)) {}

    // The sim sends a notification of these bytes on the light's replies characteristic.
    void notifyFromDevice(const Bytes& value) {
        sim.controlOk("Notify", g_variant_new("(ss@ay)", Sim::LIGHT, Sim::LIGHT_REPLIES, bytes(value)));
    }
};

TEST_F(PeripheralBluezTest, DiscoversServicesAndCharacteristicsInHandleOrderWithTheirProperties) {
    const auto sensor = connected(Sim::SENSOR);
    ASSERT_TRUE(sensor);
    discoverAll(sensor);

    std::vector<std::string> table;
    // Builds one line per service and one indented line per characteristic with its properties as
    // two hex digits, in the order the peripheral lists them.
    for (const auto& service : sensor->services()) {
        table.push_back(service->uuid().string());
        for (const auto& c : service->characteristics()) {
            char bits[8];
            std::snprintf(bits, sizeof bits, "%02x", c->properties());
            table.push_back("  " + c->uuid().string() + " " + bits);
            EXPECT_EQ(c->service(), service);
            EXPECT_FALSE(c->value());  // nothing read or notified yet
        }
    }
    // Property bits follow the GATT definition: 0x02 read, 0x08 write, 0x10 notify, 0x20 indicate;
    // 2A19's 12 is read plus notify.
    EXPECT_EQ(table, (std::vector<std::string>{"180D", "  2A37 10", "  2A38 02", "  2A39 08", "180F", "  2A19 12",
                                               "180A", "  2A29 02", "  2A24 22"}));

    // The same objects again, as long as the table is unchanged.
    const auto first = sensor->services()[0];
    const auto firstChar = first->characteristics()[0];
    discoverAll(sensor);
    EXPECT_EQ(sensor->services()[0], first);
    EXPECT_EQ(sensor->services()[0]->characteristics()[0], firstChar);

    const auto light = connected(Sim::LIGHT);
    discoverAll(light);
    EXPECT_EQ(characteristic(light, Sim::LIGHT_CONTROL)->properties(), 0x0eu);  // read, write without response, write
    EXPECT_EQ(characteristic(light, Sim::LIGHT_REPLIES)->properties(), 0x12u);  // read, notify
    // A 128-bit UUID that is not on the base UUID is written in full and in upper case.
    EXPECT_EQ(light->services()[0]->uuid().string(), "00010203-0405-0607-0809-0A0B0C0D1910");
}

TEST_F(PeripheralBluezTest, WritesWithResponseAreConfirmedInCallOrder) {
    const auto light = connected(Sim::LIGHT);
    discoverAll(light);
    const auto control = characteristic(light, Sim::LIGHT_CONTROL);
    // Empties the sim's write log so only this test's writes are compared.
    sim.controlOk("ClearWrites");
    // Slow replies, so that all five are waiting at once: BlueZ would refuse
    // the second with "In Progress" if it were sent.
    sim.controlOk("DelayReplies", g_variant_new("(su)", Sim::LIGHT, 20u));
    // The sim fails only the next write to the control characteristic, with this error and
    // message.
    sim.controlOk("FailNext", g_variant_new("(sssss)", Sim::LIGHT, Sim::LIGHT_CONTROL, "write",
                                            "org.bluez.Error.Failed", "Operation failed with ATT error: 0x0e"));
    // Writes aa 01 to aa 05, each in its own queue task; aa 01 is the one that fails.
    for (std::uint8_t i = 1; i <= 5; ++i) call([&] { light->writeValue({0xaa, i}, control, WriteType::withResponse); });
    // Four successful answers mean every write has been answered.
    ASSERT_TRUE(waitFor([&] { return recorder->count("write 2B11 ok") >= 4; }));
    afterPendingSignals();
    // The last five events, in the order they arrived: the failure first, then the four successes.
    const std::vector<std::string> tail(recorder->events.end() - 5, recorder->events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"write 2B11 Operation failed with ATT error: 0x0e", "write 2B11 ok",
                                              "write 2B11 ok", "write 2B11 ok", "write 2B11 ok"}));
    const auto writes = sim.writes(Sim::LIGHT, Sim::LIGHT_CONTROL);
    ASSERT_EQ(writes.size(), 4u);  // the failed one never reached the device
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].first, "request");
        // The failure shifted the log by one: writes[0] holds aa 02, writes[3] holds aa 05.
        EXPECT_EQ(writes[i].second, (Bytes{0xaa, std::uint8_t(i + 2)}));
    }
}

TEST_F(PeripheralBluezTest, NotAuthorizedFailsThatRequestAloneAndKeepsTheLinkAndTheState) {
    const auto light = connected(Sim::LIGHT);
    discoverAll(light);
    const auto control = characteristic(light, Sim::LIGHT_CONTROL);
    const auto replies = characteristic(light, Sim::LIGHT_REPLIES);
    // An ATT error of the characteristic, not the bus refusing us.
    for (const auto& [uuid, operation] :
         {std::pair{Sim::LIGHT_CONTROL, "write"}, std::pair{Sim::LIGHT_REPLIES, "notify"}})
        sim.controlOk("FailNext", g_variant_new("(sssss)", Sim::LIGHT, uuid, operation, "org.bluez.Error.NotAuthorized",
                                                "Not Authorized"));
    call([&] { light->writeValue({0xaa, 0x01}, control, WriteType::withResponse); });
    call([&] { light->setNotifyValue(true, replies); });
    ASSERT_TRUE(waitForEvent("write 2B11 Not Authorized"));
    ASSERT_TRUE(waitForEvent("notify 2B10 Not Authorized"));

    // The same requests again must succeed, proving the failures left nothing behind.
    call([&] { light->writeValue({0xaa, 0x02}, control, WriteType::withResponse); });
    call([&] { light->setNotifyValue(true, replies); });
    ASSERT_TRUE(waitForEvent("write 2B11 ok"));
    ASSERT_TRUE(waitForEvent("notify 2B10 ok"));
    // No change of manager state, no second connect and no disconnect after the refusals.
    EXPECT_EQ(recorder->states, (std::vector<ManagerState>{ManagerState::poweredOn}));
    EXPECT_EQ(light->state(), PeripheralState::connected);
    EXPECT_EQ(recorder->count("connect"), 1u);
    for (const auto& line : recorder->events) EXPECT_FALSE(line.starts_with("disconnect")) << line;
}

TEST_F(PeripheralBluezTest, WritesWithoutResponseArriveInOrderUnderFlowControl) {
    const auto light = connected(Sim::LIGHT);
    discoverAll(light);
    const auto control = characteristic(light, Sim::LIGHT_CONTROL);
    sim.controlOk("ClearWrites");

    constexpr int total = 200;
    int sent = 0;
    bool heldBack = false;
    // Sends while the backend has room; heldBack records whether canSendWriteWithoutResponse ever
    // turned false right after a send.
    auto pump = [&] {
        while (sent < total && light->canSendWriteWithoutResponse()) {
            // The counter goes out low byte first, e.g. sent 258 gives {0x02, 0x01}.
            light->writeValue({std::uint8_t(sent), std::uint8_t(sent >> 8)}, control, WriteType::withoutResponse);
            ++sent;
            heldBack = heldBack || !light->canSendWriteWithoutResponse();
        }
    };
    // The recorder calls pump again on each ready callback, which continues the sending after a
    // hold-back.
    recorder->onReady = pump;
    // The first round runs on the queue like the rest of the backend's calls.
    call([&] { pump(); });
    // "Ready" means room for more, not that all have been taken.
    ASSERT_TRUE(waitFor([&] { return sent == total && sim.writes(Sim::LIGHT, Sim::LIGHT_CONTROL).size() >= total; }));
    EXPECT_TRUE(heldBack);  // the backend said "not now" once its most were in flight
    EXPECT_GE(recorder->count("ready"), 1u);

    const auto writes = sim.writes(Sim::LIGHT, Sim::LIGHT_CONTROL);
    ASSERT_EQ(writes.size(), std::size_t(total));
    // All 200 arrive as commands, in the order they were written.
    for (int i = 0; i < total; ++i) {
        EXPECT_EQ(writes[i].first, "command");
        EXPECT_EQ(writes[i].second, (Bytes{std::uint8_t(i), std::uint8_t(i >> 8)})) << i;
    }
}

TEST_F(PeripheralBluezTest, NotificationsAreConfirmedDeliveredAndStopped) {
    const auto light = connected(Sim::LIGHT);
    discoverAll(light);
    const auto replies = characteristic(light, Sim::LIGHT_REPLIES);

    call([&] { light->setNotifyValue(true, replies); });
    ASSERT_TRUE(waitForEvent("notify 2B10 ok"));
    notifyFromDevice({0xaa, 0x01, 0x01});
    // Two identical values must give two value events.
    notifyFromDevice({0xaa, 0x01, 0x01});  // the same value twice is two notifications
    ASSERT_TRUE(waitForEvent("value 2B10 aa0101", 2));
    // The characteristic keeps the last value notified.
    EXPECT_EQ(replies->value(), (Bytes{0xaa, 0x01, 0x01}));

    call([&] { light->setNotifyValue(false, replies); });
    // Disabling twice is confirmed twice; with the first enable that makes three ok events.
    call([&] { light->setNotifyValue(false, replies); });  // each request is confirmed
    ASSERT_TRUE(waitForEvent("notify 2B10 ok", 3));
    notifyFromDevice({0xaa, 0x04, 0x64});
    afterPendingSignals();
    // Once notifications are off, a value from the device is not reported.
    EXPECT_EQ(recorder->count("value 2B10 aa0464"), 0u);

    // The next notification request on the replies characteristic fails with NotPermitted and "Not
    // paired".
    sim.controlOk("FailNext", g_variant_new("(sssss)", Sim::LIGHT, Sim::LIGHT_REPLIES, "notify",
                                            "org.bluez.Error.NotPermitted", "Not paired"));
    call([&] { light->setNotifyValue(true, replies); });
    ASSERT_TRUE(waitForEvent("notify 2B10 Not paired"));
    notifyFromDevice({0xaa, 0x04, 0x32});
    afterPendingSignals();
    // After the failed enable, a value from the device is still not reported.
    EXPECT_EQ(recorder->count("value 2B10 aa0432"), 0u);
}

TEST_F(PeripheralBluezTest, NoValuesFromASessionOfAnEarlierLink) {
    const auto light = connected(Sim::LIGHT);
    discoverAll(light);
    call([&] { light->setNotifyValue(true, characteristic(light, Sim::LIGHT_REPLIES)); });
    ASSERT_TRUE(waitForEvent("notify 2B10 ok"));

    // The link drops while notifications of the replies characteristic are on.
    sim.controlOk("DropLink", g_variant_new("(s)", Sim::LIGHT));
    ASSERT_TRUE(waitForEvent("disconnect The connection was lost."));
    // Sent between the two links, when the light has no link to this central.
    notifyFromDevice({0xaa, 0x01, 0x00});
    call([&] { central->connect(light); });
    ASSERT_TRUE(waitForEvent("connect", 2));
    // After reconnecting, notifications are not enabled again by this central, so any value is
    // unwanted.
    discoverAll(light);
    // BlueZ would re-enable a session it still held on the new link.
    notifyFromDevice({0xaa, 0x01, 0x01});
    afterPendingSignals();
    // Neither the value between links nor the one on the new link reaches the delegate.
    EXPECT_EQ(recorder->count("value 2B10 aa0100"), 0u);
    EXPECT_EQ(recorder->count("value 2B10 aa0101"), 0u);
}

TEST_F(PeripheralBluezTest, CommandsAndRequestsToOneCharacteristicKeepTheirOrderAndAreNeverRefused) {
    const auto light = connected(Sim::LIGHT);
    discoverAll(light);
    const auto control = characteristic(light, Sim::LIGHT_CONTROL);
    sim.controlOk("ClearWrites");
    // Slow requests: BlueZ refuses any write ("In Progress") while one is
    // unanswered, so the commands after it must wait, those before it not.
    sim.controlOk("DelayReplies", g_variant_new("(su)", Sim::LIGHT, 20u));
    // Requests at positions 2 and 4, commands everywhere else.
    const std::vector<WriteType> types{WriteType::withoutResponse, WriteType::withoutResponse,
                                       WriteType::withResponse,    WriteType::withoutResponse,
                                       WriteType::withResponse,    WriteType::withoutResponse};
    call([&] {
        // Each write carries its position, so the sim's log shows whether order was kept.
        for (std::size_t i = 0; i < types.size(); ++i) light->writeValue({0xaa, std::uint8_t(i)}, control, types[i]);
        EXPECT_TRUE(light->canSendWriteWithoutResponse());  // a few commands may be on their way at once
    });
    // Two ok events, one per request; commands have no answer.
    ASSERT_TRUE(waitFor([&] { return recorder->count("write 2B11 ok") == 2; }));
    afterPendingSignals();
    EXPECT_EQ(recorder->count("write 2B11 ok"), 2u);
    const auto writes = sim.writes(Sim::LIGHT, Sim::LIGHT_CONTROL);
    // All six writes reached the device, none refused, in call order and with their kind.
    ASSERT_EQ(writes.size(), types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(writes[i].first, types[i] == WriteType::withResponse ? "request" : "command") << i;
        EXPECT_EQ(writes[i].second, (Bytes{0xaa, std::uint8_t(i)})) << i;
    }
}

TEST_F(PeripheralBluezTest, ACommandNotYetSentWhenTheLinkEndsIsDroppedAndTheNextLinkWritesAgain) {
    const auto light = connected(Sim::LIGHT);
    discoverAll(light);
    sim.controlOk("ClearWrites");
    // Commands go to BlueZ on the next turn of the loop; this one's turn
    // comes after its link has ended.
    call([&] {
        light->writeValue({0xaa, 0x01}, characteristic(light, Sim::LIGHT_CONTROL), WriteType::withoutResponse);
        central->cancelPeripheralConnection(light);
    });
    ASSERT_TRUE(waitFor([&] { return light->state() == PeripheralState::disconnected; }));

    call([&] { central->connect(light); });
    ASSERT_TRUE(waitForEvent("connect", 2));
    discoverAll(light);
    call([&] {
        light->writeValue({0xaa, 0x02}, characteristic(light, Sim::LIGHT_CONTROL), WriteType::withoutResponse);
    });
    ASSERT_TRUE(waitFor([&] { return !sim.writes(Sim::LIGHT, Sim::LIGHT_CONTROL).empty(); }));
    afterPendingSignals();
    // Only the write of the second link arrives: aa 01 was dropped and not sent after
    // reconnecting.
    EXPECT_EQ(sim.writes(Sim::LIGHT, Sim::LIGHT_CONTROL),
              (std::vector<std::pair<std::string, Bytes>>{{"command", Bytes{0xaa, 0x02}}}));
}

TEST_F(PeripheralBluezTest, OperationsWithoutALinkFailAndInFlightOnesAreDroppedWithIt) {
    const auto light = connected(Sim::LIGHT);
    discoverAll(light);
    const auto control = characteristic(light, Sim::LIGHT_CONTROL);
    const auto replies = characteristic(light, Sim::LIGHT_REPLIES);
    // Holds the light's replies for 300, so the write below is in flight when the link drops.
    sim.controlOk("DelayReplies", g_variant_new("(su)", Sim::LIGHT, 300u));
    call([&] { light->writeValue({0xaa, 0x01}, control, WriteType::withResponse); });
    sim.controlOk("DropLink", g_variant_new("(s)", Sim::LIGHT));
    ASSERT_TRUE(waitForEvent("disconnect The connection was lost."));
    // The link took the held reply with it: BlueZ failed it at once.
    afterPendingSignals();
    // The in-flight write gets no success event after the link is gone.
    EXPECT_EQ(recorder->count("write 2B11 ok"), 0u);
    // Without a link no command can be sent.
    EXPECT_FALSE(light->canSendWriteWithoutResponse());

    // Three operations with no link, each expected to fail with "Not connected.".
    call([&] { light->writeValue({0xaa, 0x01}, control, WriteType::withResponse); });
    call([&] { light->setNotifyValue(true, replies); });
    call([&] { light->discoverServices(); });
    // The discovery was asked for last; once it has failed, the write and the notify request have
    // failed as well.
    ASSERT_TRUE(waitForEvent("services Not connected."));
    EXPECT_EQ(recorder->count("write 2B11 Not connected."), 1u);
    EXPECT_EQ(recorder->count("notify 2B10 Not connected."), 1u);
}

TEST_F(PeripheralBluezTest, ReadsAreAnsweredWithTheValueAndTheirEchoIsNoNotification) {
    const auto sensor = connected(Sim::SENSOR);
    discoverAll(sensor);
    const auto battery = characteristic(sensor, "2A19");  // read and notify
    // Notifications of the battery level are on, so its read below tests that a read's echo is not
    // reported as a value.
    call([&] { sensor->setNotifyValue(true, battery); });
    ASSERT_TRUE(waitForEvent("notify 2A19 ok"));
    recorder->clear();
    // The next read of 2A29, given here in its full form, fails with NotAuthorized.
    sim.controlOk("FailNext", g_variant_new("(sssss)", Sim::SENSOR, "00002a29-0000-1000-8000-00805f9b34fb", "read",
                                            "org.bluez.Error.NotAuthorized", "Not Authorized"));
    // BlueZ reports each read's value as a change of Value too, as it would
    // a notification; with notifications on, only the read may answer it.
    call([&] {
        // Five reads on one queue task: 2A29 twice, the first of which fails; 2A37 is notify only
        // and is refused.
        for (const char* uuid : {"2A38", "2A29", "2A29", "2A19", "2A37"})
            sensor->readValue(characteristic(sensor, uuid));
    });
    ASSERT_TRUE(waitFor([&] { return recorder->events.size() >= 5; }));
    afterPendingSignals();
    auto events = recorder->events;
    // Sorted because reads of different characteristics may be answered in any order.
    std::sort(events.begin(), events.end());
    // No value event: the battery read's echo answered the read only, although its notifications
    // are on.
    EXPECT_EQ(events, (std::vector<std::string>{"read 2A19 5a", "read 2A29 4f7276616e65", "read 2A29 Not Authorized",
                                                "read 2A37 Read not permitted", "read 2A38 01"}));
    EXPECT_EQ(recorder->count("read 2A29 Not Authorized"), 1u);
    EXPECT_LT(std::find(recorder->events.begin(), recorder->events.end(), "read 2A29 Not Authorized"),
              std::find(recorder->events.begin(), recorder->events.end(), "read 2A29 4f7276616e65"))
        << "reads of one characteristic are answered in call order";
    // A read updates the characteristic's value as well.
    EXPECT_EQ(battery->value(), Bytes{0x5a});

    // A notification while a read waits stays one; the read then answers
    // with what the device holds by then.
    sim.controlOk("DelayReplies", g_variant_new("(su)", Sim::SENSOR, 100u));
    recorder->clear();
    call([&] { sensor->readValue(battery); });
    sim.controlOk("Notify",
                  g_variant_new("(ss@ay)", Sim::SENSOR, "00002a19-0000-1000-8000-00805f9b34fb", bytes({0x40})));
    ASSERT_TRUE(waitForEvent("read 2A19 40"));
    afterPendingSignals();
    // One value event for the notification, then the read answered with the same 40.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"value 2A19 40", "read 2A19 40"}));
}

TEST_F(PeripheralBluezTest, DescriptorsAreListedReadAndWrittenThroughTheirObjects) {
    const auto sensor = connected(Sim::SENSOR);
    discoverAll(sensor);
    const auto measurement = characteristic(sensor, "2A37");  // notify: BlueZ exports its client configuration
    const auto location = characteristic(sensor, "2A38");     // read only: no descriptor
    EXPECT_TRUE(measurement->descriptors().empty()) << "nothing before discovery";
    // Both discoveries are asked for in separate tasks; each gets its own event.
    call([&] { sensor->discoverDescriptors(measurement); });
    call([&] { sensor->discoverDescriptors(location); });
    ASSERT_TRUE(waitForEvent("descriptors 2A37 ok"));
    ASSERT_TRUE(waitForEvent("descriptors 2A38 ok"));
    // 2A37 has exactly one descriptor, its client configuration 2902.
    ASSERT_EQ(measurement->descriptors().size(), 1u);
    EXPECT_TRUE(location->descriptors().empty());
    const auto config = measurement->descriptors()[0];
    EXPECT_EQ(config->uuid().string(), "2902");
    EXPECT_EQ(config->characteristic(), measurement);

    // Read, write, read: the write is refused, so both reads give 0000.
    call([&] { sensor->readDescriptor(config); });
    call([&] { sensor->writeDescriptor({0x01, 0x00}, config); });
    call([&] { sensor->readDescriptor(config); });
    ASSERT_TRUE(waitForEvent("readDescriptor 2902 0000", 2));
    ASSERT_TRUE(waitForEvent("writeDescriptor 2902 Write not permitted"));  // BlueZ writes it itself
    // The descriptor keeps the last value read.
    EXPECT_EQ(config->value(), (Bytes{0x00, 0x00}));

    // The same objects again, as long as the table is unchanged.
    call([&] { sensor->discoverDescriptors(measurement); });
    ASSERT_TRUE(waitForEvent("descriptors 2A37 ok", 2));
    // Rediscovery returns the same descriptor object.
    EXPECT_EQ(measurement->descriptors()[0], config);
}

TEST_F(PeripheralBluezTest, ReadsAndDescriptorOperationsWithoutALinkFailAndInFlightOnesGoWithIt) {
    const auto sensor = connected(Sim::SENSOR);
    discoverAll(sensor);
    const auto measurement = characteristic(sensor, "2A37");
    const auto location = characteristic(sensor, "2A38");
    call([&] { sensor->discoverDescriptors(measurement); });
    ASSERT_TRUE(waitForEvent("descriptors 2A37 ok"));
    // at(0) throws if discovery found no descriptor.
    const auto config = measurement->descriptors().at(0);
    // Holds the sensor's replies for 300, so the read below is in flight when the link drops.
    sim.controlOk("DelayReplies", g_variant_new("(su)", Sim::SENSOR, 300u));
    call([&] { sensor->readValue(location); });
    sim.controlOk("DropLink", g_variant_new("(s)", Sim::SENSOR));
    ASSERT_TRUE(waitForEvent("disconnect The connection was lost."));
    afterPendingSignals();
    EXPECT_EQ(recorder->count("read 2A38 01"), 0u);
    // No read event of any kind after the link is gone, neither success nor failure.
    for (const auto& line : recorder->events) EXPECT_FALSE(line.starts_with("read ")) << line;

    // Four operations with no link; once the last has failed, the three before it have failed too.
    call([&] { sensor->readValue(location); });
    call([&] { sensor->discoverDescriptors(measurement); });
    call([&] { sensor->readDescriptor(config); });
    call([&] { sensor->writeDescriptor({0x01, 0x00}, config); });
    ASSERT_TRUE(waitForEvent("writeDescriptor 2902 Not connected."));
    EXPECT_EQ(recorder->count("read 2A38 Not connected."), 1u);
    EXPECT_EQ(recorder->count("descriptors 2A37 Not connected."), 1u);
    EXPECT_EQ(recorder->count("readDescriptor 2902 Not connected."), 1u);
}

TEST_F(PeripheralBluezTest, DescriptorOperationsGoOneAtATimeInCallOrderAndAWriteReadsBack) {
    SimDevice thermometer;
    thermometer.address = "C0:FF:EE:00:00:01";
    thermometer.name = "Thermo";
    sim.addDevice(thermometer);
    // addService and addCharacteristic return object paths; the characteristic is readable, with
    // two initial bytes.
    const std::string temperature =
        sim.addCharacteristic(sim.addService(thermometer.address, "181a"), "2a6e", {"read"}, {0x10, 0x09});
    // A readable 2901 descriptor holding 'T', which the read below reports as 54.
    sim.addDescriptor(temperature, "2901", {"read"}, {'T'});
    // A custom 128-bit descriptor, readable and writable, starting at 00.
    sim.addDescriptor(temperature, "c0de0001-1b2f-4c3d-9e8f-123456789abc", {"read", "write"}, {0x00});
    const auto device = connected(thermometer.address.c_str());
    ASSERT_TRUE(device);
    discoverAll(device);
    const auto reading = characteristic(device, "2A6E");
    call([&] { device->discoverDescriptors(reading); });
    ASSERT_TRUE(waitForEvent("descriptors 2A6E ok"));
    ASSERT_EQ(reading->descriptors().size(), 2u);
    // 2901 is listed before the custom descriptor.
    EXPECT_EQ(reading->descriptors()[0]->uuid().string(), "2901");
    const auto setting = reading->descriptors()[1];
    // The custom UUID is printed in full, in upper case.
    EXPECT_EQ(setting->uuid().string(), "C0DE0001-1B2F-4C3D-9E8F-123456789ABC");

    // The sim holds every WriteValue on the thermometer until the test answers it by id.
    sim.hold(thermometer.address, {"WriteValue"});
    recorder->clear();
    // Four descriptor operations from one task, all on the queue before any is answered.
    call([&] {
        device->readDescriptor(reading->descriptors()[0]);
        device->writeDescriptor({0x01}, setting);
        device->writeDescriptor({0x02}, setting);
        device->readDescriptor(setting);
    });
    const auto first = sim.nextHeld();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value, SimBytes{0x01});
    // Waits 0.2 for a second held write; none may come while the first is unanswered.
    EXPECT_FALSE(sim.nextHeld(0.2)) << "one at a time: BlueZ refuses a second write while one waits";
    // The first write fails with this error, which becomes its event text.
    sim.answer(first->id, "org.bluez.Error.Failed", "Operation failed with ATT error: 0x80");
    const auto second = sim.nextHeld();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->value, SimBytes{0x02});
    sim.answer(second->id);
    // Event texts name a 128-bit descriptor by its last four hex digits.
    ASSERT_TRUE(waitForEvent("readDescriptor 9ABC 02"));
    afterPendingSignals();
    // The read of 2901 is answered first, the two writes in order, then the read of the custom
    // descriptor returns the second write's 02.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"readDescriptor 2901 54",
                                                          "writeDescriptor 9ABC Operation failed with ATT error: 0x80",
                                                          "writeDescriptor 9ABC ok", "readDescriptor 9ABC 02"}));
    EXPECT_EQ(setting->value(), Bytes{0x02});
}

// A slow GATT browse: services asked for before BlueZ has resolved them.
class SlowResolveTest : public PeripheralBluezTest {
protected:
    SlowResolveTest() : PeripheralBluezTest(slow()) {}
    // Adds --resolve-ms 300, so the sim resolves services 300 after a connection.
    static std::vector<std::string> slow() {
        auto args = Sim::fastTiming();
        args.insert(args.end(), {"--resolve-ms", "300"});
        return args;
    }
};

TEST_F(SlowResolveTest, DiscoveryWaitsForServicesResolved) {
    const auto sensor = connected(Sim::SENSOR);
    ASSERT_TRUE(sensor);
    // Two discoveries before services are resolved; both wait and both answer.
    call([&] { sensor->discoverServices(); });
    call([&] { sensor->discoverServices(); });  // each call gets its answer
    ASSERT_TRUE(waitForEvent("services ok", 2));
    // The sensor's three services: 180D, 180F and 180A.
    EXPECT_EQ(sensor->services().size(), 3u);
}

TEST_F(SlowResolveTest, DiscoveryThatNeverEndsTimesOut) {
    settings.discoveryTimeout = 0.1;  // the simulator resolves after 0.3 s
    const auto sensor = connected(Sim::SENSOR);
    ASSERT_TRUE(sensor);
    call([&] { sensor->discoverServices(); });
    ASSERT_TRUE(waitForEvent("services Service discovery timed out."));
    // BlueZ resolves them later, but the request has had its answer.
    auto probe = bus.connect();
    // Polls ServicesResolved through a fresh connection until BlueZ reports it true.
    ASSERT_TRUE(waitFor([&] {
        const CallResult r =
            callSync(probe.get(), "org.bluez", Sim::devicePath(Sim::SENSOR), "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.bluez.Device1", "ServicesResolved"));
        // The variant inside the reply is adopted by VariantPtr, which releases it.
        return r.ok() && g_variant_get_boolean(VariantPtr::adopt(g_variant_get_variant(r.value.child(0).get())).get());
    }));
    afterPendingSignals();
    // Resolving after the timeout adds no late ok event.
    EXPECT_EQ(recorder->count("services ok"), 0u);
    // A new discovery after resolving succeeds.
    call([&] { sensor->discoverServices(); });
    ASSERT_TRUE(waitForEvent("services ok"));
}

TEST_F(SlowResolveTest, DiscoveryWaitsForObjectsThatComeAfterServicesResolved) {
    // BlueZ has been seen to say "resolved" before exporting the objects.
    sim.controlOk("ResolveEarly", g_variant_new("(sb)", Sim::LIGHT, TRUE));
    const auto light = connected(Sim::LIGHT);
    ASSERT_TRUE(light);
    call([&] { light->discoverServices(); });
    ASSERT_TRUE(waitForEvent("services ok"));
    // Discovery waited for the objects: the light's one service is listed, with both
    // characteristics found below.
    ASSERT_EQ(light->services().size(), 1u);
    discoverAll(light);
    EXPECT_TRUE(characteristic(light, Sim::LIGHT_CONTROL));
    EXPECT_TRUE(characteristic(light, Sim::LIGHT_REPLIES));
}

}  // namespace
}  // namespace orvane::test
