/* The shared and file records' layouts are checked by static_asserts in their
 * headers; including them here makes this target fail to build when one is off.
 * The run-time test checks what the asserts cannot: a record read from raw bytes. */
#include <gtest/gtest.h>

#include <string.h>

#include "device_config.h"
#include "VNT_REPORT.h"
#include "VNT_SECDIR.h"
#include "VNT_SECTION.h"
#include "VNT_TIMESTAMP.h"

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
