/* The debug and trace object: its live registry switches, the file and debugger
 * stream outputs, the reference parser and the counters.
 *
 * The debugger stream is read in-process: OutputDebugStringA raises the debug-print
 * exception, which a vectored handler sees before the system handles it. */
#include "dbg_trace.h"

#include "VNT_SYSTEM.h"
#include "pty_pair.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <winternl.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Drives the trace object from outside: each test writes settings to the registry under one
// product key, makes the object with dbg_create, prints or counts through the dbg_ functions, and
// then looks at what arrived. Debugger text is collected in a global list by an exception handler,
// file text is read back from a temporary file, and counter values sit in a global map behind two
// callbacks. The fixture clears the registry trees, list and file around each test. Settings
// changed while an object lives are taken up only by a later print, so tests print an empty text
// before they check the state.
const char PRODUCT_KEY[] = "SOFTWARE\\Velmorquist\\Vantorel";
const char NAME[] = "TRACEDEV";

std::vector<std::string> g_debugger_lines;

// Runs inside the OutputDebugStringA call on the printing thread, so a line is in the list by the
// time the print returns and tests can check the count at once.
LONG CALLBACK catch_debug_print(EXCEPTION_POINTERS *e)
{
    if (e->ExceptionRecord->ExceptionCode == DBG_PRINTEXCEPTION_C && e->ExceptionRecord->NumberParameters >= 2) {
        const char *text = (const char *)e->ExceptionRecord->ExceptionInformation[1];
        size_t n = (size_t)e->ExceptionRecord->ExceptionInformation[0];
        // The first exception parameter is a length that includes the terminating NUL, so one
        // trailing NUL is dropped. A length of 0 is tested first, because n - 1 would wrap round.
        g_debugger_lines.push_back(std::string(text, n && text[n - 1] == '\0' ? n - 1 : n));
    }
    // The exception is only observed. Passing it on lets the system finish the debug print in the
    // normal way.
    return EXCEPTION_CONTINUE_SEARCH;
}

// Value names carry the object's name in front: "_Debug" becomes "TRACEDEV_Debug".
std::string value_name(const char *suffix)
{
    return std::string(NAME) + suffix;
}

void set_value(const char *suffix, const std::string &text)
{
    reg_set_string(HKEY_LOCAL_MACHINE, PRODUCT_KEY, value_name(suffix).c_str(), text);
}

std::string temp_path(const char *file)
{
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    return std::string(dir) + file;
}

/* One object tracing to the file at path, which prints the text and goes. */
void trace_once_to(const std::string &path, const char *text)
{
    set_value("_DebugType", "FILE");
    set_value("_DebugFile", path);
    set_value("_Debug", "ON");
    dbg_create(NAME);
    dbg_print(text, 0);
    dbg_destroy();
}

/* Prints nothing until the object has reread its state (the registry signals its
 * event from the wineserver; the next print rereads). */
bool wait_state(DebugTrace *trace, int state)
{
    // Gives up after 500 rounds of 10 ms, about 5 seconds. The state is tested after each print
    // because the print is what makes the object look at the registry.
    for (int i = 0; i < 500; i++) {
        trace->print("");
        if (trace->state() == state)
            return true;
        Sleep(10);
    }
    return false;
}

class DebugTraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings left by an earlier run would otherwise be read by the first dbg_create.
        reg_remove_product_trees();
        g_debugger_lines.clear();
        // The 1 puts this handler at the front of the vectored handlers.
        handler = AddVectoredExceptionHandler(1, catch_debug_print);
        trace_file = temp_path("cryva_trace_test.txt");
        DeleteFileA(trace_file.c_str());
    }
    void TearDown() override
    {
        // The object goes first, while the callbacks, handler and trace file it may use are still
        // in place.
        dbg_destroy();
        dbg_set_value_access(nullptr, nullptr);
        RemoveVectoredExceptionHandler(handler);
        DeleteFileA(trace_file.c_str());
        reg_remove_product_trees();
    }
    void *handler = nullptr;
    std::string trace_file;
};

