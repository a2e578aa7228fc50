// Reads of characteristics, and descriptors: discovery, reads and writes.

#include "BridgeTest.h"

namespace orvane {
namespace {

using Messages = std::vector<json>;
using Calls = std::vector<std::string>;

// Checks reads, descriptor discovery, and descriptor reads and writes on the fixture's connected
// and discovered light. Its status characteristic holds aa01 and carries a 2902 descriptor
// starting at 0000 and a 2901 descriptor holding the text "Status". These upper-case strings are
// how the radio fake records characteristics in calls(). Replies list descriptors in the full
// lower-case form held by configFull and userDescriptionFull. Most tests hold the radio, send
// requests, release answers in a chosen order, and compare settle() with the expected replies.
const std::string statusString = "00010203-0405-0607-0809-0A0B0C0D2B10";
const std::string commandString = "00010203-0405-0607-0809-0A0B0C0D2B11";
const std::string configFull = "00002902-0000-1000-8000-00805f9b34fb";
const std::string userDescriptionFull = "00002901-0000-1000-8000-00805f9b34fb";

class BluetoothReads : public BridgeTest {
protected:
    // Descriptors are added before connecting and discovering, so they are already present on the
    // characteristic.
    void SetUp() override {
        status->stored = {0xaa, 0x01};
        config = status->addDescriptor("2902", {0x00, 0x00});
        status->addDescriptor("2901", {'S', 't', 'a', 't', 'u', 's'});
        connectLight();
        discoverLight();
    }
    static json read(std::int64_t req, const std::string& chr = statusUuid) {
        return {{"t", "read"}, {"req", req}, {"id", lightId}, {"svc", controlUuid}, {"chr", chr}};
    }
    static json descriptors(std::int64_t req) {
        return {{"t", "descriptors"}, {"req", req}, {"id", lightId}, {"svc", controlUuid}, {"chr", statusUuid}};
    }
    // Built from the descriptors request by changing the type and adding dsc, which defaults to
    // the full 2902 form.
    static json readDescriptor(std::int64_t req, const std::string& dsc = configFull) {
        json message = descriptors(req);
        message["t"] = "readDescriptor";
        message["dsc"] = dsc;
        return message;
    }
    static json writeDescriptor(std::int64_t req, const std::string& data, const std::string& dsc = configFull) {
        json message = readDescriptor(req, dsc);
        message["t"] = "writeDescriptor";
        message["data"] = data;
        return message;
    }
    // Uses req 99 and clears the calls record, so the tests that follow see only their own calls.
    void discoverDescriptors() {
        page(descriptors(99));
        ASSERT_EQ(settle(), Messages{ok(99, {{"descriptors", json::array({configFull, userDescriptionFull})}})});
        calls();
    }
    static json value(const std::string& data) {
        return event("value", {{"id", lightId}, {"svc", controlUuid}, {"chr", statusUuid}, {"data", data}});
    }

