/* The device settings dialog: its windowless rules (defaults, the port field, the
 * serial-port list from the registry) and the real dialog driven through its controls
 * from the test host harness.
 *
 * The serial-port list reads HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM. The
 * cases give it a machine hive of their own: HKEY_LOCAL_MACHINE of this process
 * (and so of the library it loads) is pointed at a scratch key, whose SERIALCOMM
 * holds just the values a case wants, and the real device map stays untouched. */
#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "advance_settings.h"
#include "test_support.h"

namespace {

/* HKEY_LOCAL_MACHINE of this process is a fresh volatile key while the object lives.
 * It carries the machine's computer name, which the system reads from that hive. */
class ScratchMachine {
public:
    ScratchMachine()
    {
        char own[MAX_COMPUTERNAME_LENGTH + 1] = "";
        DWORD own_size = sizeof own;
        EXPECT_TRUE(GetComputerNameA(own, &own_size));
        path_ = "Software\\CryvaCfdevMachine" + std::to_string(GetCurrentProcessId());
        DWORD disposition = 0;
        LONG r = RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, NULL, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                 NULL, &root_, &disposition);
        EXPECT_EQ(r, ERROR_SUCCESS);
        HKEY name_key;
        r = RegCreateKeyExA(root_, "System\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName", 0, NULL,
                            REG_OPTION_VOLATILE, KEY_ALL_ACCESS, NULL, &name_key, NULL);
        EXPECT_EQ(r, ERROR_SUCCESS);
        if (r == ERROR_SUCCESS) {
            RegSetValueExA(name_key, "ComputerName", 0, REG_SZ, (const BYTE *)own, own_size + 1);
            RegCloseKey(name_key);
        }
        r = RegOverridePredefKey(HKEY_LOCAL_MACHINE, root_);
        EXPECT_EQ(r, ERROR_SUCCESS);
    }
    ~ScratchMachine()
    {
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, NULL);
        RegDeleteTreeA(root_, NULL);
        RegCloseKey(root_);
        RegDeleteKeyA(HKEY_CURRENT_USER, path_.c_str());
    }
    ScratchMachine(const ScratchMachine &) = delete;
    ScratchMachine &operator=(const ScratchMachine &) = delete;

    /* Creates the device map key with these values, in this order. */
    struct Value {
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    void serial_ports(const std::vector<Value> &values)
    {
        HKEY key;
        LONG r = RegCreateKeyExA(root_, SERIALCOMM, 0, NULL, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, NULL, &key, NULL);
        ASSERT_EQ(r, ERROR_SUCCESS);
        for (const Value &v : values)
            EXPECT_EQ(RegSetValueExA(key, v.name.c_str(), 0, v.type, v.data.data(), (DWORD)v.data.size()),
                      ERROR_SUCCESS)
                << v.name;
        RegCloseKey(key);
    }
    bool serial_key_exists()
    {
        HKEY key;
        if (RegOpenKeyExA(root_, SERIALCOMM, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    static constexpr const char *SERIALCOMM = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

private:
    std::string path_;
    HKEY root_ = NULL;
};

ScratchMachine::Value sz(const std::string &name, const std::string &text)
{
    std::vector<BYTE> data(text.begin(), text.end());
    data.push_back(0);
    return {name, REG_SZ, data};
}

std::vector<std::string> enumerate(const char *computer, int *result)
{
    std::vector<std::string> ports;
    *result = serial_ports_enumerate(
        computer, [](void *context, const char *port) { ((std::vector<std::string> *)context)->push_back(port); },
        &ports);
    return ports;
}

std::string local_computer_name()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD size = sizeof name;
    EXPECT_TRUE(GetComputerNameA(name, &size));
    return name;
}

/* ---- defaults filled into a device's settings ---- */

TEST(AdvanceDefaults, FillsOnlyWhatIsMissingInOrder)
{
    struct Case {
        const char *what;
        AdvanceSettings before;
        AdvanceSettings after;
        int changed;
    };
    AdvanceSettings empty;
    memset(&empty, 0, sizeof empty);
    AdvanceSettings filled = empty;
    filled.connection.gpib_address = 12;
    memcpy(filled.connection.com_port, "COM4\0", 5);
    filled.connection.baud_rate = 9600;
    filled.connection.parity = 2;
    filled.connection.model = 340;
    filled.connection.excitation_frequency = 1;

    AdvanceSettings set = empty; /* every field set: nothing to fill */
    set.connection.model = 370;
    set.connection.communication = 1;
    memcpy(set.connection.com_port, "COM2\0", 5);
    set.connection.gpib_board = 3;
    set.connection.gpib_address = 5;
    set.connection.baud_rate = 1200;
    set.connection.parity = 1;
    set.connection.excitation_frequency = 3;
    set.reserved55 = 0x5A;

    AdvanceSettings only_speed = set; /* speed missing: parity goes with it */
    only_speed.connection.baud_rate = 0;
    AdvanceSettings only_speed_after = set;
    only_speed_after.connection.baud_rate = 9600;
    only_speed_after.connection.parity = 2;

    AdvanceSettings only_port = set; /* only the first byte tells an empty port */
    memcpy(only_port.connection.com_port, "\0OM9", 4);
    AdvanceSettings only_port_after = set;
    memcpy(only_port_after.connection.com_port, "COM4\0", 5);
    only_port_after.connection.com_port[5] = set.connection.com_port[5];

    const Case cases[] = {
        {"all zero", empty, filled, 1},
        {"all set", set, set, 0},
        {"speed missing", only_speed, only_speed_after, 1},
        {"port missing", only_port, only_port_after, 1},
    };
    for (const Case &c : cases) {
        AdvanceSettings s = c.before;
        int changed = 0;
        advance_fill_defaults(&s, 4, &changed);
        EXPECT_EQ(memcmp(&s, &c.after, sizeof s), 0) << c.what;
        EXPECT_EQ(changed, c.changed) << c.what;
    }
    /* The flag is only ever raised. */
    AdvanceSettings s = set;
    int changed = 1;
    advance_fill_defaults(&s, 4, &changed);
    EXPECT_EQ(changed, 1);
}

/* The default port is cut to the 6-byte field: nothing runs over into the GPIB
 * board and address bytes that follow it. */
TEST(AdvanceDefaults, DefaultPortStaysInsideItsField)
{
    struct Case {
        unsigned port;
        const char *field; /* 6 bytes */
    };
    const Case cases[] = {
        {1, "COM1\0\x77"}, {42, "COM42\0"}, {999, "COM999"}, {1000, "COM100"}, {65535, "COM655"},
    };
    for (const Case &c : cases) {
        AdvanceSettings s;
        memset(&s, 0, sizeof s);
        s.connection.com_port[5] = 0x77; /* after the NUL: kept */
        s.connection.gpib_board = 7;
        s.connection.gpib_address = 0; /* filled with 12 before the port */
        int changed = 0;
        advance_fill_defaults(&s, c.port, &changed);
        EXPECT_EQ(memcmp(s.connection.com_port, c.field, COM_PORT_SIZE), 0) << c.port;
        EXPECT_EQ(s.connection.gpib_board, 7) << c.port;
        EXPECT_EQ(s.connection.gpib_address, 12) << c.port;
    }
}

/* ---- which registry values are serial ports ---- */

TEST(AdvancePorts, ValueRule)
{
    struct Case {
        const char *what;
        DWORD type;
        const char *data; /* 10 bytes of buffer */
        DWORD length;
        const char *port; /* NULL: not listed */
    };
    const Case cases[] = {
        {"text", REG_SZ, "COM1\0ZZZZZ", 5, "COM1"},
        {"six characters", REG_SZ, "COM123\0ZZZ", 7, "COM123"},
        {"six characters, no NUL", REG_SZ, "COM123ZZZZ", 6, "COM123"},
        {"seven characters", REG_SZ, "COM1234\0ZZ", 8, NULL},
        /* Cut at its length: what the buffer held after the text is no part of it. */
        {"no NUL, old bytes after it", REG_SZ, "COM599ZZZZ", 4, "COM5"},
        {"a number", REG_DWORD, "\x01\0\0\0ZZZZZZ", 4, NULL},
        {"expandable text", REG_EXPAND_SZ, "COM1\0ZZZZZ", 5, NULL},
    };
    for (const Case &c : cases) {
        char out[COM_PORT_SIZE + 1];
        memset(out, 'X', sizeof out);
        int listed = serial_port_from_value(c.type, (const BYTE *)c.data, c.length, out);
        EXPECT_EQ(listed, c.port ? 1 : 0) << c.what;
        if (c.port && listed) {
            EXPECT_STREQ(out, c.port) << c.what;
        }
    }
}

/* Values that do not fit the enumeration's buffers are skipped and the list goes on
 * to the last value; numbers and long texts are not listed. */
TEST(AdvancePorts, ListsEveryFittingPortInRegistryOrder)
{
    ScratchMachine machine;
    std::vector<BYTE> number = {1, 0, 0, 0};
    machine.serial_ports({
        sz("\\Device\\A" + std::string(120, 'n'), "COM8"), /* name beyond 100 bytes */
        sz("\\Device\\B", "COM1234567890"),                /* data beyond 10 bytes */
        {"\\Device\\C", REG_DWORD, number},
        sz("\\Device\\D", "COM1234"),
        sz("\\Device\\E", "COM123"),
        sz("\\Device\\F", "COM3"),
    });
    int result = 0;
    std::vector<std::string> ports = enumerate("", &result);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(ports, (std::vector<std::string>{"COM123", "COM3"}));
}

/* The device map is read, never made: a machine without the key lists nothing and
 * still has no such key afterwards. */
TEST(AdvancePorts, MissingKeyIsNotCreated)
{
    ScratchMachine machine;
    int result = 0;
    std::vector<std::string> ports = enumerate(NULL, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(ports.empty());
    EXPECT_FALSE(machine.serial_key_exists());
}

/* Every name of this machine reads the local hive; another name the remote one,
 * which the test machine cannot reach. */
TEST(AdvancePorts, LocalAndRemoteComputers)
{
    ScratchMachine machine;
    machine.serial_ports({sz("\\Device\\Serial0", "COM5")});
    std::string own = local_computer_name();
    const char *local[] = {NULL, "", ".", "localhost", own.c_str()};
    for (const char *name : local) {
        int result = 0;
        std::vector<std::string> ports = enumerate(name, &result);
        EXPECT_EQ(ports, (std::vector<std::string>{"COM5"})) << (name ? name : "(null)");
    }
    int result = 0;
    std::vector<std::string> ports = enumerate("CRYVA-NO-SUCH-HOST", &result);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(ports.empty());
    /* A name too long for "\\name" is refused before any connection. */
    ports = enumerate(std::string(300, 'h').c_str(), &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, ERROR_INVALID_NAME);
}

} // namespace
