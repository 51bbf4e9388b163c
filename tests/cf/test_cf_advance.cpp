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

#include <errno.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "advance_settings.h"
#include "cf_host.h"
#include "sim_address.h"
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

/* ---- the dialog, driven through its controls ---- */

const char TITLE[] = "Advanced Device Specific Configuration";

/* The host record's bytes of the device settings (DeviceConfig at +220). */
namespace at {
constexpr size_t model = 224, communication = 226, com_port = 227, board = 233, address = 234, baud = 236,
                 parity = 240, excitation = 241, ethernet = 242, reserved = 275;
constexpr size_t first = 224, end = 276; /* what the dialog may write */
}  // namespace at

/* Control ids as the template has them. */
enum {
    PORT = 601, SPEED = 602, PARITY = 603, MODEL = 604, EXCITATION = 605,
    GPIB = 1017, RS232 = 1018, ETHERNET = 1019,
    BOARD = 1023, ADDRESS = 1024, ETHER_ADDRESS = 1039,
    COMMAND = 3, CURVE = 4, HELP = 57670,
};

/* The rows of the visibility rules, each by a letter, with their controls. */
struct VisibilityGroup {
    char letter;
    std::vector<int> ids;
};
const VisibilityGroup GROUPS[] = {
    {'X', {1034, EXCITATION}},                  /* excitation frequency */
    {'N', {ETHERNET}},                          /* the Ethernet radio button */
    {'G', {1020, 1021, BOARD, ADDRESS}},        /* GPIB board and address */
    {'P', {1022, PORT}},                        /* serial port */
    {'S', {1027, SPEED}},                       /* speed */
    {'Y', {1029, PARITY}},                      /* parity */
    {'A', {1037, ETHER_ADDRESS}},               /* Ethernet address */
};

/* The letters of the groups shown, in GROUPS order; a group shown in part is "?". */
std::string shown_groups(CfDriver &d, HWND dialog)
{
    std::string shown;
    for (const VisibilityGroup &g : GROUPS) {
        int visible = 0;
        for (int id : g.ids)
            visible += d.control(dialog, id).visible ? 1 : 0;
        if (visible == (int)g.ids.size())
            shown += g.letter;
        else if (visible)
            shown += '?';
    }
    return shown;
}

/* A message box where none belongs fails the case; it is answered so that the
 * dialog goes on. */
void expect_no_message(CfDriver &d, HWND dialog)
{
    /* A dialog that OK has already closed and destroyed is no window any more (and so
     * not enabled either): only a live dialog disabled by a box has a message. */
    if (!IsWindow(dialog) || IsWindowEnabled(dialog))
        return;
    CfMessage box = d.message_box();
    ADD_FAILURE() << "unexpected message: " << box.text;
    if (box.hwnd)
        d.answer(box);
}

/* A complete record: nothing for the construction to fill. */
void put_settings(CfHostRecords &host, int16_t model, uint8_t communication, const char *port = "COM2")
{
    uint8_t *d = host.device();
    cf_put_i16(d, at::model, model);
    cf_put_u8(d, at::communication, communication);
    memset(d + at::com_port, 0, COM_PORT_SIZE);
    memcpy(d + at::com_port, port, strnlen(port, COM_PORT_SIZE));
    cf_put_u8(d, at::board, 1);
    cf_put_u8(d, at::address, 9);
    cf_put_u32(d, at::baud, 4800);
    cf_put_u8(d, at::parity, 1);
    cf_put_u8(d, at::excitation, 2);
    cf_put_text(d, at::ethernet, "192.168.7.9", ETHERNET_ADDRESS_SIZE);
    cf_put_u8(d, at::reserved, 0xA5);
}

class AdvanceDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cf_load_library(&lib_));
        /* The record around the dialog's bytes must come out of every run as it went
         * in: a pattern makes a stray write show. */
        for (size_t i = 0; i < cfhost::kDeviceSize; i++)
            host_.device()[i] = (uint8_t)(i * 7 + 3);
        memset(host_.device_config(), 0, sizeof(DeviceConfig));
        cf_put_u32(host_.device_config(), 0, 1000); /* ScanRate: not the dialog's */
    }
    void host_application(uint16_t port, const std::string &target)
    {
        lib_.SetHostApplication(host_.application(port, target));
    }
    /* Runs the export on the host record; drive gets the open dialog. */
    void run(const std::function<void(CfDriver &, HWND)> &drive)
    {
        before_.assign(host_.device(), host_.device() + cfhost::kDeviceSize);
        cf_run([&] { lib_.ConfigAdvanDevSpecific(NULL, host_.device(), &changed_); },
               [&](CfDriver &d) {
                   HWND dialog = d.find_window(TITLE);
                   ASSERT_TRUE(dialog != NULL);
                   drive(d, dialog);
               });
        for (size_t i = 0; i < cfhost::kDeviceSize; i++) {
            if (i < at::first || i >= at::end) {
                ASSERT_EQ(host_.device()[i], before_[i]) << "byte " << i << " outside the dialog's part";
            }
        }
    }
    void close(CfDriver &d, HWND dialog, int button)
    {
        EXPECT_TRUE(d.click(dialog, button));
        EXPECT_TRUE(d.wait_gone(dialog));
    }
    std::vector<uint8_t> settings()
    {
        return std::vector<uint8_t>(host_.device() + at::first, host_.device() + at::end);
    }

    CfHostWindow window_;
    CfLibrary lib_;
    CfHostRecords host_;
    std::vector<uint8_t> before_;
    int changed_ = 0;
};

/* An empty record gets its defaults before the dialog opens; Cancel keeps them and
 * drops the edits. The default port follows the host's number, cut to its field. */
TEST_F(AdvanceDialog, DefaultsAreFilledAndStayOnCancel)
{
    struct Case {
        bool application;
        uint16_t default_port;
        const char *port; /* 6 bytes of the field */
    };
    const Case cases[] = {
        {false, 0, "COM1\0\0"}, {true, 7, "COM7\0\0"}, {true, 1000, "COM100"},
    };
    for (const Case &c : cases) {
        memset(host_.device_config() + 4, 0, 52);
        if (c.application)
            host_application(c.default_port, "");
        changed_ = 0;
        run([&](CfDriver &d, HWND dialog) {
            EXPECT_EQ(changed_, 1) << "before the dialog even opens";
            EXPECT_EQ(d.control(dialog, MODEL).text, "340");
            EXPECT_EQ(d.control(dialog, ADDRESS).text, "12");
            EXPECT_EQ(d.control(dialog, GPIB).checked, BST_CHECKED);
            EXPECT_TRUE(d.set_text(dialog, ADDRESS, "17"));
            EXPECT_TRUE(d.click(dialog, RS232));
            close(d, dialog, IDCANCEL);
        });
        const uint8_t *dev = host_.device();
        EXPECT_EQ(changed_, 1);
        EXPECT_EQ(cf_get_i16(dev, at::model), 340);
        EXPECT_EQ(cf_get_u8(dev, at::communication), 0);
        EXPECT_EQ(memcmp(dev + at::com_port, c.port, COM_PORT_SIZE), 0) << c.default_port;
        EXPECT_EQ(cf_get_u8(dev, at::board), 0);
        EXPECT_EQ(cf_get_u8(dev, at::address), 12);
        EXPECT_EQ(cf_get_u32(dev, at::baud), 9600u);
        EXPECT_EQ(cf_get_u8(dev, at::parity), 2);
        EXPECT_EQ(cf_get_u8(dev, at::excitation), 1);
    }
}

/* OK without a change stores nothing and leaves the flag alone; a change stores the
 * whole part and raises it. */
TEST_F(AdvanceDialog, OkStoresOnlyAChange)
{
    put_settings(host_, 340, COMM_GPIB);
    std::vector<uint8_t> stored = settings();
    run([&](CfDriver &d, HWND dialog) {
        /* Retyping the same value is no change. */
        EXPECT_TRUE(d.set_text(dialog, ADDRESS, "9"));
        close(d, dialog, IDOK);
    });
    EXPECT_EQ(changed_, 0);
    EXPECT_EQ(settings(), stored);

    run([&](CfDriver &d, HWND dialog) {
        EXPECT_TRUE(d.set_text(dialog, ADDRESS, "30"));
        EXPECT_TRUE(d.set_text(dialog, BOARD, "255"));
        close(d, dialog, IDOK);
    });
    EXPECT_EQ(changed_, 1);
    std::vector<uint8_t> expected = stored;
    expected[at::board - at::first] = 255;
    expected[at::address - at::first] = 30;
    EXPECT_EQ(settings(), expected);
}

