/* cryva_ex as its callers meet it: loaded by file name, entries looked up by
 * their plain names. */
#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>
#include <string>

#include "cryva_ex.h"
#include "device_config.h"
#include "test_support.h"

namespace {

struct ExLibrary {
    HMODULE module = nullptr;
    ExLibrary() { module = LoadLibraryA(test_bin_path("cryva_ex.dll").c_str()); }
    ~ExLibrary()
    {
        if (module)
            FreeLibrary(module);
    }
    void *entry(const char *name) const { return module ? (void *)GetProcAddress(module, name) : nullptr; }
};

DeviceRecord device_with(uint8_t communication, const char *com_port, uint8_t board, uint8_t address,
                         const char *ethernet)
{
    DeviceRecord record;
    memset(&record, 0, sizeof record);
    DeviceConfig config;
    memset(&config, 0, sizeof config);
    config.connection.communication = communication;
    memcpy(config.connection.com_port, com_port, strnlen(com_port, COM_PORT_SIZE));
    config.connection.gpib_board = board;
    config.connection.gpib_address = address;
    memcpy(config.connection.ethernet_address, ethernet, strnlen(ethernet, ETHERNET_ADDRESS_SIZE));
    memcpy(record.device_config, &config, sizeof config);
    return record;
}

} // namespace

TEST(CryvaEx, PortTextByCommunication)
{
    ExLibrary ex;
    ASSERT_NE(ex.module, nullptr) << GetLastError();
    auto port = reinterpret_cast<ExGetConfigPortFn>(ex.entry("Ex_Get_Config_Port"));
    ASSERT_NE(port, nullptr);

    const char *thirty_three = "instrument-350.cryostat.lab.examp"; /* fills the field, no NUL */
    struct Case {
        uint8_t communication;
        const char *com_port;
        uint8_t board, address;
        const char *ethernet;
        int max_len;
        std::string expected;
    } cases[] = {
        {COMM_GPIB, "", 0, 12, "", 20, "GPIB BOARD 0 ADDR 12"},  /* exactly 20: fills the buffer */
        {COMM_GPIB, "", 1, 5, "", 20, "GPIB BOARD 1 ADDR 5"},
        {COMM_GPIB, "", 255, 255, "", 20, "GPIB BOARD 255 ADDR "}, /* cut at maxLen */
        {COMM_RS232, "COM12", 0, 0, "", 20, "COM12"},
        {COMM_RS232, "COM123", 0, 0, "", 20, "COM123"},  /* 6 characters, no NUL in the field */
        {COMM_ETHERNET, "", 0, 0, "127.0.0.5", 20, "127.0.0.5"},
        {COMM_ETHERNET, "", 0, 0, thirty_three, 40, thirty_three},
        {COMM_ETHERNET, "", 0, 0, thirty_three, 20, std::string(thirty_three, 20)},
        {7, "COM1", 0, 12, "host", 20, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        DeviceRecord record = device_with(c.communication, c.com_port, c.board, c.address, c.ethernet);
        /* The set-up's buffer holds maxLen + 1 bytes; the entry fills in front of the last. */
        char out[64];
        memset(out, '#', sizeof out);
        out[c.max_len] = '\0';
        port(&record, c.max_len, out);
        EXPECT_EQ(std::string(out), c.expected);
        EXPECT_EQ(out[c.max_len], '\0');
        EXPECT_EQ(out[c.max_len + 1], '#');
    }
    /* A GPIB record directly after a Com Port of 6 characters: the text stops at the field. */
    DeviceRecord record = device_with(COMM_RS232, "COM123", 9, 9, "");
    char out[21] = {};
    port(&record, 20, out);
    EXPECT_STREQ(out, "COM123");
}

TEST(CryvaEx, BothUndecorateNamesAreTheOneEmptyEntry)
{
    ExLibrary ex;
    ASSERT_NE(ex.module, nullptr) << GetLastError();
    void *hw = ex.entry("Ex_Undecorate_Channel_Hw");
    void *extra = ex.entry("Ex_Undecorate_Config_Extra");
    ASSERT_NE(hw, nullptr);
    EXPECT_EQ(hw, extra);
    /* No decorated names are exported in their place. */
    EXPECT_EQ(ex.entry("_Ex_Get_Config_Port"), nullptr);

    unsigned char view[16];
    memset(view, 0x5A, sizeof view);
    DecoratedBuffer buffer = {sizeof view, view, 0};
    reinterpret_cast<ExUndecorateChannelHwFn>(hw)(0, 3, &buffer);
    reinterpret_cast<ExUndecorateConfigExtraFn>(extra)(view, 16, &buffer);
    EXPECT_EQ(buffer.data, (void *)view);
    EXPECT_EQ(buffer.size, 16);
    EXPECT_EQ(buffer.allocated, 0);
    for (unsigned char b : view)
        EXPECT_EQ(b, 0x5A);
}
