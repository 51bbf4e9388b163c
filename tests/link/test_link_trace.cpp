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
    ASSERT_TRUE(peer.listen_tcp("127.0.9.14"));
    ConnectionSettings s;
    memset(&s, 0, sizeof s);
    s.model = MODEL_350;
    s.communication = COMM_ETHERNET;
    strcpy(s.ethernet_address, "127.0.9.14");
    ASSERT_EQ(0, link_open(&s));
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
    FILE *f = fopen(file.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    char text[256] = {};
    fread(text, 1, sizeof text - 1, f);
    fclose(f);
    EXPECT_STREQ("KRDG? A\r\n\r\n+1.5\r\nRead failure\r\nABORT\r\n\r\n", text);
    DeleteFileA(file.c_str());
    reg_remove_product_trees();
}

} // namespace
