/*
 * Checks the conversion, arithmetic and scheduling of timestamps held as whole seconds plus
 * milliseconds. System times are turned into stamps by the converter, whose own results are pinned
 * to literal numbers first, and the grid tests then use it to build both inputs and expected
 * values. The period and arithmetic tests start from raw seconds instead, so no calendar is
 * involved. Several functions return a pointer to a shared slot, so a result must be read before
 * the next call.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "VNT_TIMESTAMP.h"

namespace {

SYSTEMTIME local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    SYSTEMTIME st{};
    st.wYear = (WORD)y; st.wMonth = (WORD)mo; st.wDay = (WORD)d;
    st.wHour = (WORD)h; st.wMinute = (WORD)mi; st.wSecond = (WORD)s; st.wMilliseconds = (WORD)ms;
    return st;
}

Timestamp at(int y, int mo, int d, int h, int mi, int s, int ms)
{
    SYSTEMTIME st = local(y, mo, d, h, mi, s, ms);
    Timestamp t;
    memset(&t, 0xAB, sizeof t); /* the reserved bytes must be written */
    timestamp_from_systemtime(&st, &t);
    return t;
}

// Skips the calendar conversion, so negative and extreme seconds can be set directly; the reserved
// field is zero.
Timestamp make(int32_t seconds, int16_t ms)
{
    Timestamp t{};
    t.seconds = seconds;
    t.milliseconds = ms;
    return t;
}

} // namespace

// Seconds count the given wall clock from 1970-01-01 00:00 with no zone shift. March 1972 starts
// after 365 + 365 + 31 + 29 = 790 days.
TEST(Timestamp, ConvertsLocalSystemTime)
{
    struct { SYSTEMTIME in; int32_t seconds; int16_t ms; } cases[] = {
        {local(1970, 1, 1), 0, 0},
        {local(1970, 1, 1, 0, 1, 40, 250), 100, 250},
        {local(1972, 3, 1), 790 * 86400, 0},          /* 1972 is a leap year */
        {local(2000, 3, 1), 951868800, 0},            /* 2000 is a leap year */
        {local(2026, 12, 19, 3, 37, 35, 999), 1797651455, 999},
    };
    for (auto &c : cases) {
        Timestamp t;
        memset(&t, 0xAB, sizeof t);
        timestamp_from_systemtime(&c.in, &t);
        EXPECT_EQ(t.seconds, c.seconds) << c.in.wYear << "-" << c.in.wMonth;
        EXPECT_EQ(t.milliseconds, c.ms);
        EXPECT_EQ(t.reserved, 0);
    }
}

TEST(Timestamp, MonthLengthsFollowTheGregorianLeapRule)
{
    EXPECT_EQ(days_in_month(2000, 2), 29);
    EXPECT_EQ(days_in_month(1900, 2), 28);
    EXPECT_EQ(days_in_month(2100, 2), 28);
    EXPECT_EQ(days_in_month(2024, 2), 29);
    EXPECT_EQ(days_in_month(2023, 4), 30);
    EXPECT_EQ(days_in_month(2023, 12), 31);
    // Months outside 1 to 12 give 0 rather than reading past a table or failing.
    EXPECT_EQ(days_in_month(2023, 0), 0);
    EXPECT_EQ(days_in_month(2023, 13), 0);
}

TEST(Timestamp, NowMatchesTheSystemClockAndFillsTheSharedSlot)
{
    SYSTEMTIME before;
    GetLocalTime(&before);
    Timestamp mine;
    Timestamp *r = timestamp_now(&mine);
    EXPECT_EQ(r, &mine);
    Timestamp expected;
    timestamp_from_systemtime(&before, &expected);
    // The clock is sampled before the call, so the two stamps differ by the time spent in between;
    // one second of slack absorbs that.
    EXPECT_LE(abs(timestamp_diff_ms(&mine, &expected)), 1000);
    EXPECT_EQ(mine.reserved, 0);
    Timestamp *slot = timestamp_now(nullptr);
    ASSERT_NE(slot, nullptr);
    // With a null argument the result goes to one slot that keeps its address, so a later call
    // overwrites the earlier stamp.
    EXPECT_EQ(timestamp_now(nullptr), slot);
}

