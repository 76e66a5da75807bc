/*
 * Tests the week clock in hundredths and in seconds, deadlines that cross its wrap, delays that
 * advance the scripted clock in time slices, and the multitasker probe, all on the scripted host.
 */
#include <gtest/gtest.h>

#include "link/clock.h"
#include "link/clock_dos.h"
#include "support/fixture.h"

namespace krt {
namespace {

using testing::ScriptedTest;

class Clock : public ScriptedTest {};

TEST_F(Clock, WeekClockFormula) {
    // Day 3 at 14:25:36.47 gives ((3 × 24 + 14) × 60 + 25) × 6000 + 3647 = 31113647 hundredths,
    // while clock_seconds ignores the day: 51936.
    scripted::set_clock(ClockReading{3, 14, 25, 36, 47});
    EXPECT_EQ(clock_cs(), ((3 * 24 + 14) * 60 + 25) * 6000 + 36 * 100 + 47);
    EXPECT_EQ(clock_seconds(), 14 * 3600 + 25 * 60 + 36);
}

TEST_F(Clock, DeadlineAcrossSundayMidnightExpiresNextDay) {
    // Day 6 at 23:59:59.50 is 50 hundredths before the week clock wraps: after 99 it reads 49 and
    // the deadline is still ahead, and at 100 it reads 50 and the deadline has passed.
    scripted::set_clock(ClockReading{6, 23, 59, 59, 50});
    const int32_t deadline = timer_start(100);
    EXPECT_GT(deadline, WEEK_CS - 100);
    scripted::advance(99);
    EXPECT_LT(clock_cs(), 100);  // the week clock has wrapped
    EXPECT_EQ(timer_expired(deadline), 0);
    scripted::advance(1);
    EXPECT_EQ(timer_expired(deadline), 1);
}

TEST_F(Clock, DeadlineEqualToNowHasExpired) {
    // A deadline equal to the current reading counts as expired; one hundredth later does not.
    EXPECT_EQ(timer_expired(clock_cs()), 1);
    EXPECT_EQ(timer_expired(clock_cs() + 1), 0);
}

TEST_F(Clock, DelayWaitsInTimeSlices) {
    delay_cs(0);
    EXPECT_EQ(scripted::time_slices(), 0);
    EXPECT_EQ(scripted::now_cs(), 0);
    delay_cs(250);
    EXPECT_EQ(scripted::now_cs(), 250);
    EXPECT_GT(scripted::time_slices(), 0);
}

TEST_F(Clock, DelayUnlessEndsEarlyOnlyForItsEvent) {
    // The byte arrives at 40 and ends the first wait there; with no transmit room, the TX_ROOM
    // wait runs its full 100, which brings the clock to 140.
    scripted::deliver("x", 40);
    delay_cs_unless(100, LineEvent::RX_READY);
    EXPECT_EQ(scripted::now_cs(), 40);
    scripted::set_tx_room(0);
    delay_cs_unless(100, LineEvent::TX_ROOM);
    EXPECT_EQ(scripted::now_cs(), 140);
}

TEST_F(Clock, NoMultitaskerOnThisHost) {
    // A result of 0 indexes the "none detected" name, and each time_slice call adds exactly one to
    // the host's count.
    EXPECT_EQ(multitasker_detect(), 0);
    EXPECT_STREQ(multitasker_names[multitasker], "none detected");
    const int64_t before = scripted::time_slices();
    time_slice();
    EXPECT_EQ(scripted::time_slices(), before + 1);
}

}  // namespace
}  // namespace krt