    std::shared_ptr<DescriptorFake> config;
};

TEST_F(BluetoothReads, ReadIsAnsweredWithTheBytesAsHexAndIsNoValueEvent) {
    // Bytes become two lower-case hex digits each: {0xaa, 0x01} gives "aa01". An empty value gives
    // "".
    page(read(1));
    EXPECT_EQ(calls(), Calls{"read " + statusString});
    EXPECT_EQ(settle(), Messages{ok(1, {{"data", "aa01"}})});
    status->stored = {};
    page(read(2, commandUuid));
    EXPECT_EQ(settle(), Messages{ok(2, {{"data", ""}})});
}

// The notification must not be taken as the read's answer. Both are delivered, in the order the
// radio releases them.
TEST_F(BluetoothReads, ANotificationWhileAReadWaitsStaysANotificationWhicheverComesFirst) {
    for (const bool notificationFirst : {true, false}) {
        radio.hold(true);
        page(read(1));
        light->receive(status, Bytes{0x05});
        ASSERT_EQ(radio.releasable().size(), 2u);
        // The read's answer was queued first: index 0.
        radio.release(notificationFirst ? 1 : 0);
        radio.releaseAll();
        radio.hold(false);
        const Messages expected = notificationFirst ? Messages{value("05"), ok(1, {{"data", "aa01"}})}
                                                    : Messages{ok(1, {{"data", "aa01"}}), value("05")};
        EXPECT_EQ(settle(), expected) << (notificationFirst ? "notification first" : "read first");
    }
}

TEST_F(BluetoothReads, ReadsAreAnsweredInCallOrderWithErrorsInTheBridgesWords) {
    radio.hold(true);
    page(read(1));
    // failNext affects only the next read, read 2. Replies keep call order, and notPermitted is
    // worded as a refusal by the light.
    light->failNext(PeripheralFake::Operation::read, BluetoothFailure::notPermitted, "Read not permitted");
    page(read(2));
    page(read(3));
    radio.releaseAll();
    EXPECT_EQ(settle(),
              (Messages{ok(1, {{"data", "aa01"}}), failed(2, "The light refused this."), ok(3, {{"data", "aa01"}})}));
}

TEST_F(BluetoothReads, DescriptorsAreListedReadAndWritten) {
    // The discovery call names the characteristic in upper case, while the reply lists the
    // descriptors in full lower-case form.
    page(descriptors(1));
    EXPECT_EQ(calls(), Calls{"discoverDescriptors " + statusString});
    EXPECT_EQ(settle(), Messages{ok(1, {{"descriptors", json::array({configFull, userDescriptionFull})}})});

    page(readDescriptor(2, userDescriptionFull));
    page(writeDescriptor(3, "0100"));
    page(readDescriptor(4));
    light->failNext(PeripheralFake::Operation::writeDescriptor, BluetoothFailure::notPermitted, "Write not permitted");
    page(writeDescriptor(5, "0200"));
    // All four descriptor operations reach the stack at once, in page order, with descriptors
    // recorded in short form.
    EXPECT_EQ(calls(), (Calls{"readDescriptor 2901", "writeDescriptor 2902 0100", "readDescriptor 2902",
                              "writeDescriptor 2902 0200"}));
    // "537461747573" is the hex of "Status". The read after writing 0100 returns 0100.
    EXPECT_EQ(settle(), (Messages{ok(2, {{"data", "537461747573"}}), ok(3), ok(4, {{"data", "0100"}}),
                                  failed(5, "The light refused this.")}));

    // A characteristic without descriptors, and a discovery that fails.
    json none = descriptors(6);
    none["chr"] = commandUuid;
    page(none);
    light->failNext(PeripheralFake::Operation::discoverDescriptors, BluetoothFailure::failed, "Unlikely");
    page(descriptors(7));
    // A characteristic without descriptors gives an empty array. A failed discovery is reported as
    // "Bluetooth failed.".
    EXPECT_EQ(settle(), (Messages{ok(6, {{"descriptors", json::array()}}), failed(7, "Bluetooth failed.")}));
}

TEST_F(BluetoothReads, RequestsThatNameNothingUsableGetTheWritesAnswers) {
    const auto withId = [](json message, const char* id) {
        message["id"] = id;
        return message;
    };
    const auto without = [](json message, const char* member) {
        message.erase(member);
        return message;
    };
    const auto with = [](json message, const char* member, json value) {
        message[member] = std::move(value);
        return message;
    };
    const std::string gone = "GATT Server is disconnected.";
    // Before "descriptors", no descriptor is known.
    EXPECT_EQ((page(readDescriptor(1)), take()), Messages{failed(1, gone)});
    discoverDescriptors();

    // Every case fails before any call: an unlinked or unknown device, a short or missing service,
    // characteristic or descriptor name, a number in place of text, or a characteristic with no
    // known descriptors. Only data of odd length or non-hex data gives "Bad data.".
    const std::pair<json, std::string> cases[] = {
        {withId(read(2), "11111111-2222-3333-4444-555555555555"), gone},
        {withId(descriptors(2), "not a device"), gone},
        {with(read(2), "chr", "2b10"), gone},
        {without(descriptors(2), "svc"), gone},
        {with(readDescriptor(2), "dsc", "2902"), gone},
        {without(readDescriptor(2), "dsc"), gone},
        {with(writeDescriptor(2, "01"), "dsc", 2902), gone},
        {with(writeDescriptor(2, "01"), "chr", commandUuid), gone},
        {writeDescriptor(2, "010"), "Bad data."},
        {writeDescriptor(2, "zz"), "Bad data."},
    };
    for (const auto& [message, error] : cases) {
        page(message);
        EXPECT_EQ(take(), Messages{failed(2, error)}) << message.dump();
    }
    EXPECT_EQ(calls(), Calls{});
}

TEST_F(BluetoothReads, WhatWaitsIsAnsweredWhenTheLinkEndsAndNothingAfterHello) {
    struct Case {
        const char* name;
        std::function<void()> end;
        bool answered;
    };
    const Case cases[] = {
        {"link lost", [this] { light->loseLink(); }, true},
        {"page disconnects",
         [this] {
             page({{"t", "disconnect"}, {"id", lightId}});
         },
         true},
        {"adapter off", [this] { radio.setAdapter(ManagerState::poweredOff); }, true},
        {"hello",
         [this] {
             page({{"t", "hello"}});
         },
         false},
    };
    // In each case all six requests are pending at once. The first four are held by the radio, the
    // write is blocked by the limit of 0, and the read waits behind it.
    for (const auto& c : cases) {
        discoverDescriptors();
        radio.hold(true);
        page(read(1));
        page(descriptors(2));
        page(readDescriptor(3));
        page(writeDescriptor(4, "0100"));
        light->limitWrites(0);
        page(write(5, "01", false));
        page(read(6));  // waits behind the write
        EXPECT_EQ(take(), Messages{}) << c.name;
        c.end();
        // The stack tells of the end before anything still owed on the link.
        radio.release(radio.held() - 1);
        radio.hold(false);
        radio.releaseAll();
        light->ready(5);
        Messages answers;
        // Only replies are compared, since the end of a link also sends state and disconnected
        // events.
        for (const json& message : settle())
            if (message["t"] == "res") answers.push_back(message);
        const Messages expected =
            c.answered ? Messages{failed(1, "Disconnected."), failed(2, "Disconnected."), failed(3, "Disconnected."),
                                  failed(4, "Disconnected."), failed(5, "Disconnected."), failed(6, "Disconnected.")}
                       : Messages{};
        EXPECT_EQ(answers, expected) << c.name;
        // The writes are unblocked, the adapter is turned on, and the light is reconnected and
        // rediscovered so that the next case starts the same way.
        light->limitWrites(std::nullopt);
        radio.setAdapter(ManagerState::poweredOn);
        settle();
        connectLight();
        discoverLight();
    }
}

TEST_F(BluetoothReads, ReadsAndDescriptorOperationsWaitBehindQueuedWrites) {
    discoverDescriptors();
    // With writes blocked, the reads and descriptor operations queued after the first write also
    // wait.
    light->limitWrites(0);
    page(write(1, "01", false));
    page(read(2, commandUuid));
    page(writeDescriptor(3, "0100"));
    page(write(4, "02", false));
    page(readDescriptor(5));
    EXPECT_EQ(calls(), Calls{});
    // Each ready(1) lets one write go, along with everything queued after it up to the next write.
    light->ready(1);
    EXPECT_EQ(settle(), (Messages{ok(1), ok(2, {{"data", ""}}), ok(3)}));
    EXPECT_EQ(calls(),
              (Calls{"write " + commandString + " 01 without", "read " + commandString, "writeDescriptor 2902 0100"}));
    light->ready(1);
    EXPECT_EQ(settle(), (Messages{ok(4), ok(5, {{"data", "0100"}})}));
    EXPECT_EQ(calls(), (Calls{"write " + commandString + " 02 without", "readDescriptor 2902"}));
    EXPECT_EQ(radio.misuses, 0);
}

}  // namespace
}  // namespace orvane
