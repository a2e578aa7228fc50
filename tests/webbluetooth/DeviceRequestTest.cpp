// The app's own reading of a page's device request: a page can send any
// message, so everything its script checks is checked again, and the
// chooser offers only what the request asks for.

#include <gtest/gtest.h>

#include "DeviceRequest.h"

namespace orvane {
namespace {

using nlohmann::json;

// Full lower-case 128-bit forms, the only UUID form the reader accepts in the cases below.
constexpr const char* kHeartRate = "0000180d-0000-1000-8000-00805f9b34fb";
constexpr const char* kBattery = "0000180f-0000-1000-8000-00805f9b34fb";
constexpr const char* kHid = "00001812-0000-1000-8000-00805f9b34fb";

// Reads options a case needs accepted: a refusal fails the test with its message, and an empty
// DeviceRequest lets the test continue.
DeviceRequest accepted(const json& options) {
    auto read = readDeviceRequest(options);
    if (const auto* refusal = std::get_if<Refusal>(&read)) ADD_FAILURE() << options << ": " << refusal->message;
    // holds_alternative guards the get, which would throw on a refusal.
    return std::holds_alternative<DeviceRequest>(read) ? std::get<DeviceRequest>(read) : DeviceRequest{};
}

// Each case pairs refused options with a fragment its message must contain; every refusal must be
// named TypeError.
TEST(DeviceRequest, WhatThePageScriptWouldRefuseIsRefusedHereToo) {
    // 249 bytes, one more than the 248-byte limit the refusal names.
    const std::string longName(249, 'a');
    const std::vector<std::pair<json, std::string>> cases = {
        {json::array(), "The options must be an object."},
        {json::object(), "Either 'filters' should be present or 'acceptAllDevices' should be true, but not both."},
        {{{"acceptAllDevices", true}, {"filters", {{{"name", "a"}}}}}, "but not both"},
        {{{"acceptAllDevices", "yes"}}, "'acceptAllDevices' must be true or false."},
        {{{"acceptAllDevices", true}, {"exclusionFilters", {{{"name", "a"}}}}}, "if 'exclusionFilters' is present"},
        {{{"filters", json::array()}}, "non-empty to find any devices"},
        {{{"filters", {{{"name", "a"}}}}, {"exclusionFilters", json::array()}}, "non-empty to exclude any device"},
        {{{"filters", {json::object()}}}, "A filter must restrict the devices in some way."},
        {{{"filters", {{{"services", json::array()}}}}}, "at least one service"},
        {{{"filters", {{{"services", {"heart_rate"}}}}}}, "lower-case 128-bit UUID"},
        {{{"filters", {{{"services", {"0000180D-0000-1000-8000-00805f9b34fb"}}}}}}, "lower-case 128-bit UUID"},
        {{{"filters", {{{"name", longName}}}}}, "248 bytes"},
        {{{"filters", {{{"name", 5}}}}}, "must be a string"},
        {{{"filters", {{{"namePrefix", ""}}}}}, "'namePrefix', if present"},
        {{{"filters", {{{"manufacturerData", json::array()}}}}}, "'manufacturerData', if present"},
        {{{"filters", {{{"manufacturerData", {{{"companyIdentifier", 1}}, {{"companyIdentifier", 1}}}}}}}},
         "more than one 'companyIdentifier'"},
        {{{"filters", {{{"manufacturerData", {{{"companyIdentifier", 70000}}}}}}}}, "from 0 to 65535"},
        {{{"filters", {{{"manufacturerData", {{{"companyIdentifier", -1}}}}}}}}, "from 0 to 65535"},
        {{{"filters", {{{"manufacturerData", {{{"companyIdentifier", 1}, {"dataPrefix", json::array()}}}}}}}},
         "'dataPrefix', if present"},
        {{{"filters", {{{"manufacturerData", {{{"companyIdentifier", 1}, {"dataPrefix", {1, 256}}}}}}}}}, "hold bytes"},
        {{{"filters", {{{"serviceData", {{{"service", kBattery}, {"dataPrefix", {1, 2}}, {"mask", {1}}}}}}}}},
         "does not match 'mask' size"},
        {{{"acceptAllDevices", true}, {"optionalServices", {"battery_service"}}}, "lower-case 128-bit UUID"},
        {{{"acceptAllDevices", true}, {"optionalServices", kBattery}}, "must be a sequence"},
    };
    for (const auto& [options, message] : cases) {
        const auto read = readDeviceRequest(options);
        // Stops at a case read as a request, since std::get<Refusal> below would throw.
        ASSERT_TRUE(std::holds_alternative<Refusal>(read)) << options;
        EXPECT_EQ(std::get<Refusal>(read).name, "TypeError") << options;
        EXPECT_NE(std::get<Refusal>(read).message.find(message), std::string::npos)
            << options << ": " << std::get<Refusal>(read).message;
    }
}

// One request with four filters and one exclusion filter is matched against devices that each
// advertise a single kind of thing.
TEST(DeviceRequest, TheChooserOffersWhatAFilterMatchesAndNoExclusionDoes) {
    // Four filters of one condition each, so a device is offered when any one matches; the
    // exclusion filter then takes out any device it matches, even one a filter offered.
    const auto request =
        accepted({{"filters",
                   {{{"services", {kHeartRate}}},
                    {{"namePrefix", "Light"}},
                    {{"manufacturerData",
                      {{{"companyIdentifier", 0x59}, {"dataPrefix", {0x01, 0x20}}, {"mask", {0xff, 0xf0}}}}}},
                    {{"serviceData", {{{"service", kBattery}, {"dataPrefix", {0x64}}}}}}}},
                  {"exclusionFilters", {{{"name", "Light 2"}}}}});
    // device lists, in order, an optional name, advertised services, company data and service
    // data.
    struct Case {
        const char* what;
        Advertised device;
        bool offered;
    };
    // The mask applies to the data: 0x2f & 0xf0 = 0x20 matches the prefix's second byte, 0x30 &
    // 0xf0 = 0x30 does not; data shorter than the prefix never matches, while longer data is
    // judged on its leading bytes.
    const std::vector<Case> cases = {
        {"advertises the service", {std::nullopt, {kHeartRate, kBattery}, {}, {}}, true},
        {"advertises another service", {std::nullopt, {kBattery}, {}, {}}, false},
        {"name with the prefix", {"Light 1", {}, {}, {}}, true},
        {"name with the prefix, excluded by name", {"Light 2", {}, {}, {}}, false},
        {"prefix is case-sensitive", {"light 1", {}, {}, {}}, false},
        {"no name", {std::nullopt, {}, {}, {}}, false},
        {"company data under the mask", {std::nullopt, {}, {{0x59, {0x01, 0x2f, 0x00}}}, {}}, true},
        {"company data outside the mask", {std::nullopt, {}, {{0x59, {0x01, 0x30}}}, {}}, false},
        {"company data too short", {std::nullopt, {}, {{0x59, {0x01}}}, {}}, false},
        {"other company", {std::nullopt, {}, {{0x5a, {0x01, 0x20}}}, {}}, false},
        {"service data with the prefix", {std::nullopt, {}, {}, {{kBattery, {0x64, 0x01}}}}, true},
        {"service data without it", {std::nullopt, {}, {}, {{kBattery, {0x63}}}}, false},
    };
    for (const auto& [what, device, expected] : cases) EXPECT_EQ(offered(request, device), expected) << what;

    // Every member of one filter must match.
    const auto both = accepted({{"filters", {{{"services", {kHeartRate}}, {"name", "Band"}}}}});
    // A device is offered only when both the service and the name match.
    EXPECT_TRUE(offered(both, {"Band", {kHeartRate}, {}, {}}));
    EXPECT_FALSE(offered(both, {"Band", {}, {}, {}}));
    EXPECT_FALSE(offered(both, {"Other", {kHeartRate}, {}, {}}));

    // iBeacon data can't pick a device out.
    const auto beacon = accepted({{"filters", {{{"manufacturerData", {{{"companyIdentifier", 0x4c}}}}}}}});
    // Company 0x4c data starting 02 15 is not matched even by a filter with no data prefix, while
    // other data from that company is.
    EXPECT_FALSE(offered(beacon, {std::nullopt, {}, {{0x4c, {0x02, 0x15, 0x00}}}, {}}));
    EXPECT_TRUE(offered(beacon, {std::nullopt, {}, {{0x4c, {0x10, 0x05}}}, {}}));

    const auto all = accepted({{"acceptAllDevices", true}});
    // acceptAllDevices offers a device that advertises nothing at all.
    EXPECT_TRUE(offered(all, {std::nullopt, {}, {}, {}}));
}

// The set a page may use is every filter's services together with optionalServices, minus
// blocklisted ones, whatever other conditions the filters carry.
TEST(DeviceRequest, ThePagesServicesAreTheFiltersAndOptionalOnesLessTheBlocklist) {
    const auto request = accepted({{"filters", {{{"services", {kHeartRate}}}, {{"name", "x"}, {"services", {kHid}}}}},
                                   {"optionalServices", {kBattery, kHid}}});
    // HID is named in a filter and among the optional services, yet stays out; the second filter's
    // name condition has no effect on the set.
    EXPECT_EQ(permittedServices(request), (std::set<std::string>{kHeartRate, kBattery}));
    const auto all = accepted({{"acceptAllDevices", true}, {"optionalServices", {kBattery}}});
    EXPECT_EQ(permittedServices(all), std::set<std::string>{kBattery});
    // acceptAllDevices with no optionalServices grants no service.
    EXPECT_TRUE(permittedServices(accepted({{"acceptAllDevices", true}})).empty());
}

}  // namespace
}  // namespace orvane