TEST_F(DebugTraceTest, ReferencesParseAsOneOrTwoLettersAndANumberUpToTenThousand)
{
    struct Case {
        const char *text;
        int ok;
        const char *prefix;
        uint16_t number;
    } cases[] = {
        {"UA12", 1, "UA", 12},   {"ua12", 1, "UA", 12}, {"A1", 1, "A", 1},   {"AB10000", 1, "AB", 10000},
        {"ABC1", 0, "", 0},      {"U0", 0, "", 0},      {"U10001", 0, "", 0}, {"U12X", 0, "", 0},
        {"UA123456", 0, "", 0},  {"1A", 0, "", 0},      {"U", 0, "", 0},      {"", 0, "", 0},
        {"U 12", 0, "", 0},
    };
    for (const Case &c : cases) {
        // Both outputs start with values no case expects, so a rejected text passes only if
        // parse_ref overwrites them with an empty prefix and 0.
        char prefix[DBG_PREFIX_SIZE] = "XX";
        uint16_t number = 99;
        EXPECT_EQ(c.ok, DebugTrace::parse_ref(c.text, prefix, &number)) << c.text;
        EXPECT_STREQ(c.prefix, prefix) << c.text;
        EXPECT_EQ(c.number, number) << c.text;
    }
}

// The stored value is brought into the unsigned 32-bit range before the count is added: NaN and
// -7.5 become 0, so adding 1 gives 1. The sum is limited too: 4294967040 + 1000 passes UINT32_MAX
// and stays there, and 3 - 5 stops at 0.
TEST_F(DebugTraceTest, CounterValuesConvertWithSaturation)
{
    struct Case {
        float value;
        int n;
        uint32_t expected;
    } cases[] = {
        {5.0f, 1, 6},
        {0.0f, 3, 3},
        {NAN, 1, 1},
        {-7.5f, 1, 1},
        {1e20f, 1, UINT32_MAX},
        {INFINITY, 1, UINT32_MAX},
        {4294967040.0f, 1000, UINT32_MAX},
        {3.0f, -5, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, dbg_counter_add(c.value, c.n)) << c.value << " + " << c.n;
}

TEST_F(DebugTraceTest, DebugValueSwitchesTracingAndAnyChangeUnderTheKeyIsNoticed)
{
    // Each value flips the state left by the one before it, so wait_state cannot succeed on a
    // stale state. "ONX" counts as on, so text after the first two letters does not matter there.
    struct Case {
        const char *value;
        int on;
    } cases[] = {{"ON", 1}, {"off", 0}, {"on", 1}, {"", 0}, {"ONX", 1}, {"OFF", 0}};
    dbg_create(NAME);
    DebugTrace *trace = dbg_object();
    ASSERT_NE(nullptr, trace);
    EXPECT_EQ(0, trace->state());
    EXPECT_FALSE(trace->is_active());
    for (const Case &c : cases) {
        set_value("_Debug", c.value);
        EXPECT_TRUE(wait_state(trace, c.on)) << c.value;
        // No "_DebugType" is set in this test, so the debugger is the only output while tracing is
        // on.
        EXPECT_EQ(c.on ? DBG_OUT_DEBUGGER : 0, trace->output_mask()) << c.value;
    }
    /* A missing value is off. */
    set_value("_Debug", "ON");
    // The state must be seen on first, or the off state after the delete would prove nothing.
    ASSERT_TRUE(wait_state(trace, 1));
    reg_delete_value(HKEY_LOCAL_MACHINE, PRODUCT_KEY, value_name("_Debug").c_str());
    EXPECT_TRUE(wait_state(trace, 0));
}

TEST_F(DebugTraceTest, OnlyStringValuesCount)
{
    /* "ON" stored as binary data or a number is no setting an operator made. */
    dbg_create(NAME);
    DebugTrace *trace = dbg_object();
    reg_set_raw(HKEY_LOCAL_MACHINE, PRODUCT_KEY, value_name("_Debug").c_str(), REG_BINARY, "ON", 2);
    // The expected state equals the present one, so there is no change to wait for. The pause
    // gives the notification time to arrive before the single print that would act on it.
    Sleep(50);
    trace->print("");
    EXPECT_EQ(0, trace->state());
    DWORD number = 0x4E4F; /* "ON" as little-endian bytes */
    reg_set_raw(HKEY_LOCAL_MACHINE, PRODUCT_KEY, value_name("_Debug").c_str(), REG_DWORD, &number, 4);
    Sleep(50);
    trace->print("");
    EXPECT_EQ(0, trace->state());

    /* A text that fills the whole 261-byte buffer with no NUL of its own: it must
     * end inside the buffer, so its last characters are never read past it. */
    std::string type(DBG_VALUE_SIZE - 4, 'x');
    // 257 fill characters and "FILE" make 261 bytes. With a terminator inside the buffer only 260
    // characters fit, so the ending "FILE" cannot survive whole.
    type += "FILE";
    // Written before "_Debug", since the type is taken up when tracing switches on. The size
    // passed leaves out the NUL, so the registry data has none.
    reg_set_raw(HKEY_LOCAL_MACHINE, PRODUCT_KEY, value_name("_DebugType").c_str(), REG_SZ, type.data(),
                (DWORD)type.size());
    set_value("_Debug", "ON");
    ASSERT_TRUE(wait_state(trace, 1));
    // The file bit would show here if the uncut ending had been matched.
    EXPECT_EQ(DBG_OUT_DEBUGGER, trace->output_mask());
}

TEST_F(DebugTraceTest, ProductKeyIsOpenedForReadingAndNotificationOnly)
{
    typedef NTSTATUS(NTAPI * QueryObject)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    // Looked up at run time, so the test needs no import library for it.
    QueryObject query = (QueryObject)(void *)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject");
    ASSERT_NE(nullptr, query);
    dbg_create(NAME); /* creates the key: the trees were removed */
    DebugTrace *trace = dbg_object();
    ASSERT_NE(nullptr, trace->product_key());
    struct {
        ULONG Attributes;
        ACCESS_MASK GrantedAccess;
        // Only the first two fields are used. This is room for the rest of what the query returns.
        ULONG rest[20];
    } info = {};
    // Class 0 is the basic object information, whose granted access shows the rights the handle
    // really holds.
    ASSERT_EQ(0, query((HANDLE)trace->product_key(), (OBJECT_INFORMATION_CLASS)0, &info, sizeof info, nullptr));
    EXPECT_EQ(0u, info.GrantedAccess & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC |
                                        WRITE_OWNER))
        << std::hex << info.GrantedAccess;
    // Both rights must be present: one to read the values, the other to be told of changes.
    EXPECT_EQ((ACCESS_MASK)(KEY_QUERY_VALUE | KEY_NOTIFY), info.GrantedAccess & (KEY_QUERY_VALUE | KEY_NOTIFY));
}