/* Each control's reaction writes its field; OK stores them together. */
TEST_F(AdvanceDialog, ReactionsWriteTheirFields)
{
    ScratchMachine machine;
    machine.serial_ports({sz("\\Device\\Serial0", "COM3"), sz("\\Device\\Serial1", "COM123")});
    put_settings(host_, 370, COMM_RS232, "COM3");
    run([&](CfDriver &d, HWND dialog) {
        EXPECT_EQ(d.control(dialog, EXCITATION).text, "13.7Hz");
        EXPECT_EQ(d.control(dialog, SPEED).text, "4800 baud");
        EXPECT_TRUE(d.select(dialog, EXCITATION, 2));
        EXPECT_TRUE(d.select_text(dialog, SPEED, "300 baud"));
        /* Six characters fill the field without a NUL; the board byte after it stays. */
        EXPECT_TRUE(d.select_text(dialog, PORT, "COM123"));
        EXPECT_TRUE(d.select(dialog, MODEL, 1)); /* 340: parity appears */
        EXPECT_TRUE(d.select(dialog, PARITY, 0));
        close(d, dialog, IDOK);
    });
    const uint8_t *dev = host_.device();
    EXPECT_EQ(changed_, 1);
    EXPECT_EQ(cf_get_i16(dev, at::model), 340);
    EXPECT_EQ(cf_get_u8(dev, at::excitation), 3);
    EXPECT_EQ(cf_get_u32(dev, at::baud), 300u);
    EXPECT_EQ(memcmp(dev + at::com_port, "COM123", COM_PORT_SIZE), 0);
    EXPECT_EQ(cf_get_u8(dev, at::board), 1);
    EXPECT_EQ(cf_get_u8(dev, at::parity), 0);
    EXPECT_EQ(cf_get_u8(dev, at::reserved), 0xA5);

    /* A shorter port ends with a NUL; the byte after it keeps what it held. */
    changed_ = 0;
    run([&](CfDriver &d, HWND dialog) {
        EXPECT_EQ(d.control(dialog, PORT).text, "COM123");
        EXPECT_TRUE(d.select_text(dialog, PORT, "COM3"));
        close(d, dialog, IDOK);
    });
    EXPECT_EQ(changed_, 1);
    EXPECT_EQ(memcmp(dev + at::com_port, "COM3\0" "3", COM_PORT_SIZE), 0);

    /* The Ethernet address is cut to 32 characters and ended. */
    put_settings(host_, 350, COMM_ETHERNET);
    changed_ = 0;
    std::string long_name(40, 'h');
    run([&](CfDriver &d, HWND dialog) {
        EXPECT_EQ(d.control(dialog, ETHER_ADDRESS).text, "192.168.7.9");
        EXPECT_TRUE(d.set_text(dialog, ETHER_ADDRESS, long_name));
        close(d, dialog, IDOK);
    });
    EXPECT_EQ(changed_, 1);
    EXPECT_EQ(cf_get_text(dev, at::ethernet, 40), long_name.substr(0, 32));
}

/* Every rule of what is shown, for each model and each connection it offers, as the
 * dialog opens and as the user changes the connection. Screenshots of each state. */