TEST(Timestamp, ArithmeticNormalisesAndSaturates)
{
    Timestamp t = make(10, 700);
    // 700 + 1500 = 2200 ms, which carries 2 into the seconds and leaves 200.
    timestamp_add_ms(&t, 1500);
    EXPECT_EQ(t.seconds, 12);
    EXPECT_EQ(t.milliseconds, 200);

    t = make(10, 100);
    timestamp_add_ms(&t, -300); /* borrows from the seconds */
    EXPECT_EQ(t.seconds, 9);
    EXPECT_EQ(t.milliseconds, 800);
    t = make(10, 0);
    timestamp_add_ms(&t, -10000);
    EXPECT_EQ(t.seconds, 0);
    EXPECT_EQ(t.milliseconds, 0);

    Timestamp a = make(100, 5), b = make(99, 995);
    EXPECT_EQ(timestamp_diff_ms(&a, &b), 10);
    EXPECT_EQ(timestamp_diff_ms(&b, &a), -10);
    Timestamp late = make(INT32_MAX, 999), early = make(INT32_MIN, 0);
    // The true distance is about 2^32 seconds, far beyond an int of milliseconds, so the result
    // stops at the int limit of the matching sign.
    EXPECT_EQ(timestamp_diff_ms(&late, &early), INT_MAX);
    EXPECT_EQ(timestamp_diff_ms(&early, &late), INT_MIN);

    /* Comparison must not overflow for stamps late apart. */
    EXPECT_GT(timestamp_compare(&late, &early), 0);
    EXPECT_LT(timestamp_compare(&early, &late), 0);
    EXPECT_GT(timestamp_compare(&a, &b), 0);
    Timestamp a2 = make(100, 5);
    EXPECT_EQ(timestamp_compare(&a, &a2), 0);
    Timestamp a3 = make(100, 6);
    EXPECT_LT(timestamp_compare(&a, &a3), 0);
}

// Short intervals use a grid that restarts at midnight. With 7000 ms, 23:59:54 is second 86394 =
// 12342 * 7, so the next point is 00:00:01; from there the new day's grid gives 00:00:07. A stamp
// already on the grid moves to the next point. The cases of a minute or more add the interval and
// cut to the whole minute: 10:00:40.5 plus 90 s is 10:02:10.5, hence 10:02:00.
TEST(Timestamp, NextIntervalFollowsTheGridFromLocalMidnight)
{
    struct { Timestamp t; int interval; Timestamp want; } cases[] = {
        {at(2026, 5, 4, 10, 0, 2, 300), 5000, at(2026, 5, 4, 10, 0, 5, 0)},
        {at(2026, 5, 4, 10, 0, 5, 0), 5000, at(2026, 5, 4, 10, 0, 10, 0)},
        {at(2026, 5, 4, 23, 59, 54, 0), 7000, at(2026, 5, 5, 0, 0, 1, 0)},
        {at(2026, 5, 5, 0, 0, 1, 0), 7000, at(2026, 5, 5, 0, 0, 7, 0)},
        {at(2026, 5, 4, 10, 0, 40, 500), 90000, at(2026, 5, 4, 10, 2, 0, 0)},
        {at(2026, 5, 4, 10, 0, 40, 500), 60000, at(2026, 5, 4, 10, 1, 0, 0)},
        /* 20 days: needs 64-bit intermediates */
        {at(2026, 5, 4, 10, 0, 40, 500), 20 * 86400 * 1000, at(2026, 5, 24, 10, 0, 0, 0)},
    };
    for (auto &c : cases) {
        const Timestamp *r = timestamp_next_interval(&c.t, c.interval);
        EXPECT_EQ(r->seconds, c.want.seconds) << "interval " << c.interval;
        EXPECT_EQ(r->milliseconds, c.want.milliseconds) << "interval " << c.interval;
        EXPECT_EQ(r->reserved, 0);
    }
    Timestamp t = at(2026, 5, 4, 10, 0, 2, 300);
    // A zero interval returns the caller's own pointer, not the shared slot.
    EXPECT_EQ(timestamp_next_interval(&t, 0), &t);
    /* A result shares one slot with the next call. */
    const Timestamp *first = timestamp_next_interval(&t, 1000);
    EXPECT_EQ(timestamp_next_interval(&t, 2000), first);
}

