/*
 * Checks that one user action lets a single request through: at 4999 ms after it, not at 5001 ms,
 * and not for a request stamped earlier.
 */
#include <gtest/gtest.h>

#include "TransientActivation.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(TransientActivation, AnActionIsGoodOnceAndOnlyForAFewSeconds) {
    // Times are passed in explicitly, so the test never reads the clock.
    const Clock::time_point t0{std::chrono::hours(1)};
    TransientActivation<Clock> activation;
    EXPECT_FALSE(activation.consume(t0)) << "no action yet";

    activation.userActed(t0);
    EXPECT_TRUE(activation.consume(t0 + milliseconds(4999)));
    EXPECT_FALSE(activation.consume(t0 + milliseconds(5000))) << "used up";

    activation.userActed(t0);
    EXPECT_FALSE(activation.consume(t0 + milliseconds(5001))) << "gone stale";
    EXPECT_FALSE(activation.consume(t0 + milliseconds(5001)));

    activation.userActed(t0 + milliseconds(10));
    EXPECT_FALSE(activation.consume(t0)) << "an action stamped after the request";
}

}  // namespace
}  // namespace orvane