TEST_F(AdvanceDialog, VisibilityPerModelAndConnection)
{
    struct Case {
        int16_t model;
        uint8_t stored; /* the connection the record holds */
        const char *opened;
        const char *gpib, *serial, *ethernet; /* after clicking each; NULL: not offered */
    };
    const Case cases[] = {
        {218, COMM_RS232, "PS", "G", "PS", NULL},
        {340, COMM_RS232, "PSY", "G", "PSY", NULL},
        {350, COMM_ETHERNET, "NA", "NG", "NP", "NA"},
        {370, COMM_RS232, "XPS", "XG", "XPS", NULL},
        {330, COMM_RS232, "PS", "G", "PS", NULL}, /* any other model */
    };
    for (const Case &c : cases) {
        put_settings(host_, c.model, c.stored);
        std::vector<uint8_t> stored = settings();
        changed_ = 0;
        std::string m = std::to_string(c.model);
        run([&](CfDriver &d, HWND dialog) {
            EXPECT_EQ(shown_groups(d, dialog), c.opened) << m;
            CfControl models = d.control(dialog, MODEL);
            EXPECT_EQ(models.text, m);
            if (c.model == 330) {
                EXPECT_EQ(models.items, (std::vector<std::string>{"218", "340", "350", "370", "330"}));
            } else {
                EXPECT_EQ(models.items, (std::vector<std::string>{"218", "340", "350", "370"}));
            }
            const struct {
                int id;
                const char *expected;
                const char *name;
            } clicks[] = {{GPIB, c.gpib, "gpib"}, {RS232, c.serial, "rs232"}, {ETHERNET, c.ethernet, "ethernet"}};
            for (const auto &k : clicks) {
                if (!k.expected) {
                    EXPECT_FALSE(d.click(dialog, k.id)) << m << " offers no " << k.name;
                    continue;
                }
                EXPECT_TRUE(d.click(dialog, k.id)) << m << " " << k.name;
                EXPECT_EQ(shown_groups(d, dialog), k.expected) << m << " " << k.name;
                d.screenshot(dialog, "advance_" + m + "_" + k.name);
            }
            close(d, dialog, IDCANCEL);
        });
        EXPECT_EQ(changed_, 0) << m;
        EXPECT_EQ(settings(), stored) << m;
    }
}

/* Leaving model 350 while Ethernet is chosen goes back to GPIB; a model change
 * applies the model rows too. */
TEST_F(AdvanceDialog, ModelChangeLeavesEthernet)
{
    put_settings(host_, 350, COMM_ETHERNET);
    run([&](CfDriver &d, HWND dialog) {
        EXPECT_TRUE(d.select_text(dialog, MODEL, "340"));
        EXPECT_EQ(d.control(dialog, GPIB).checked, BST_CHECKED);
        EXPECT_EQ(d.control(dialog, ETHERNET).checked, BST_UNCHECKED);
        EXPECT_EQ(shown_groups(d, dialog), "G");
        EXPECT_TRUE(d.click(dialog, RS232));
        EXPECT_TRUE(d.select_text(dialog, MODEL, "370"));
        EXPECT_EQ(shown_groups(d, dialog), "XPS");
        EXPECT_EQ(d.control(dialog, RS232).checked, BST_CHECKED);
        close(d, dialog, IDOK);
    });
    EXPECT_EQ(changed_, 1);
    EXPECT_EQ(cf_get_i16(host_.device(), at::model), 370);
    EXPECT_EQ(cf_get_u8(host_.device(), at::communication), COMM_RS232);
    /* The Ethernet address itself stays. */
    EXPECT_EQ(cf_get_text(host_.device(), at::ethernet, 32), "192.168.7.9");
}

/* Values outside the lists are shown by adding them: a speed the list lacks. */
TEST_F(AdvanceDialog, StoredSpeedOutsideTheListIsAdded)
{
    put_settings(host_, 218, COMM_RS232);
    cf_put_u32(host_.device(), at::baud, 57600);
    run([&](CfDriver &d, HWND dialog) {
        CfControl speed = d.control(dialog, SPEED);
        EXPECT_EQ(speed.text, "57600 baud");
        EXPECT_EQ(speed.items.size(), 7u);
        close(d, dialog, IDOK);
    });
    EXPECT_EQ(changed_, 0);
    EXPECT_EQ(cf_get_u32(host_.device(), at::baud), 57600u);
}

/* Board and address are checked by the layer's messages: not a number, or outside
 * 0-255 and 0-30. The refused text is not stored, the dialog stays open, and a
 * corrected value goes through. */
