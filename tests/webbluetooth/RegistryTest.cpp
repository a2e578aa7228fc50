/*
 * Checks the compiled-in GATT and manufacturer blocklists, that the parsers for blocklist and
 * name-table texts refuse a whole text over any line they don't understand, and the UUID names
 * handed to page scripts as JSON.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Registry.h"
#include "UuidNames.h"

namespace orvane {
namespace {

TEST(Registry, TheCompiledInListsHoldWhatThePageMustNeverReach) {
    const auto& gatt = GattBlocklist::standard();
    // Nine UUIDs excluded outright, which covers writes too, and three excluded for writes only;
    // the count of twelve below shows these are every entry.
    for (const char* excluded : {"00001812-0000-1000-8000-00805f9b34fb", "00001530-1212-efde-1523-785feabcd123",
                                 "f000ffc0-0451-4000-b000-000000000000", "00060000-0000-1000-8000-00805f9b34fb",
                                 "0000fffd-0000-1000-8000-00805f9b34fb", "0000fff9-0000-1000-8000-00805f9b34fb",
                                 "0000fde2-0000-1000-8000-00805f9b34fb", "00002a03-0000-1000-8000-00805f9b34fb",
                                 "00002a25-0000-1000-8000-00805f9b34fb"}) {
        EXPECT_TRUE(gatt.excluded(excluded)) << excluded;
        EXPECT_TRUE(gatt.writesExcluded(excluded)) << excluded;
    }
    for (const char* writeOnly : {"00002a02-0000-1000-8000-00805f9b34fb", "00002902-0000-1000-8000-00805f9b34fb",
                                  "00002903-0000-1000-8000-00805f9b34fb"}) {
        EXPECT_FALSE(gatt.excluded(writeOnly)) << writeOnly;
        EXPECT_FALSE(gatt.readsExcluded(writeOnly)) << writeOnly;
        EXPECT_TRUE(gatt.writesExcluded(writeOnly)) << writeOnly;
    }
    EXPECT_EQ(gatt.entries().size(), 12u);
    EXPECT_FALSE(gatt.excluded("0000180d-0000-1000-8000-00805f9b34fb"));

    // iBeacon: Apple's company id with data starting 02.
    const auto& makers = ManufacturerBlocklist::standard();
    // Blocked only for company 0x004c with data whose first byte is 02; empty data and other
    // companies pass.
    EXPECT_TRUE(makers.blocked(0x004c, {0x02, 0x15, 0xaa}));
    EXPECT_FALSE(makers.blocked(0x004c, {0x10, 0x05}));
    EXPECT_FALSE(makers.blocked(0x004c, {}));
    EXPECT_FALSE(makers.blocked(0x004d, {0x02, 0x15}));
}

TEST(Registry, TextsWithALineNotUnderstoodAreRefusedWhole) {
    struct Case {
        const char* text;
        bool gattOk;
    };
    // Accepted: comments, blank lines and upper-case UUIDs with CRLF; refused: an unknown mode, a
    // 16-bit form, a duplicate UUID and a token after the mode.
    for (const auto& [text, ok] : std::vector<Case>{
             {"# only a comment\n\n", true},
             {"00001812-0000-1000-8000-00805F9B34FB\r\n", true},
             {"00001812-0000-1000-8000-00805f9b34fb exclude-everything\n", false},
             {"1812\n", false},
             {"00001812-0000-1000-8000-00805f9b34fb\n00001812-0000-1000-8000-00805f9b34fb\n", false},
             {"00001812-0000-1000-8000-00805f9b34fb exclude-reads extra\n", false},
         })
        EXPECT_EQ(GattBlocklist::parse(text).has_value(), ok) << text;

    const auto reads = GattBlocklist::parse("0000aaaa-0000-1000-8000-00805f9b34fb exclude-reads\n");
    ASSERT_TRUE(reads);
    // exclude-reads leaves writes to the UUID allowed.
    EXPECT_TRUE(reads->readsExcluded("0000aaaa-0000-1000-8000-00805f9b34fb"));
    EXPECT_FALSE(reads->writesExcluded("0000aaaa-0000-1000-8000-00805f9b34fb"));

    // Refused: no mask, prefix and mask of different lengths, a company id over four hex digits,
    // another keyword, an empty prefix and a company id not in hex.
    for (const char* bad :
         {"manufacturer 4c advdata-02\n", "manufacturer 4c advdata-0215/ff\n", "manufacturer 12345 advdata-02/ff\n",
          "maker 4c advdata-02/ff\n", "manufacturer 4c advdata-/\n", "manufacturer zz advdata-02/ff\n"})
        EXPECT_FALSE(ManufacturerBlocklist::parse(bad)) << bad;
    const auto masked = ManufacturerBlocklist::parse("manufacturer 0059 advdata-0210/ff0f\n");
    ASSERT_TRUE(masked);
    // Prefix and data are compared under the mask: 0x10 & 0x0f = 0x00 and 0xf0 & 0x0f = 0x00
    // match, 0x11 & 0x0f = 0x01 does not; the extra trailing byte is ignored.
    EXPECT_TRUE(masked->blocked(0x0059, {0x02, 0xf0, 0x01}));
    EXPECT_FALSE(masked->blocked(0x0059, {0x02, 0x11}));

    // A name-table line needs a full 128-bit UUID, and a name may appear only once.
    EXPECT_FALSE(parseNameTable("heart_rate 180d\n"));
    EXPECT_FALSE(parseNameTable("a 0000180d-0000-1000-8000-00805f9b34fb\na 0000180f-0000-1000-8000-00805f9b34fb\n"));
}

TEST(UuidNames, TheScriptGetsEveryRegistryNameWithLowerCaseUuids) {
    const auto names = nlohmann::json::parse(uuidNamesJson());
    EXPECT_EQ(names["service"]["heart_rate"], "0000180d-0000-1000-8000-00805f9b34fb");
    EXPECT_EQ(names["characteristic"]["heart_rate_measurement"], "00002a37-0000-1000-8000-00805f9b34fb");
    EXPECT_EQ(names["descriptor"]["gatt.client_characteristic_configuration"], "00002902-0000-1000-8000-00805f9b34fb");
    EXPECT_EQ(names["descriptor"]["value_trigger_setting"], "0000290a-0000-1000-8000-00805f9b34fb");
    // Each kind holds more than ten names, and every UUID is canonical.
    for (const auto& kind : {"service", "characteristic", "descriptor"}) {
        EXPECT_GT(names[kind].size(), 10u) << kind;
        for (const auto& [name, uuid] : names[kind].items())
            EXPECT_TRUE(isCanonicalUuid(uuid.get<std::string>())) << name;
    }
    EXPECT_EQ(canonicalUuid(0x180d), "0000180d-0000-1000-8000-00805f9b34fb");
    // A 32-bit value fills the whole first group of eight hex digits.
    EXPECT_EQ(canonicalUuid(0xdeadbeef), "deadbeef-0000-1000-8000-00805f9b34fb");
    // Upper-case hex is not canonical.
    EXPECT_FALSE(isCanonicalUuid("0000180D-0000-1000-8000-00805f9b34fb"));
}

}  // namespace
}  // namespace orvane
