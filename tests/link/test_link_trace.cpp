/* The link's trace: every command by its length, every reply, every failure. Uses
 * the product's registry key, so it holds the fixed-names lock. */
#include "link.h"

#include "dbg_trace.h"
#include "link_peer.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

/* Starts the peer and opens the link to it; whether both went. */
bool open_to(LinkPeer &peer)
{
    if (!peer.listen_tcp_somewhere())
        return false;
    ConnectionSettings s;
    memset(&s, 0, sizeof s);
    s.model = MODEL_350;
    s.communication = COMM_ETHERNET;
    strcpy(s.ethernet_address, peer.address().c_str());
    return link_open(&s) == 0;
}

TEST(LinkTrace, CommandIsTracedByItsLength)
{
    char path[MAX_PATH];
    GetTempPathA(sizeof path, path);
    std::string file = std::string(path) + "cryva_link_trace.txt";
    DeleteFileA(file.c_str());
    reg_remove_product_trees();
    const char key[] = "SOFTWARE\\Velmorquist\\Vantorel";
    reg_set_string(HKEY_LOCAL_MACHINE, key, "LINKTRACE_Debug", "ON");
    reg_set_string(HKEY_LOCAL_MACHINE, key, "LINKTRACE_DebugType", "FILE");
    reg_set_string(HKEY_LOCAL_MACHINE, key, "LINKTRACE_DebugFile", file);
    dbg_create("LINKTRACE");
    LinkPeer peer;
    ASSERT_TRUE(open_to(peer));
    peer.on_command([](PeerReply &r, const std::string &) { r.send("+1.5\r\n"); });
    /* A command buffer with no NUL: nothing past its length may be traced. */
    char command[16];
    memset(command, 'J', sizeof command);
    memcpy(command, "KRDG? A\r\n", 9);
    ASSERT_EQ(0, link_write(command, 9));
    char reply[32];
    ASSERT_EQ(0, link_read(reply, sizeof reply));
    EXPECT_EQ(-1, link_read(reply, sizeof reply)); /* nothing more comes */
    link_close();
    peer.stop();
    dbg_destroy();
    EXPECT_EQ("KRDG? A\r\n\r\n+1.5\r\nRead failure\r\nABORT\r\n\r\n", test_file_text(file));
    DeleteFileA(file.c_str());
    reg_remove_product_trees();
}

/* A send that its time-out ends counts a transmit time-out and a transmit error
 * in the channels the trace's counters name, and the write still fails with the
 * send's code. */
float g_counted[3]; /* channels 1-3 of one group */

int read_counted(const ChannelPrefix *, int first, int last, uint32_t *values)
{
    if (first != last || first < 1 || first > 3)
        return -1;
    memcpy(values, &g_counted[first - 1], 4);
    return 0;
}

int write_counted(const ChannelPrefix *, int first, int last, const float *values)
{
    if (first != last || first < 1 || first > 3)
        return -1;
    g_counted[first - 1] = values[0];
    return 0;
}

int send_times_out(uintptr_t, const char *, int, int)
{
    WSASetLastError(WSAETIMEDOUT);
    return -1;
}