TEST_F(AdvanceDialog, GpibNumbersAreValidated)
{
    struct Case {
        int id;
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {ADDRESS, "31", "Enter a whole number from 0 to 30."},
        {ADDRESS, "287", "Enter a whole number from 0 to 30."}, /* never its low 8 bits, 31 */
        {BOARD, "256", "Enter a whole number from 0 to 255."},
        {BOARD, "x1", "Enter a whole number that is not negative."},
        {ADDRESS, "-1", "Enter a whole number that is not negative."},
    };
    put_settings(host_, 340, COMM_GPIB);
    std::vector<uint8_t> stored = settings();
    run([&](CfDriver &d, HWND dialog) {
        for (const Case &c : cases) {
            EXPECT_TRUE(d.set_text(dialog, c.id, c.text));
            CfMessage box = d.message_box();
            ASSERT_TRUE(box.hwnd != NULL) << c.text;
            EXPECT_EQ(box.text, c.message) << c.text;
            EXPECT_EQ(box.icon, (UINT)MB_ICONEXCLAMATION) << c.text;
            d.answer(box);
            /* The field shows the number held again, and the dialog stays. */
            EXPECT_EQ(d.control(dialog, c.id).text, c.id == BOARD ? "1" : "9") << c.text;
            EXPECT_TRUE(IsWindow(dialog));
        }
        EXPECT_TRUE(d.set_text(dialog, ADDRESS, "0"));
        close(d, dialog, IDOK);
    });
    EXPECT_EQ(changed_, 1);
    std::vector<uint8_t> expected = stored;
    expected[at::address - at::first] = 0;
    EXPECT_EQ(settings(), expected);
}

/* A refused reaction leaves the controls showing the working copy, which OK
 * stores: the click or choice that raised it and a refused number are undone, so
 * the dialog never shows one connection while it holds another. */
