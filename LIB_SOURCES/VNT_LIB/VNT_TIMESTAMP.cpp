/* VNT_TIMESTAMP: local wall-clock time stamps, their arithmetic and the grids on which
 * the next scan and the next save time are placed.
 *
 * Arithmetic is done in 64 bits: a scan interval may exceed 24 days, and a difference
 * of two arbitrary stamps does not fit 32 bits; results that must be an int saturate. */
#include "VNT_TIMESTAMP.h"

#include <limits.h>
#include <stdlib.h>
#include <time.h>

static const unsigned char month_days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

static Timestamp grid_result; /* shared by next_interval and next_period */
static Timestamp now_slot;    /* timestamp_now(NULL) */

static int is_leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

/* 0 for a month outside 1..12. */
int days_in_month(uint16_t year, uint16_t month)
{
    if (month < 1 || month > 12)
        return 0;
    if (month == 2)
        return is_leap(year) ? 29 : 28;
    return month_days[month];
}

static int64_t floor_mod(int64_t a, int64_t b)
{
    int64_t r = a % b;
    return r < 0 ? r + b : r;
}

static int64_t floor_div(int64_t a, int64_t b)
{
    return (a - floor_mod(a, b)) / b;
}

/* Set seconds and milliseconds from a count of milliseconds since 1970. */
static void set_from_ms(Timestamp *t, int64_t ms)
{
    t->seconds = (int32_t)floor_div(ms, 1000);
    t->milliseconds = (int16_t)floor_mod(ms, 1000);
    t->reserved = 0;
}

static int64_t to_ms(const Timestamp *t)
{
    return (int64_t)t->seconds * 1000 + t->milliseconds;
}

void timestamp_from_systemtime(const SYSTEMTIME *local, Timestamp *out)
{
    int64_t days = 0;
    for (int y = 1970; y < local->wYear; y++)
        days += is_leap(y) ? 366 : 365;
    for (int m = 1; m < local->wMonth; m++)
        days += days_in_month(local->wYear, (uint16_t)m);
    days += local->wDay;
    out->seconds = (int32_t)(((days * 24 - 24 + local->wHour) * 60 + local->wMinute) * 60 + local->wSecond);
    out->milliseconds = (int16_t)local->wMilliseconds;
    out->reserved = 0;
}

Timestamp *timestamp_now(Timestamp *out)
{
    SYSTEMTIME local;
    GetLocalTime(&local);
    timestamp_from_systemtime(&local, &now_slot);
    if (!out)
        return &now_slot;
    *out = now_slot;
    return out;
}

int timestamp_diff_ms(const Timestamp *a, const Timestamp *b)
{
    int64_t d = to_ms(a) - to_ms(b);
    if (d > INT_MAX)
        return INT_MAX;
    if (d < INT_MIN)
        return INT_MIN;
    return (int)d;
}

void timestamp_add_ms(Timestamp *t, int ms)
{
    set_from_ms(t, to_ms(t) + ms);
}

int timestamp_compare(const Timestamp *a, const Timestamp *b)
{
    if (a->seconds != b->seconds)
        return a->seconds < b->seconds ? -1 : 1;
    if (a->milliseconds != b->milliseconds)
        return a->milliseconds < b->milliseconds ? -1 : 1;
    return 0;
}

/* Callers hand over the configuration's unsigned scan rate; one of 2^31 ms or more
 * arrives negative and is taken as the largest interval. */
static int64_t clamp_interval(int interval_ms)
{
    return interval_ms < 0 ? INT_MAX : interval_ms;
}

const Timestamp *timestamp_next_interval(const Timestamp *t, int interval_ms)
{
    if (interval_ms == 0)
        return t;
    int64_t interval = clamp_interval(interval_ms);
    int64_t second_of_day = floor_mod(t->seconds, 86400);
    int64_t m = second_of_day * 1000 + t->milliseconds + interval;
    int64_t step = interval < 60000 ? interval : 60000;
    m -= m % step; /* the grid counts from local midnight */
    set_from_ms(&grid_result, ((int64_t)t->seconds - second_of_day) * 1000 + m);
    return &grid_result;
}

const Timestamp *timestamp_next_period(const Timestamp *t, const Timestamp *base, int interval_ms)
{
    if (interval_ms == 0)
        return t;
    int64_t interval = clamp_interval(interval_ms);
    int64_t elapsed = to_ms(t) - to_ms(base);
    if (elapsed < 0)
        elapsed = 0;
    set_from_ms(&grid_result, to_ms(t) + interval - elapsed % interval);
    return &grid_result;
}

int64_t precise_diff_us(const PreciseTimestamp *a, const PreciseTimestamp *b)
{
    return ((int64_t)a->seconds - b->seconds) * 1000000 + ((int64_t)a->milliseconds - b->milliseconds) * 1000 +
           ((int64_t)a->microseconds - b->microseconds);
}

void precise_from_seconds_us(const SecondsMicros *in, PreciseTimestamp *out)
{
    out->seconds = in->seconds;
    out->milliseconds = (int16_t)(in->microseconds / 1000);
    out->microseconds = (int16_t)(in->microseconds % 1000);
}

/* A TZ string built from the system's zone makes the C runtime apply US daylight
 * rules to every zone. Without TZ the runtime takes the system's own zone, rules
 * included, which is what is wanted: remove any inherited TZ and re-read. */
void time_zone_from_system(void)
{
    _putenv("TZ=");
    _tzset();
}
