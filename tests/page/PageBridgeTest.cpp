/*
 * Tests for the page bridge's helpers, with no window or queue. acceptedMessage turns a message
 * posted from the page's origin into JSON. Outbox collects outgoing messages: add reports whether
 * a flush is needed, and take empties the box into one delivery script, or drops the batch when
 * told the page is off-site. deliveryScript writes a batch as text, and joinBatches merges arrays
 * that are still waiting for the page.
 */
#include <gtest/gtest.h>

#include "PageBridge.h"

namespace orvane {
namespace {

using nlohmann::json;

// The request number 1e300 fits no integer, so it must reach the Bluetooth bridge still as a JSON
// float.
TEST(AcceptedMessage, HugeRequestNumbersPassUnchanged) {
    // The Bluetooth bridge decides what a number that does not fit means; the
    // page bridge must only carry it there without converting it.
    const auto accepted = acceptedMessage({true, "https://orvane.app", R"({"t":"write","req":1e300})"},
                                          *Url::parse("https://orvane.app/"));
    ASSERT_TRUE(accepted);
    EXPECT_TRUE((*accepted)["req"].is_number_float());
}

TEST(Outbox, OneFlushPerTurnCarriesEverythingInOrder) {
    Outbox outbox;
    // The boolean from add is true only when the box was empty.
    EXPECT_TRUE(outbox.add({{"t", "a"}})) << "the first message asks for a flush";
    EXPECT_FALSE(outbox.add({{"t", "b"}})) << "the second travels with it";
    // The window.__orvane guard means a page without the receiver runs nothing; messages arrive in
    // the order they were added.
    EXPECT_EQ(outbox.take(true), R"(window.__orvane && [{"t":"a"},{"t":"b"}].forEach(m => __orvane.receive(m)))");
    EXPECT_EQ(outbox.take(true), std::nullopt) << "an empty batch evaluates nothing";
    EXPECT_TRUE(outbox.add({{"t", "c"}})) << "after a flush the next message asks for a new one";
}

// take(false) empties the box without producing a script, so "lost" never shows up in a later
// batch.
TEST(Outbox, OffSiteBatchesAreDroppedAndNeverArriveLater) {
    Outbox outbox;
    outbox.add({{"t", "lost"}});
    EXPECT_EQ(outbox.take(false), std::nullopt);
    EXPECT_TRUE(outbox.add({{"t", "kept"}}));
    EXPECT_EQ(outbox.take(true), R"(window.__orvane && [{"t":"kept"}].forEach(m => __orvane.receive(m)))");
}

// The byte 0xff is not valid UTF-8 and must become U+FFFD, the bytes EF BF BD; a slash must stay
// as "/" and not become "\/".
TEST(Outbox, SlashesStayUnescapedAndBadUtf8IsRepaired) {
    const auto script = deliveryScript({{{"t", "adv"}, {"name", "a/b"}}, {{"t", "adv"}, {"name", "\xff"}}});
    EXPECT_NE(script.find(R"("name":"a/b")"), std::string::npos) << script;
    EXPECT_NE(script.find("\"name\":\"\xEF\xBF\xBD\""), std::string::npos) << script;
}

// Joining with an empty string or "[]" gives the other array, and an empty new array leaves the
// text unchanged; the result must always parse as one JSON array.
TEST(JoinBatches, BatchesWaitingForThePageBecomeOneArrayInOrder) {
    struct Case {
        std::string into, array, joined;
    };
    for (const auto& [into, array, joined] : std::vector<Case>{
             {"", R"([{"t":"a"}])", R"([{"t":"a"}])"},
             {R"([{"t":"a"}])", R"([{"t":"b"},{"t":"c"}])", R"([{"t":"a"},{"t":"b"},{"t":"c"}])"},
             {"[]", R"([{"t":"b"}])", R"([{"t":"b"}])"},
             {R"([{"t":"a"}])", "[]", R"([{"t":"a"}])"},
         }) {
        std::string text = into;
        joinBatches(text, array);
        EXPECT_EQ(text, joined) << into << " + " << array;
        EXPECT_TRUE(nlohmann::json::parse(text).is_array());
    }
}

}  // namespace
}  // namespace orvane