// As an int the rate becomes INT_MIN. It has to count as INT_MAX milliseconds, nearly 25 days
// ahead, because a negative step would put the next scan in the past.
TEST(Timestamp, ScanRateOfTwoToThe31IsClamped)
{
    Timestamp t = at(2026, 5, 4, 10, 0, 40, 500);
    const uint32_t huge = 0x80000000u;
    const Timestamp *r = timestamp_next_interval(&t, (int)huge);
    Timestamp want = t;
    timestamp_add_ms(&want, INT_MAX);
    want.seconds -= want.seconds % 60; /* cut to a whole minute */
    want.milliseconds = 0;
    EXPECT_EQ(r->seconds, want.seconds);
    EXPECT_GT(timestamp_compare(r, &t), 0);
}

// The grid starts at the base, not at midnight: 1003.000 lies 2.75 s after 1000.250, so the first
// full period ends at 1010.250. In the last case 40 days have passed, which is 3456000000 ms and
// no longer fits in 32 bits; five whole weeks fit, so the sixth ends on day 42.
TEST(Timestamp, NextPeriodCountsFromItsBase)
{
    Timestamp base = make(1000, 250);
    struct { Timestamp t; int interval; Timestamp want; } cases[] = {
        {make(1000, 250), 10000, make(1010, 250)},   /* t on the grid: t + I */
        {make(1003, 0), 10000, make(1010, 250)},
        {make(1010, 250), 10000, make(1020, 250)},
        {make(500, 0), 10000, make(510, 0)},         /* before the base: t + I */
        {make(1000 + 40 * 86400, 250), 7 * 86400 * 1000, make(1000 + 42 * 86400, 250)},
    };
    for (auto &c : cases) {
        const Timestamp *r = timestamp_next_period(&c.t, &base, c.interval);
        EXPECT_EQ(r->seconds, c.want.seconds);
        EXPECT_EQ(r->milliseconds, c.want.milliseconds);
    }
    Timestamp t = make(5, 5);
    EXPECT_EQ(timestamp_next_period(&t, &base, 0), &t);
}

TEST(Timestamp, PreciseForm)
{
    SecondsMicros in{77, 123456};
    PreciseTimestamp p;
    precise_from_seconds_us(&in, &p);
    EXPECT_EQ(p.seconds, 77);
    EXPECT_EQ(p.milliseconds, 123);
    EXPECT_EQ(p.microseconds, 456);
    PreciseTimestamp q{75, 999, 999};
    // The seconds differ by 2 while the fraction goes backwards, so the result is 1123457 and
    // needs the borrow.
    EXPECT_EQ(precise_diff_us(&p, &q), 2123456LL - 999999LL);
    PreciseTimestamp late{INT32_MAX, 0, 0}, early{INT32_MIN, 0, 0};
    EXPECT_EQ(precise_diff_us(&late, &early), ((int64_t)INT32_MAX - INT32_MIN) * 1000000);
}

TEST(Timestamp, TimeZoneComesFromTheSystemNotAnInheritedTz)
{
    /* A TZ value left in the environment would override the system's zone. */
    _putenv("TZ=XYZ-7");
    _tzset();
    // Proves that the inherited zone took effect, since otherwise the checks below could pass
    // without any reset. _timezone counts seconds west of UTC, so a zone seven hours east is
    // negative.
    ASSERT_EQ(_timezone, -7 * 3600);
    time_zone_from_system();
    EXPECT_EQ(getenv("TZ"), nullptr);
    TIME_ZONE_INFORMATION tzi;
    DWORD r = GetTimeZoneInformation(&tzi);
    ASSERT_NE(r, TIME_ZONE_ID_INVALID);
    // Bias is in minutes with the same sign as _timezone, hence the factor of 60.
    EXPECT_EQ(_timezone, (long)tzi.Bias * 60);
}
