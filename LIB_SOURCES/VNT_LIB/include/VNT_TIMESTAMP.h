/* VNT_TIMESTAMP: the 8-byte local wall-clock time stamps stored in shared sections and
 * files, their arithmetic, the scan and save grids, and the C runtime's time zone.
 *
 * A Timestamp counts local calendar time as if it were UTC: no zone conversion is
 * ever applied. timestamp_next_interval and timestamp_next_period return one shared
 * static result that the next call of either overwrites; timestamp_now(NULL) has a
 * second shared slot. */
#ifndef VNT_TIMESTAMP_H
#define VNT_TIMESTAMP_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct Timestamp {
    int32_t seconds;      /* since 1970-01-01 00:00:00 local time */
    int16_t milliseconds; /* 0..999 */
    int16_t reserved;     /* 0 in every Timestamp made here */
} Timestamp;

/* The same 8 bytes with microseconds in the last field. */
typedef struct PreciseTimestamp {
    int32_t seconds;
    int16_t milliseconds;
    int16_t microseconds; /* 0..999 */
} PreciseTimestamp;

typedef struct SecondsMicros {
    int32_t seconds;
    int32_t microseconds;
} SecondsMicros;
#pragma pack(pop)

void timestamp_from_systemtime(const SYSTEMTIME *local, Timestamp *out);
int days_in_month(uint16_t year, uint16_t month);
Timestamp *timestamp_now(Timestamp *out);
int timestamp_diff_ms(const Timestamp *a, const Timestamp *b);
void timestamp_add_ms(Timestamp *t, int ms);
int timestamp_compare(const Timestamp *a, const Timestamp *b);
const Timestamp *timestamp_next_interval(const Timestamp *t, int interval_ms);
const Timestamp *timestamp_next_period(const Timestamp *t, const Timestamp *base, int interval_ms);
int64_t precise_diff_us(const PreciseTimestamp *a, const PreciseTimestamp *b);
void precise_from_seconds_us(const SecondsMicros *in, PreciseTimestamp *out);
void time_zone_from_system(void);

#ifdef __cplusplus
}

static_assert(sizeof(Timestamp) == 8, "Timestamp is 8 bytes");
static_assert(offsetof(Timestamp, milliseconds) == 4 && offsetof(Timestamp, reserved) == 6, "Timestamp fields");
static_assert(sizeof(PreciseTimestamp) == 8 && offsetof(PreciseTimestamp, microseconds) == 6, "precise form");
#endif

#endif