TEST_F(DebugTraceTest, FileReceivesTextsAsPrintedWhileOnAndTypeChangesWaitForTheNextSwitch)
{
    // All three values exist before dbg_create, so the mask is right at once, without a print to
    // trigger a reread.
    set_value("_DebugType", "file");
    set_value("_DebugFile", trace_file);
    set_value("_Debug", "ON");
    dbg_create(NAME);
    DebugTrace *trace = dbg_object();
    EXPECT_EQ(DBG_OUT_DEBUGGER | DBG_OUT_FILE, trace->output_mask());
    dbg_print("MODE 2\r\n", 0);
    dbg_print("partial", 0);
    // The count of 9 covers "KRDG? A" and its CR LF, so "rest" must not reach the file.
    dbg_print_n("KRDG? A\r\nrest", 9);
    dbg_hex_dump((const unsigned char *)"\x01\xff", 2);

    /* The type changes while the state stays on: no effect. */
    set_value("_DebugType", "");
    Sleep(50);
    // This print also makes the object notice the changed type, and the text must still go to the
    // file.
    dbg_print("|still\n", 0);
    EXPECT_EQ(DBG_OUT_DEBUGGER | DBG_OUT_FILE, trace->output_mask());

    set_value("_Debug", "OFF");
    ASSERT_TRUE(wait_state(trace, 0));
    dbg_print("after off\n", 0);
    EXPECT_EQ("MODE 2\r\npartialKRDG? A\r\n0x01 0xff |still\n", test_file_text(trace_file));

    // Only this switch from off to on takes up the empty type, which drops the file output.
    set_value("_Debug", "ON");
    ASSERT_TRUE(wait_state(trace, 1));
    EXPECT_EQ(DBG_OUT_DEBUGGER, trace->output_mask());
}

