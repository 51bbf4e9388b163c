/* plant_sched: the supervisory server's scan scheduling, as the plant stands in
 * for it. For every scheduled device record of "qd_device" whose running flag is
 * set and whose driver process id is known, a thread of the plant sends the scan
 * code 300 to that process on the record's ScanRate grid.
 *
 * The grid starts at the record's next scan time, which the driver sets at the end
 * of its device initialisation and of every operation. A plain scan moves neither
 * that time nor the busy flag, so the scheduler advances a copy of its own on the
 * same grid (plant_sched_next_grid, the plant's own computation) after each due
 * point and takes the record's time again whenever the driver moves it.
 *
 * No request goes out while the busy flag is set (checked and sent under the
 * device section's lock, which guards that flag), and at most one is outstanding
 * per device. A request counts as answered only from what the driver writes: the
 * scheduler holds waiter slot 10 of the data section of the device's last group
 * in scan order (its lowest channel kind), whose pending count the driver's
 * publish raises by one each time it notifies the section (a repeated scan
 * duration could not show that), and that group's header error code tells a
 * published scan (0) from channels marked invalid by a failure. A grid point that
 * passes while a request is outstanding or the device busy is skipped: a slow or
 * failing device is never sent a pile of requests.
 *
 * The scheduler writes only its own waiter slot and the lock's holder fields, as
 * any process of the installation does; never the driver's fields. Called from
 * one thread (plant.exe's command thread, the demo's or the bench's main thread);
 * the polling thread is the module's own. Functions return 0 or -1 with errno and
 * plant_error() set. */
#ifndef PLANT_SCHED_H
#define PLANT_SCHED_H

#include <windows.h>
#include <stdint.h>

#include <vector>

/* Every record of "qd_device". */
const int PLANT_SCHED_ALL = -1;
/* The waiter slot the scheduler holds on each watched data section. */
const int PLANT_SCHED_SLOT = 10;

struct PlantSchedStats {
    int on;                     /* scheduled */
    uint32_t requested;         /* scan codes sent */
    uint32_t published;         /* of them answered by a published scan */
    uint32_t failed;            /* answered by channels marked invalid: the scan failed */
    uint32_t skipped;           /* grid points passed while outstanding or busy */
    int outstanding;            /* a request awaits its answer */
    int64_t last_published_ms;  /* local time of the last published answer; 0: none yet */
    int64_t now_ms;             /* the scheduler's clock when the figures were taken */
};

/* One request: times in local milliseconds since 1970, counted as the driver
 * counts its time stamps (the local calendar date and clock as if they were UTC). */
struct PlantSchedRequest {
    int64_t due_ms;       /* the grid point it was sent for */
    int64_t sent_ms;
    int64_t answered_ms;  /* 0 while outstanding */
    double latency_ms;    /* code sent to answer seen, from the performance counter */
    int published;        /* 1: a published scan answered it; 0: a failure */
};

/* Schedules record index record of "qd_device" (PLANT_SCHED_ALL: every record).
 * Refused when the record has no channel group whose data section opens, or when
 * another process holds the waiter slot; a refused "all" schedules none. A record
 * scheduled already stays as it is; figures are kept across a stop and a start. */
int plant_sched_start(int record);
/* Ends the scheduling of a record (or all), gives its waiter slot back and keeps
 * its figures; the thread ends with the last one. Never fails on a record that
 * was not scheduled. */
int plant_sched_stop(int record);
/* Stops every record and forgets the device section, the watched groups and the
 * figures: before plant_release_sections, so that a later installation of the
 * same process is scheduled afresh. */
void plant_sched_reset(void);
/* Record index of the first record with this device number, -1 (errno ENOENT). */
int plant_sched_find(uint16_t number);
int plant_sched_stats(int record, PlantSchedStats *stats);
/* The latest requests of the record (at most PLANT_SCHED_HISTORY), oldest first. */
const size_t PLANT_SCHED_HISTORY = 512;
int plant_sched_requests(int record, std::vector<PlantSchedRequest> &requests);
/* How often the thread looks at the records (default 5 ms; 1..1000). */
void plant_sched_poll(DWORD ms);

/* The next scan time after t (local ms) on the grid of interval ms counted from
 * local midnight, as the driver computes it: the first multiple of the interval
 * after t; an interval above one minute gives t + interval cut to a whole minute;
 * an interval of 0 gives t itself. */
int64_t plant_sched_next_grid(int64_t t_ms, uint32_t interval_ms);
/* The local clock in that count. */
int64_t plant_sched_now_ms(void);

#endif