TEST_F(AdvanceDialog, RefusedReactionsShowTheWorkingCopyAgain)
{
    /* A refused address goes back to the one held, and RS-232 can then be chosen:
     * what OK stores is what was shown. */
    put_settings(host_, 340, COMM_GPIB);
    run([&](CfDriver &d, HWND dialog) {
        EXPECT_TRUE(d.set_text(dialog, ADDRESS, "45"));
        CfMessage box = d.message_box();
        ASSERT_TRUE(box.hwnd != NULL);
        EXPECT_EQ(box.text, "Enter a whole number from 0 to 30.");
        d.answer(box);
        EXPECT_EQ(d.control(dialog, ADDRESS).text, "9");
        EXPECT_TRUE(d.click(dialog, RS232));
        expect_no_message(d, dialog);
        EXPECT_EQ(d.control(dialog, RS232).checked, BST_CHECKED);
        EXPECT_EQ(shown_groups(d, dialog), "PSY");
        close(d, dialog, IDOK);
    });
    EXPECT_EQ(changed_, 1);
    EXPECT_EQ(cf_get_u8(host_.device(), at::communication), COMM_RS232);
    EXPECT_EQ(cf_get_u8(host_.device(), at::address), 9);

    /* A stored address the range refuses, shown: every reaction is refused until it
     * is corrected, and each leaves the controls as the copy holds them. */
    struct Case {
        const char *what;
        std::function<void(CfDriver &, HWND)> act;
    } cases[] = {
        {"RS-232 clicked", [](CfDriver &d, HWND w) { EXPECT_TRUE(d.click(w, RS232)); }},
        {"model 370 chosen", [](CfDriver &d, HWND w) { EXPECT_TRUE(d.select_text(w, MODEL, "370")); }},
        {"board typed", [](CfDriver &d, HWND w) { EXPECT_TRUE(d.set_text(w, BOARD, "4")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put_settings(host_, 340, COMM_GPIB);
        cf_put_u8(host_.device(), at::address, 200);
        changed_ = 0;
        run([&](CfDriver &d, HWND dialog) {
            c.act(d, dialog);
            CfMessage box = d.message_box();
            ASSERT_TRUE(box.hwnd != NULL);
            EXPECT_EQ(box.text, "Enter a whole number from 0 to 30.");
            d.answer(box);
            EXPECT_EQ(d.control(dialog, GPIB).checked, BST_CHECKED);
            EXPECT_EQ(d.control(dialog, RS232).checked, BST_UNCHECKED);
            EXPECT_EQ(d.control(dialog, MODEL).text, "340");
            EXPECT_EQ(d.control(dialog, BOARD).text, "1");
            EXPECT_EQ(d.control(dialog, ADDRESS).text, "200");
            EXPECT_EQ(shown_groups(d, dialog), "G");
            EXPECT_TRUE(d.set_text(dialog, ADDRESS, "5"));
            expect_no_message(d, dialog);
            close(d, dialog, IDOK);
        });
        EXPECT_EQ(changed_, 1);
        EXPECT_EQ(cf_get_i16(host_.device(), at::model), 340);
        EXPECT_EQ(cf_get_u8(host_.device(), at::communication), COMM_GPIB);
        EXPECT_EQ(cf_get_u8(host_.device(), at::board), 1);
        EXPECT_EQ(cf_get_u8(host_.device(), at::address), 5);
    }
}

/* A record stored with an address the range refuses stays editable while GPIB is
 * not chosen: the hidden field is not checked, and its value is kept. Choosing GPIB
 * shows it, and then it must be corrected. */
TEST_F(AdvanceDialog, HiddenStoredAddressOutsideTheRangeIsKept)
{
    put_settings(host_, 340, COMM_RS232);
    cf_put_u8(host_.device(), at::address, 200);
    run([&](CfDriver &d, HWND dialog) {
        EXPECT_TRUE(d.select_text(dialog, SPEED, "9600 baud"));
        expect_no_message(d, dialog);
        EXPECT_TRUE(d.click(dialog, IDOK));
        expect_no_message(d, dialog);
        EXPECT_TRUE(d.wait_gone(dialog));
    });
    EXPECT_EQ(changed_, 1);
    EXPECT_EQ(cf_get_u32(host_.device(), at::baud), 9600u);
    EXPECT_EQ(cf_get_u8(host_.device(), at::address), 200);

    changed_ = 0;
    run([&](CfDriver &d, HWND dialog) {
        EXPECT_TRUE(d.click(dialog, GPIB));
        expect_no_message(d, dialog);
        EXPECT_EQ(d.control(dialog, ADDRESS).text, "200");
        EXPECT_TRUE(d.click(dialog, IDOK));
        CfMessage box = d.message_box();
        ASSERT_TRUE(box.hwnd != NULL);
        EXPECT_EQ(box.text, "Enter a whole number from 0 to 30.");
        d.answer(box);
        EXPECT_TRUE(d.set_text(dialog, ADDRESS, "20"));
        close(d, dialog, IDOK);
    });
    EXPECT_EQ(changed_, 1);
    EXPECT_EQ(cf_get_u8(host_.device(), at::communication), COMM_GPIB);
    EXPECT_EQ(cf_get_u8(host_.device(), at::address), 20);
}

/* The port list: the computer's ports that fit, then the stored port when the
 * computer does not list it; the device map is only read. */
TEST_F(AdvanceDialog, PortListFromTheRegistry)
{
    ScratchMachine machine;
    std::vector<BYTE> number = {3, 0, 0, 0};
    machine.serial_ports({
        sz("\\Device\\Serial0", "COM1"),
        {"\\Device\\Serial1", REG_DWORD, number},
        sz("\\Device\\Serial2", "COM1234"),
        sz("\\Device\\Serial3", "COM123"),
    });
    struct Case {
        const char *stored;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"COM123", {"COM1", "COM123"}},
        {"COM9", {"COM1", "COM123", "COM9"}},
    };
    for (const Case &c : cases) {
        put_settings(host_, 340, COMM_RS232, c.stored);
        run([&](CfDriver &d, HWND dialog) {
            CfControl ports = d.control(dialog, PORT);
            EXPECT_EQ(ports.items, c.items) << c.stored;
            EXPECT_EQ(ports.text, c.stored);
            close(d, dialog, IDCANCEL);
        });
    }
}

/* Without the key the stored port is listed alone, and the key is not made. */
TEST_F(AdvanceDialog, PortListWithoutTheDeviceMap)
{
    ScratchMachine machine;
    put_settings(host_, 340, COMM_RS232, "COM4");
    run([&](CfDriver &d, HWND dialog) {
        EXPECT_EQ(d.control(dialog, PORT).items, (std::vector<std::string>{"COM4"}));
        close(d, dialog, IDCANCEL);
    });
    EXPECT_FALSE(machine.serial_key_exists());
}

/* The ports offered are those of the host's target computer: this machine by any of
 * its names, a remote one through its registry (unreachable here: the stored port
 * alone). */
TEST_F(AdvanceDialog, PortListOfTheTargetComputer)
{
    ScratchMachine machine;
    machine.serial_ports({sz("\\Device\\Serial0", "COM5")});
    put_settings(host_, 340, COMM_RS232, "COM4");
    struct Case {
        std::string target;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"", {"COM5", "COM4"}},
        {local_computer_name(), {"COM5", "COM4"}},
        {"CRYVA-FAR-AWAY", {"COM4"}},
    };
    for (const Case &c : cases) {
        host_application(1, c.target);
        run([&](CfDriver &d, HWND dialog) {
            EXPECT_EQ(d.control(dialog, PORT).items, c.items) << c.target;
            close(d, dialog, IDCANCEL);
        });
    }
}

/* Help opens the dialog's topic. (F1 is the layer's, tested with the layer: typed
 * keys go to whichever window of the shared display is in front.) */
TEST_F(AdvanceDialog, HelpOpensItsTopic)
{
    CfHelpLog help;
    put_settings(host_, 340, COMM_GPIB);
    HWND shown = NULL;
    run([&](CfDriver &d, HWND dialog) {
        shown = dialog;
        d.screenshot(dialog, "advance_340_gpib_open");
        EXPECT_TRUE(d.click(dialog, HELP));
        close(d, dialog, IDCANCEL);
    });
    std::vector<CfHelpCall> calls = help.calls();
    ASSERT_EQ(calls.size(), 1u);
    std::string topic = "::/html/CRYV_Advanced_Spec.htm";
    for (const CfHelpCall &call : calls) {
        EXPECT_EQ(call.window, (uintptr_t)shown);
        ASSERT_GT(call.path.size(), topic.size());
        EXPECT_EQ(call.path.substr(call.path.size() - topic.size()), topic);
        EXPECT_EQ(call.path.substr(call.path.size() - topic.size() - 12, 12), "cryva_cf.chm");
        EXPECT_EQ(call.command, 0u);
        EXPECT_EQ(call.data, 0u);
    }
}

/* "&Command" works on the settings as edited, stored or not: the command goes to
 * the instrument at the edited address. Cancel afterwards drops the edit. */
TEST_F(AdvanceDialog, CommandUsesTheEditedSettings)
{
    instsim::InstSim sim{350};
    ConnectionSettings at_sim;
    memset(&at_sim, 0, sizeof at_sim);
    sim_listen_for(sim, at_sim);
    ASSERT_FALSE(HasFatalFailure());
    std::string address = at_sim.ethernet_address;
    sim.live(false);
    sim.reading("A", "kelvin", 4.25);

    put_settings(host_, 350, COMM_ETHERNET);
    std::vector<uint8_t> stored = settings();
    run([&](CfDriver &d, HWND dialog) {
        EXPECT_TRUE(d.set_text(dialog, ETHER_ADDRESS, address));
        EXPECT_TRUE(d.click(dialog, COMMAND));
        HWND command = d.find_window("Send Command");
        ASSERT_TRUE(command != NULL);
        EXPECT_EQ(GetWindow(command, GW_OWNER), dialog);
        EXPECT_TRUE(d.set_text(command, 1104, "KRDG? A"));
        EXPECT_TRUE(d.click(command, 1131));
        EXPECT_GE(sim.wait_for("KRDG? A\r\n"), 0);
        EXPECT_TRUE(d.click(command, IDCANCEL));
        EXPECT_TRUE(d.wait_gone(command));
        close(d, dialog, IDCANCEL);
    });
    EXPECT_EQ(changed_, 0);
    EXPECT_EQ(settings(), stored);
}

/* "&Curve" opens the curve dialog, owned by this one. */
TEST_F(AdvanceDialog, CurveOpensOwnedByTheDialog)
{
    put_settings(host_, 340, COMM_GPIB);
    run([&](CfDriver &d, HWND dialog) {
        EXPECT_TRUE(d.click(dialog, CURVE));
        HWND curve = d.find_window("Curve");
        ASSERT_TRUE(curve != NULL);
        EXPECT_EQ(GetWindow(curve, GW_OWNER), dialog);
        EXPECT_TRUE(d.click(curve, IDCANCEL));
        EXPECT_TRUE(d.wait_gone(curve));
        close(d, dialog, IDOK);
    });
    EXPECT_EQ(changed_, 0);
}

} // namespace