TEST(LinkTrace, SendThatTimesOutIsCountedAsATimeout)
{
    reg_remove_product_trees();
    const char key[] = "SOFTWARE\\Velmorquist\\Vantorel";
    reg_set_string(HKEY_LOCAL_MACHINE, key, "LINKCOUNT_Debug", "ON");
    reg_set_string(HKEY_LOCAL_MACHINE, key, "LINKCOUNT_DebugTxTimeoutCount", "UA1");
    reg_set_string(HKEY_LOCAL_MACHINE, key, "LINKCOUNT_DebugTxCommErrorCount", "UA2");
    reg_set_string(HKEY_LOCAL_MACHINE, key, "LINKCOUNT_DebugTxGoodPacketCount", "UA3");
    dbg_set_value_access(read_counted, write_counted);
    dbg_create("LINKCOUNT");
    LinkPeer peer;
    ASSERT_TRUE(open_to(peer));

    ASSERT_EQ(0, link_write("MODE 2\r\n", 8));
    link_seam_send(send_times_out);
    errno = 0;
    EXPECT_EQ(-1, link_write("MODE 0\r\n", 8));
    EXPECT_EQ(WSAETIMEDOUT, errno);
    link_seam_send(nullptr);
    EXPECT_EQ(1.0f, g_counted[0]);
    EXPECT_EQ(1.0f, g_counted[1]);
    EXPECT_EQ(1.0f, g_counted[2]) << "the one command that went";

    link_close();
    peer.stop();
    dbg_destroy();
    dbg_set_value_access(nullptr, nullptr);
    reg_remove_product_trees();
}

} // namespace

namespace {

TEST(LinkCurveName, RegistryNameFirstThenTheModelsStandardCurves)
{
    reg_remove_product_trees();
    char previous[MAX_PATH], temp[MAX_PATH];
    GetCurrentDirectoryA(sizeof previous, previous);
    GetTempPathA(sizeof temp, temp);
    std::string directory = std::string(temp) + "cryva_curves_dir";
    CreateDirectoryA(directory.c_str(), nullptr);
    ASSERT_TRUE(SetCurrentDirectoryA(directory.c_str()));
    /* Named after the last component of the current directory and the curve. */
    reg_set_string(HKEY_LOCAL_MACHINE, LINK_CURVE_KEY, "cryva_curves_dir_15", "MY SENSOR");
    // This name has 26 characters, so with its NUL it needs 27 bytes. Curve 22 must fall back to
    // its standard name, not to the first part of this one.
    reg_set_string(HKEY_LOCAL_MACHINE, LINK_CURVE_KEY, "cryva_curves_dir_22", "A NAME LONGER THAN SIXTEEN");
    reg_set_raw(HKEY_LOCAL_MACHINE, LINK_CURVE_KEY, "cryva_curves_dir_3", REG_BINARY, "BIN", 3);

    ConnectionSettings m218 = {}, m340 = {};
    m218.model = MODEL_218;
    m340.model = MODEL_340;
    struct Case {
        const ConnectionSettings *settings;
        int curve;
        const char *name;
    } cases[] = {
        {&m218, 1, "DT-470"},    {&m218, 2, "DT-500"},  {&m218, 3, "CTI DIODE"}, {&m218, 4, "DT-670"},
        {&m218, 5, "DT-470"},    {&m218, 6, "PT-100"},  {&m218, 7, "PT-1000"},   {&m218, 8, "DT-470"},
        {&m218, 9, "DT-470"},    {&m218, 10, ""},       {&m218, 20, ""},         {&m218, 0, ""},
        {&m218, -4, ""},         {&m218, 21, "User Curve 21"},                   {&m218, 15, "MY SENSOR"},
        {&m218, 22, "User Curve 22"}, /* too long for its 16 bytes: not the name */
        {&m340, 15, "MY SENSOR"},     {&m340, 3, "Curve 3"}, /* binary data is no name */
        {&m340, 41, "Curve 41"},
    };
    for (const Case &c : cases) {
        char name[LINK_CURVE_NAME_SIZE];
        // The filler makes an unwritten buffer or a missing NUL fail the comparison, which matters
        // most for the curves whose expected name is empty.
        memset(name, 'x', sizeof name);
        link_curve_name(c.settings, c.curve, name);
        EXPECT_STREQ(c.name, name) << c.settings->model << " curve " << c.curve;
    }
    // The current directory belongs to the whole process, and Windows does not remove a directory
    // that is still current, so the old one is restored before the removal.
    SetCurrentDirectoryA(previous);
    RemoveDirectoryA(directory.c_str());
    reg_remove_product_trees();
}

} // namespace
