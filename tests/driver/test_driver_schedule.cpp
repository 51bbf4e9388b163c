/* The server's scan scheduling (the plant's "schedule" command) against the real
 * cryva_sc.exe: the requests follow the device's ScanRate grid from the time the
 * driver wrote after its initialisation, every one is answered by a published
 * scan, a slow device and a failing (busy) one get one request at a time and none
 * while busy, and a device that recovers is scanned on its grid again. Every
 * figure comes from the plant's own record of its requests ("scan_requests") and
 * from what the driver and the simulator show. */
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "driver_rig.h"
#include "instrument_bench.h"

using rig::DriverRig;

namespace {

constexpr int AI = 0;
constexpr int64_t DAY_MS = 86400000;

struct Scans {
    int on = 0;
    long requested = 0, published = 0, failed = 0, skipped = 0, outstanding = 0, age = 0;
};

struct Request {
    int64_t due = 0, sent = 0, answered = 0;
    int published = 0;
};

Scans scans(DriverRig &r)
{
    Scans s;
    std::istringstream in(r.plant.command("scans 1"));
    in >> s.on >> s.requested >> s.published >> s.failed >> s.skipped >> s.outstanding >> s.age;
    return s;
}

std::vector<Request> requests(DriverRig &r)
{
    std::istringstream in(r.plant.command("scan_requests 1"));
    size_t n = 0;
    in >> n;
    std::vector<Request> list;
    std::string word;
    while (in >> word) {
        Request q;
        long long due, sent, answered;
        if (sscanf(word.c_str(), "%lld,%lld,%lld,%d", &due, &sent, &answered, &q.published) == 4) {
            q.due = due;
            q.sent = sent;
            q.answered = answered;
            list.push_back(q);
        }
    }
    EXPECT_EQ(n, list.size());
    return list;
}

/* The record's next scan time (i32 seconds, i16 milliseconds) in milliseconds. */
int64_t next_scan(DriverRig &r)
{
    std::vector<uint8_t> b = r.plant.read("qd_device", rig::DEVICE_FIRST + rig::DEV_NEXT_SCAN, 6);
    int32_t seconds = (int32_t)(b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24);
    int16_t ms = (int16_t)(b[4] | b[5] << 8);
    return (int64_t)seconds * 1000 + ms;
}

std::string show(const std::vector<Request> &list)
{
    std::string t;
    for (const Request &q : list)
        t += "\n  due " + std::to_string(q.due % DAY_MS) + " sent " + std::to_string(q.sent % DAY_MS) + " answered " +
             std::to_string(q.answered ? q.answered % DAY_MS : 0) + (q.published ? " published" : " failed");
    return t;
}

/* Every request on the grid of rate from local midnight, never before its due
 * point, each grid point at most once. */
void expect_on_grid(const std::vector<Request> &list, uint32_t rate)
{
    for (size_t i = 0; i < list.size(); i++) {
        EXPECT_EQ(0, list[i].due % DAY_MS % rate) << "request " << i << show(list);
        EXPECT_GE(list[i].sent, list[i].due) << "request " << i << show(list);
        if (i > 0) {
            EXPECT_GT(list[i].due, list[i - 1].due) << "request " << i << show(list);
        }
    }
}

long scan_frames(rig::Instrument &s)
{
    std::vector<std::string> log = s.sim.log();
    return (long)std::count(log.begin(), log.end(), std::string("MODE 2\r\n"));
}

/* A device of one input at a rate, its driver serving and ready. */
struct Served {
    explicit Served(uint32_t scan_rate) : rate(scan_rate), r(s.address, {{AI}}, scan_rate)
    {
        ready = r.serve(AI, {ai_channel("A")});
    }
    /* Schedules it and waits until n of its requests were published. */
    bool scheduled(long n, DWORD timeout_ms = 60000)
    {
        r.plant.command("schedule 1");
        return DriverRig::until([&] { return scans(r).published >= n; }, timeout_ms);
    }
    uint32_t rate;
    rig::Instrument s;
    DriverRig r;
    bool ready = false;
};

} // namespace

class DriverSchedule : public ::testing::TestWithParam<uint32_t> {};

/* At each rate the first request goes out at the next scan time the driver wrote,
 * the rest on the same grid, and each is answered by a scan the driver published
 * (the simulator saw one scan frame per request). */