TEST_F(DebugTraceTest, DebuggerStreamGetsWholeLinesWithTheName)
{
    set_value("_Debug", "ON");
    dbg_create(NAME);
    dbg_print("KRDG? A", 0);
    dbg_print("\r\n", 0);
    dbg_print("+077.350E+0", 0);
    EXPECT_EQ(1u, g_debugger_lines.size()); /* the reply has no LF yet: it waits */
    dbg_print("\n", 0);
    ASSERT_EQ(2u, g_debugger_lines.size());
    EXPECT_EQ(std::string(NAME) + " : KRDG? A\r\n", g_debugger_lines[0]);
    EXPECT_EQ(std::string(NAME) + " : +077.350E+0\n", g_debugger_lines[1]);

    /* A text longer than the buffer contributes only its end. */
    std::string big(6000, 'x');
    // The two markers show which end of the text was kept.
    big.replace(0, 5, "START");
    big.replace(big.size() - 4, 4, "END\n");
    dbg_print(big.c_str(), 0);
    ASSERT_EQ(3u, g_debugger_lines.size());
    std::string head = std::string(NAME) + " : ";
    // A line fills the buffer but for its NUL, and the name in front counts towards that length.
    EXPECT_EQ((size_t)DBG_LINE_SIZE - 1, g_debugger_lines[2].size());
    EXPECT_EQ(0u, g_debugger_lines[2].find(head + "xxx"));
    EXPECT_EQ(std::string::npos, g_debugger_lines[2].find("START"));
    EXPECT_EQ("END\n", g_debugger_lines[2].substr(g_debugger_lines[2].size() - 4));

    /* A full buffer: the LF that did not fit is put in as CR LF at its end. */
    dbg_print(std::string(6000, 'y').c_str(), 0);
    // The 6000 characters held no LF, so nothing was sent until now. The line keeps its full
    // length, so CR LF takes the place of its last two characters.
    dbg_print("\n", 0);
    ASSERT_EQ(4u, g_debugger_lines.size());
    EXPECT_EQ((size_t)DBG_LINE_SIZE - 1, g_debugger_lines[3].size());
    EXPECT_EQ("yy\r\n", g_debugger_lines[3].substr(g_debugger_lines[3].size() - 4));
}

TEST_F(DebugTraceTest, NoObjectNoOutput)
{
    // Tracing is set on, so the silence comes from the lack of an object and not from the setting.
    set_value("_Debug", "ON");
    dbg_print("nothing\n", 0);
    dbg_hex_dump((const unsigned char *)"a", 1);
    dbg_count_rx(1);
    EXPECT_EQ(nullptr, dbg_object());
    EXPECT_TRUE(g_debugger_lines.empty());
    dbg_create(NAME);
    dbg_destroy();
    EXPECT_EQ(nullptr, dbg_object());
}

