// Which devices a page origin may reach: per origin, with ids of its own,
// kept through a save and a load (a restart), and refused when the saved
// text is not the store's.

#include <gtest/gtest.h>

#include "PermissionStore.h"

namespace orvane {
namespace {

constexpr const char* kSite = "https://light.example";
constexpr const char* kOther = "https://other.example";
constexpr const char* kHeartRate = "0000180d-0000-1000-8000-00805f9b34fb";
constexpr const char* kBattery = "0000180f-0000-1000-8000-00805f9b34fb";
constexpr const char* kHid = "00001812-0000-1000-8000-00805f9b34fb";

// The store saves through a callback that records the latest text in saved, and takes new ids from
// a counter yielding id1, id2 and so on.
class PermissionStoreTest : public testing::Test {
protected:
    PermissionStore store{[this](const std::string& text) { saved = text; },
                          [this] { return "id" + std::to_string(++ids); }};
    std::string saved;
    int ids = 0;
};

TEST_F(PermissionStoreTest, EachOriginHasItsOwnIdsAndServicesAddUp) {
    // The second allow repeats the origin and device with an empty name and another service; the
    // third repeats the device under another origin.
    const auto first = store.allow(kSite, "dev-1", "Light", {kHeartRate}, {0x59}).id;
    const auto again = store.allow(kSite, "dev-1", "", {kBattery}, {}).id;
    const auto other = store.allow(kOther, "dev-1", "Light", {kBattery}, {}).id;
    EXPECT_EQ(first, again) << "choosing a device again keeps its id";
    EXPECT_NE(first, other) << "two sites can't tell they see one device";
    const auto* device = store.byId(kSite, first);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, "Light") << "an unnamed sighting keeps the known name";
    EXPECT_EQ(device->services, (std::set<std::string>{kHeartRate, kBattery}));
    EXPECT_TRUE(store.mayUseService(kSite, first, kHeartRate));
    // kOther was allowed only battery, so heart rate is refused.
    EXPECT_FALSE(store.mayUseService(kOther, other, kHeartRate));
    EXPECT_FALSE(store.mayUseService(kOther, first, kBattery)) << "an id of another origin is no id here";
    // Looking a device up by its identifier also goes through the origin.
    EXPECT_EQ(store.byIdentifier(kOther, "dev-1")->id, other);
}

TEST_F(PermissionStoreTest, BlocklistedServicesStayOutEvenWhenStored) {
    const auto id = store.allow(kSite, "dev-1", "Keyboard", {kHid}, {}).id;
    // Stored among the services, HID is still refused by mayUseService.
    EXPECT_FALSE(store.mayUseService(kSite, id, kHid));
}

TEST_F(PermissionStoreTest, WhatIsSavedComesBackAfterARestartAndForgetIsSavedToo) {
    const auto kept = store.allow(kSite, "dev-1", "Light", {kHeartRate}, {0x59}).id;
    const auto dropped = store.allow(kSite, "dev-2", "Band \xff", {}, {}).id;
    const auto other = store.allow(kOther, "dev-3", "", {}, {}).id;
    // forget succeeds once, and refuses an id that belongs to another origin.
    ASSERT_TRUE(store.forget(kSite, dropped));
    EXPECT_FALSE(store.forget(kSite, dropped));
    EXPECT_FALSE(store.forget(kSite, other));

    // Its id source gives 'fresh', so a loaded id equal to kept proves ids come from the text.
    PermissionStore restarted{[](const std::string&) {}, [] { return std::string("fresh"); }};
    ASSERT_TRUE(restarted.load(saved)) << saved;
    const auto devices = restarted.devices(kSite);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, kept);
    EXPECT_EQ(devices[0].identifier, "dev-1");
    EXPECT_EQ(devices[0].services, std::set<std::string>{kHeartRate});
    EXPECT_EQ(devices[0].manufacturerData, std::set<std::uint16_t>{0x59});
    EXPECT_EQ(restarted.devices(kOther).size(), 1u);
    // Writing the loaded state out again gives the very text saved.
    EXPECT_EQ(restarted.text(), saved);
}

TEST_F(PermissionStoreTest, ATextNotItsOwnIsRefusedWholeAndLeavesNothing) {
    store.allow(kSite, "dev-1", "Light", {kHeartRate}, {});
    const std::string good = saved;
    // Refused: empty text, broken JSON, an unknown format, origins as an array, a service not in
    // canonical UUID form, an empty id, a company id above 65535, and half of a good text.
    for (const std::string& bad : std::vector<std::string>{
             std::string(""),
             std::string("{"),
             std::string(R"({"format":2,"origins":{}})"),
             std::string(R"({"format":1,"origins":[]})"),
             std::string(R"({"format":1,"origins":{"x":[{"id":"a","device":"d","name":"n","services":["HID"],)"
                         R"("manufacturerData":[]}]}})"),
             std::string(R"({"format":1,"origins":{"x":[{"id":"","device":"d","name":"n","services":[],)"
                         R"("manufacturerData":[]}]}})"),
             std::string(R"({"format":1,"origins":{"x":[{"id":"a","device":"d","name":"n","services":[],)"
                         R"("manufacturerData":[65536]}]}})"),
             good.substr(0, good.size() / 2),
         }) {
        PermissionStore fresh{[](const std::string&) {}, [] { return std::string("x"); }};
        // The device allowed before the load must also be gone: a refused load leaves the store
        // empty, not as it was.
        fresh.allow(kSite, "dev-9", "", {}, {});
        EXPECT_FALSE(fresh.load(bad)) << bad;
        EXPECT_TRUE(fresh.devices(kSite).empty()) << bad;
    }
}

// 16 random bytes make 5 full base64 groups of 3 plus 1 byte, which encodes to 4 characters ending
// in '==': 6 × 4 = 24.
TEST(RandomDeviceId, IdsAre128RandomBitsInBase64) {
    const auto a = randomDeviceId(), b = randomDeviceId();
    EXPECT_EQ(a.size(), 24u);
    EXPECT_TRUE(a.ends_with("=="));
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace orvane
