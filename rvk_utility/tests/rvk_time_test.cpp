/*
 * Checks RVKTime's calendar setter, its component getter and its date and time texts, along with
 * the ordering of RVKTime and RVKGuid. The fixture pins TZ to UTC before each test so that local
 * texts are fixed. The at helper builds a time and fails the test if SetTime refuses it, and date
 * renders a date as UTF-8.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "rvk_utility/rvk_time.h"

namespace {

class RVKTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TZ persists for the whole process, so it is reset before every fixture test. tzset makes
        // the C library reread it.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

RVKTime at(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
    RVKTime time;
    EXPECT_TRUE(time.SetTime(year, month, day, hour, minute, second));
    return time;
}

std::string date(const RVKTime& time, bool short_form) {
    RVKString text;
    time.GetDateString(text, short_form);
    return text.GetUTF8String();
}

// An unset time returns 0 from each getter, empties the output text and writes nothing through the
// component pointers.
TEST_F(RVKTimeTest, UnsetTimeRendersNothing) {
    const RVKTime unset;
    EXPECT_FALSE(unset.IsSet());
    RVKString text = RVKString("old", 1);
    EXPECT_EQ(unset.GetDateString(text, true), 0);
    EXPECT_TRUE(text.empty());
    text = RVKString("old", 1);
    EXPECT_EQ(unset.GetTimeString(text), 0);
    EXPECT_TRUE(text.empty());
    std::int32_t year = -1;
    EXPECT_EQ(unset.GetComponents(&year, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(year, -1);
}

TEST_F(RVKTimeTest, CalendarSetRejectsOutOfRangeAndRollsDays) {
    struct Case {
        int year;
        unsigned month, day, hour, minute, second;
    };
    const Case rejected[] = {{1600, 1, 1, 0, 0, 0},  {2024, 13, 1, 0, 0, 0}, {2024, 0, 1, 0, 0, 0},
                             {2024, 1, 0, 0, 0, 0},  {2024, 1, 32, 0, 0, 0}, {2024, 1, 1, 24, 0, 0},
                             {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, 60}};
    for (const Case& c : rejected) {
        // Starting from 77 shows that a refused SetTime leaves the stored time unchanged.
        RVKTime time(77);
        EXPECT_FALSE(time.SetTime(c.year, c.month, c.day, c.hour, c.minute, c.second)) << c.year << " " << c.month;
        EXPECT_EQ(time.GetTime(), 77);
    }
    // Day 31 passes the 1..31 check and then rolls over. 2024 is a leap year, so 29 February is
    // followed by 1 March and 2 March.
    const RVKTime rolled = at(2024, 2, 31, 0, 0, 0);
    std::int32_t month = 0;
    std::int32_t day = 0;
    EXPECT_EQ(rolled.GetComponents(nullptr, &month, &day, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(month, 3);
    EXPECT_EQ(day, 2);
    // GetTime counts seconds since 1970-01-01 UTC, so one day later gives 86400.
    EXPECT_EQ(at(1970, 1, 2, 0, 0, 0).GetTime(), 86400);
}

TEST_F(RVKTimeTest, ComponentsAndTexts) {
    const RVKTime time = at(2026, 3, 7, 9, 5, 30);
    std::int32_t parts[7] = {};
    EXPECT_EQ(time.GetComponents(&parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5], &parts[6]), 1);
    EXPECT_EQ(parts[0], 2026);
    EXPECT_EQ(parts[1], 3);
    EXPECT_EQ(parts[2], 7);
    EXPECT_EQ(parts[3], 9);
    EXPECT_EQ(parts[4], 5);
    EXPECT_EQ(parts[5], 30);
    EXPECT_EQ(parts[6], 7);  // Saturday

    // Short dates have no leading zeros and long dates pad the day. Times use a 12-hour clock with
    // AM or PM and no seconds.
    EXPECT_EQ(date(time, true), "3/7/2026");
    EXPECT_EQ(date(time, false), "Saturday, March 07, 2026");
    RVKString text;
    EXPECT_EQ(time.GetTimeString(text), 1);
    EXPECT_EQ(text, "09:05AM");
    at(2026, 12, 24, 23, 59, 0).GetTimeString(text);
    EXPECT_EQ(text, "11:59PM");
}

TEST_F(RVKTimeTest, LongDateUsesTheCalendarYear) {
    // Both days fall in an ISO week of another year (2025 week 1 and 2020 week 53), so the long
    // form must print the calendar year.
    EXPECT_EQ(date(at(2024, 12, 31, 12, 0, 0), false), "Tuesday, December 31, 2024");
    EXPECT_EQ(date(at(2021, 1, 1, 12, 0, 0), false), "Friday, January 01, 2021");
}

TEST_F(RVKTimeTest, PinnedZoneShiftsLocalTexts) {
    // EST5 is five hours behind UTC with no daylight rule, so 03:00 UTC on 2 January is 22:00 on 1
    // January.
    setenv("TZ", "EST5", 1);
    tzset();
    RVKTime time(0);
    time.SetTime(std::int64_t{86400 + 3 * 3600});  // 1970-01-02 03:00 UTC
    EXPECT_EQ(date(time, true), "1/1/1970");
    RVKString text;
    time.GetTimeString(text);
    EXPECT_EQ(text, "10:00PM");
}

TEST_F(RVKTimeTest, OrderingIsUnsigned) {
    // Unsigned comparison makes -1 the largest value, so it sorts after 2.
    EXPECT_TRUE(RVKTime(1) < RVKTime(2));
    EXPECT_TRUE(RVKTime(-1) > RVKTime(2));
    EXPECT_TRUE(RVKTime(5) == RVKTime(5));
    EXPECT_TRUE(RVKTime(5) != RVKTime(6));
}

TEST(RVKGuidTest, StrictWeakOrdering) {
    RVKGuid low;
    RVKGuid high;
    low.Data4[7] = 1;
    high.Data4[7] = 2;
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    EXPECT_TRUE(high >= low);

    RVKGuid first_larger;
    first_larger.Data1 = 2;
    first_larger.Data2 = 1;
    RVKGuid second_larger;
    second_larger.Data1 = 1;
    second_larger.Data2 = 9;
    // The first part decides; never both a < b and b < a.
    EXPECT_TRUE(second_larger < first_larger);
    EXPECT_FALSE(first_larger < second_larger);
    EXPECT_FALSE(low < low);
    EXPECT_TRUE(low == low);
    EXPECT_TRUE(low != high);
    high.Clear();
    EXPECT_TRUE(high == RVKGuid{});
}

}  // namespace