TEST_F(DebugTraceTest, TraceFileIsNeverADeviceOrAnotherObject)
{
    /* A pipe that another process serves: a trace file named after it would send
     * every command to that process. */
    const char pipe_name[] = "\\\\.\\pipe\\cryva_trace_pipe";
    HANDLE pipe = CreateNamedPipeA(pipe_name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1, 4096,
                                   4096, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, pipe);
    OVERLAPPED connect = {};
    connect.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BOOL connected = ConnectNamedPipe(pipe, &connect);
    ASSERT_FALSE(connected);
    ASSERT_EQ((DWORD)ERROR_IO_PENDING, GetLastError());

    std::string directory = temp_path("cryva_trace_dir");
    CreateDirectoryA(directory.c_str(), nullptr);
    const std::string refused[] = {pipe_name, "\\\\localhost\\pipe\\cryva_trace_pipe", "NUL", "COM1", "CONOUT$",
                                   temp_path("aux.txt"), trace_file + ":stream", directory};
    for (const std::string &path : refused) {
        trace_once_to(path, "secret\n");
        EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(connect.hEvent, 0)) << path;
        EXPECT_EQ("<missing>", test_file_text(trace_file)) << path;
    }
    RemoveDirectoryA(directory.c_str());
    CancelIo(pipe);
    CloseHandle(connect.hEvent);
    CloseHandle(pipe);

    /* A plain file is written. */
    set_value("_DebugFile", trace_file);
    dbg_create(NAME);
    dbg_print("plain\n", 0);
    dbg_destroy();
    EXPECT_EQ("plain\n", test_file_text(trace_file));
}

/* A name that no filter can tell from a file's: a serial line (one end of a pty
 * pair) reached through a symbolic link under Wine's drive Z:. Only what the
 * opened handle turns out to be refuses it: nothing may reach the other end. */
TEST_F(DebugTraceTest, TraceFileThatOpensAsADeviceIsClosedAgain)
{
    const char *prefix = getenv("WINEPREFIX");
    ASSERT_NE(nullptr, prefix);
    PtyPair pair(73, 74);
    ASSERT_TRUE(pair.ready()) << "no pty pair COM73/COM74";
    std::string path = std::string("Z:") + prefix + "/dosdevices/com73";
    for (char &c : path)
        if (c == '/')
            c = '\\';
    trace_once_to(path, "secret\n");

    std::string arrived;
    for (int i = 0; i < 50; i++) {
        char buffer[64];
        DWORD got = 0;
        if (ReadFile(pair.peer(), buffer, sizeof buffer, &got, nullptr) && got)
            arrived.append(buffer, got);
        Sleep(10);
    }
    EXPECT_EQ("", arrived) << path;
}

/* Run by console_trace.sh on a pty, where the process has a console: the text must
 * appear on it exactly as printed. Not run on its own (no console under ctest). */
TEST_F(DebugTraceTest, DISABLED_ConsoleReceivesTextsAsPrinted)
{
    set_value("_DebugType", "CON");
    set_value("_Debug", "ON");
    dbg_create(NAME);
    EXPECT_EQ(DBG_OUT_DEBUGGER | DBG_OUT_CONSOLE, dbg_object()->output_mask());
    dbg_print("CONSOLE-TRACE ", 0);
    dbg_print("KRDG? A\r\n", 0);
    dbg_destroy();
}

std::map<int, float> g_channels; /* channel number -> value, prefix in the key's hundreds */

// The first letter counts 26000, the second 1000 with A as 1 and a missing letter as 0. UA3 gives
// 20 * 26000 + 1000 + 3 = 521003, and B7 gives 26007.
int key_of(const ChannelPrefix *prefix, int number)
{
    return (prefix->code[0] - 'A') * 26000 + (prefix->code[1] ? prefix->code[1] - 'A' + 1 : 0) * 1000 + number;
}