TEST_P(DriverSchedule, RequestsFollowTheGridAndEachIsPublished)
{
    Served d(GetParam());
    rig::Instrument &s = d.s;
    DriverRig &r = d.r;
    ASSERT_TRUE(d.ready) << r.error_message();
    s.sim.clear_log();
    int64_t first = next_scan(r);
    ASSERT_TRUE(d.scheduled(6)) << show(requests(r));
    r.plant.command("unschedule 1");
    Scans after = scans(r);
    std::vector<Request> list = requests(r);
    long frames = scan_frames(s);

    ASSERT_FALSE(list.empty());
    EXPECT_EQ(first, list[0].due) << "the grid starts at the driver's next scan time" << show(list);
    expect_on_grid(list, d.rate);
    EXPECT_EQ(0, after.failed);
    EXPECT_EQ(0, after.on);
    for (size_t i = 0; i + 1 < list.size(); i++)
        EXPECT_TRUE(list[i].answered >= list[i].sent && list[i].published) << "request " << i << show(list);
    /* The last request may still have been under way when scheduling stopped. */
    EXPECT_GE(frames, after.published) << show(list);
    EXPECT_LE(frames, after.requested) << show(list);
    EXPECT_EQ("", r.error_message());
    EXPECT_EQ(0u, r.stop());
}

INSTANTIATE_TEST_SUITE_P(Rates, DriverSchedule, ::testing::Values(250u, 1000u));

/* Every reading takes longer than the scan interval: one request at a time, the
 * grid points in between skipped, and the driver runs exactly the scans asked
 * for, not a pile of them one after the other. */
TEST(DriverScheduleLoad, SlowDeviceGetsOneRequestAtATime)
{
    Served d(250);
    rig::Instrument &s = d.s;
    DriverRig &r = d.r;
    ASSERT_TRUE(d.ready) << r.error_message();
    s.sim.fault("delay 0 600 KRDG?");
    s.sim.clear_log();
    ASSERT_TRUE(d.scheduled(4)) << show(requests(r));
    Scans before = scans(r);
    long frames = scan_frames(s);
    Scans after = scans(r);
    r.plant.command("unschedule 1");
    std::vector<Request> list = requests(r);

    expect_on_grid(list, d.rate);
    EXPECT_EQ(0, after.failed);
    EXPECT_LE(after.requested, after.published + 1) << show(list);
    EXPECT_GT(after.skipped, 0) << "grid points passed while a request was outstanding" << show(list);
    /* Every scan the driver ran was asked for, and every answer was a scan. */
    EXPECT_GE(frames, before.published) << show(list);
    EXPECT_LE(frames, after.requested) << show(list);
    s.sim.clear_faults();
    EXPECT_EQ(0u, r.stop());
}

/* The instrument stops answering: the request under way is answered by the
 * failure (the channels marked invalid), and while the driver re-initialises
 * (busy) it is sent nothing. Once the instrument answers again the driver's new
 * next scan time starts the requests again, on the grid. */
TEST(DriverScheduleLoad, FailingDeviceGetsNothingWhileBusyAndIsScannedOnItsGridAfter)
{
    Served d(250);
    rig::Instrument &s = d.s;
    DriverRig &r = d.r;
    ASSERT_TRUE(d.ready && d.scheduled(3)) << r.error_message() << show(requests(r));

    s.sim.fault("noreply 0 KRDG?");
    ASSERT_TRUE(DriverRig::until([&] { return scans(r).failed >= 1 && r.record_u8(rig::DEV_BUSY) == 1; }, 30000))
        << show(requests(r));
    /* The re-initialisation fails in its turn, and the grid points pass unasked. */
    ASSERT_TRUE(DriverRig::until([&] { return r.error_message().rfind("CAN'T INITIALISE DEVICE", 0) == 0; }, 30000))
        << r.error_message();
    Scans failing = scans(r);
    ASSERT_TRUE(DriverRig::until([&] { return scans(r).skipped >= failing.skipped + 8; }, 30000));
    Scans busy = scans(r);
    EXPECT_EQ(failing.requested, busy.requested) << "a request while the driver was busy" << show(requests(r));
    EXPECT_EQ(1, busy.failed);
    EXPECT_EQ(0, busy.outstanding);
    EXPECT_EQ(1u, (unsigned)r.record_u8(rig::DEV_BUSY));

    s.sim.clear_faults();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();
    int64_t resumed = next_scan(r);
    ASSERT_TRUE(DriverRig::until([&] { return scans(r).published >= busy.published + 3; }, 30000))
        << show(requests(r));
    r.plant.command("unschedule 1");
    std::vector<Request> list = requests(r);

    expect_on_grid(list, d.rate);
    size_t failed_at = list.size();
    for (size_t i = 0; i < list.size(); i++)
        if (!list[i].published && list[i].answered) {
            failed_at = i;
            break;
        }
    ASSERT_LT(failed_at + 1, list.size()) << show(list);
    EXPECT_EQ(resumed, list[failed_at + 1].due) << "the first request after recovery is the driver's next scan time"
                                                << show(list);
    EXPECT_EQ("", r.error_message());
    EXPECT_EQ(0u, (r.status(AI, 0) & 0x20)) << "the channel is valid again";
    EXPECT_EQ(0u, r.stop());
}
