/* The shared and file records' layouts are checked by static_asserts in their
 * headers; including them here makes this target fail to build when one is off.
 * The run-time test checks what the asserts cannot: a record read from raw bytes. */
#include <gtest/gtest.h>

#include <string.h>

#include "dev_handlers.h"
#include "device_config.h"
#include "VNT_MESSAGE.h"
#include "VNT_REPORT.h"
#include "VNT_SECDIR.h"
#include "VNT_SECTION.h"
#include "VNT_STATUS.h"
#include "VNT_TIMESTAMP.h"

/* The driver and the library name the bits of one status word each on their own
 * side; they must be the same bits. */
static_assert(ST_CHANGE == CHST_CHANGE && ST_ALARM_EFFECT == CHST_ALARM_EFFECT && ST_ALARM_HIGH == CHST_ALARM_HIGH,
              "status bits 0x1-0x4");
static_assert(ST_EVENT == CHST_EVENT && ST_EVENT_HIGH == CHST_EVENT_HIGH && ST_INVALID == CHST_INVALID,
              "status bits 0x8-0x20");
static_assert(ST_ALARM_NODELAY == CHST_ALARM_NODELAY && ST_ANALOGUE == CHST_ANALOGUE, "status bits 0x40-0x80");
static_assert(ST_WARNING_HIGH == CHST_WARNING_HIGH && ST_WARNING == CHST_WARNING && ST_ALARM == CHST_ALARM,
              "status bits 0x200-0x800");

TEST(Records, DeviceConfigInsideADeviceRecordReadsItsFieldsAtTheirOffsets)
{
    unsigned char raw[788] = {};
    const int base = 60; /* the DeviceConfig within a DeviceRecord */
    raw[base + 0] = 0xE8; raw[base + 1] = 0x03;            /* ScanRate 1000 */
    raw[base + 4] = 0x5E; raw[base + 5] = 0x01;            /* Model 350 */
    raw[base + 6] = 2;                                      /* Ethernet */
    memcpy(raw + base + 7, "COM12X", 6);                    /* no NUL within the field */
    raw[base + 13] = 1; raw[base + 14] = 12;
    raw[base + 16] = 0x00; raw[base + 17] = 0xE1;           /* 57600 */
    raw[base + 20] = 2; raw[base + 21] = 3;
    strcpy((char *)raw + base + 22, "127.0.0.5");
    raw[780] = 0x34; raw[781] = 0x12;

    DeviceRecord rec;
    memcpy(&rec, raw, sizeof rec);
    DeviceConfig cfg;
    memcpy(&cfg, rec.device_config, sizeof cfg);
    EXPECT_EQ(cfg.scan_rate, 1000u);
    EXPECT_EQ(cfg.connection.model, MODEL_350);
    EXPECT_EQ(cfg.connection.communication, COMM_ETHERNET);
    EXPECT_EQ(std::string(cfg.connection.com_port, COM_PORT_SIZE), "COM12X");
    EXPECT_EQ(cfg.connection.gpib_board, 1);
    EXPECT_EQ(cfg.connection.gpib_address, 12);
    EXPECT_EQ(cfg.connection.baud_rate, 57600u);
    EXPECT_EQ(cfg.connection.parity, PARITY_7_ODD);
    EXPECT_EQ(cfg.connection.excitation_frequency, 3);
    EXPECT_STREQ(cfg.connection.ethernet_address, "127.0.0.5");
    EXPECT_EQ(rec.driver_pid, 0x1234);
}