// Serves one channel per call and fails with -1 for a range or a channel not in the map.
int read_values(const ChannelPrefix *prefix, int first, int last, uint32_t *values)
{
    if (first != last)
        return -1;
    auto it = g_channels.find(key_of(prefix, first));
    if (it == g_channels.end())
        return -1;
    // The float's bits are copied unconverted into the 32-bit word, so a NaN arrives as a NaN.
    memcpy(values, &it->second, 4);
    return 0;
}

int write_values(const ChannelPrefix *prefix, int first, int last, const float *values)
{
    if (first != last)
        return -1;
    // Creates the entry if it is missing, so a write to a wrong channel makes the map grow.
    g_channels[key_of(prefix, first)] = values[0];
    return 0;
}

TEST_F(DebugTraceTest, CountersAddToTheirChannelsOnlyWhileTracingIsOn)
{
    ChannelPrefix ua = {{'U', 'A'}}, b = {{'B', 0}};
    g_channels = {{key_of(&ua, 3), 5.0f}, {key_of(&ua, 4), 0.0f}, {key_of(&b, 7), NAN}, {key_of(&b, 8), 1.0f}};
    dbg_set_value_access(read_values, write_values);
    // Lower case on purpose: the prefix is read back below as "UA".
    set_value("_DebugRxCount", "ua3");
    set_value("_DebugTxTimeoutCount", "B7");
    set_value("_DebugRxGoodPacketCount", "UA4");
    set_value("_DebugTxCRCErrorCount", "B8");
    set_value("_DebugRxCommErrorCount", "UAB1"); /* three letters: off */
    set_value("_Debug", "ON");
    dbg_create(NAME);
    DebugTrace *trace = dbg_object();
    EXPECT_STREQ("UA", trace->rx_ref_prefix(DBG_COUNT_PLAIN));
    EXPECT_EQ(3, trace->rx_ref_number(DBG_COUNT_PLAIN));
    // Number 0 marks a counter without a channel, here because its reference was rejected.
    EXPECT_EQ(0, trace->rx_ref_number(DBG_COUNT_COMM_ERROR));

    dbg_count_rx(2);
    dbg_count_tx_timeout(1);
    dbg_count_rx_good_packet(4);
    dbg_count_tx_crc_error(10);
    dbg_count_rx_comm_error(1); /* no channel */
    dbg_count_tx(1);            /* no channel */
    EXPECT_EQ(7.0f, g_channels[key_of(&ua, 3)]);
    EXPECT_EQ(1.0f, g_channels[key_of(&b, 7)]); /* NaN counted from 0 */
    EXPECT_EQ(4.0f, g_channels[key_of(&ua, 4)]);
    EXPECT_EQ(11.0f, g_channels[key_of(&b, 8)]);
    // Still the four starting channels, so the two counts without a channel wrote nothing.
    EXPECT_EQ(4u, g_channels.size());

    /* Off stops every counter, not only the first slot's. */
    set_value("_Debug", "OFF");
    ASSERT_TRUE(wait_state(trace, 0));
    for (int i = 0; i < DBG_COUNTER_SLOTS; i++) {
        EXPECT_EQ(0, trace->rx_ref_number(i)) << i;
        EXPECT_EQ(0, trace->tx_ref_number(i)) << i;
    }
    // The same four counters as before, and their channels must keep the values reached while
    // tracing was on.
    dbg_count_rx(1);
    dbg_count_tx_timeout(1);
    dbg_count_rx_good_packet(1);
    dbg_count_tx_crc_error(1);
    EXPECT_EQ(7.0f, g_channels[key_of(&ua, 3)]);
    EXPECT_EQ(1.0f, g_channels[key_of(&b, 7)]);
    EXPECT_EQ(4.0f, g_channels[key_of(&ua, 4)]);
    EXPECT_EQ(11.0f, g_channels[key_of(&b, 8)]);
}

} // namespace
