/* Tests of the server commands: each command's request as the server receives it,
 * the refusals that send nothing, the reply records, the descriptor files taken
 * when the server does not answer, the logger pause around reconfiguration orders
 * and the channel group list.
 * The plant serves "\\.\pipe\vantorel" from a script and records every request. */
#include <gtest/gtest.h>

#include <windows.h>
#include <errno.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "VNT_SERVER.h"
#include "VNT_SRVCMD.h"
#include "plant_client.h"
#include "test_support.h"

using plant::PlantProcess;
typedef std::vector<uint8_t> Bytes;

namespace {

const char SERVER_KEY[] = "SOFTWARE\\Velmorquist\\Vantorel";

std::string user_name()
{
    char u[64];
    DWORD n = sizeof u;
    EXPECT_TRUE(GetUserNameA(u, &n));
    return u;
}

std::string computer_name()
{
    char c[64];
    DWORD n = sizeof c;
    EXPECT_TRUE(GetComputerNameA(c, &n));
    return c;
}

/* The requests as texts (up to the first NUL). */
std::vector<std::string> texts(const std::vector<Bytes> &requests)
{
    std::vector<std::string> out;
    for (const Bytes &r : requests)
        out.push_back(std::string((const char *)r.data(), strnlen((const char *)r.data(), r.size())));
    return out;
}

class Commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        reg_remove_product_trees();
        plant.pipe_serve();
    }
    void TearDown() override
    {
        srv_set_ask(NULL);
        reg_remove_product_trees();
    }
    /* The requests that arrived since the last call. */
    std::vector<std::string> sent()
    {
        std::vector<std::string> all = texts(plant.pipe_requests());
        std::vector<std::string> fresh(all.begin() + (long)seen, all.end());
        seen = all.size();
        return fresh;
    }
    PlantProcess plant;
    size_t seen = 0;
};

TEST_F(Commands, RequestTexts)
{
    plant.pipe_reply("*", 0, "0");
    const std::string user = user_name(), computer = computer_name();
    char buf[SRV_REPLY_LARGE];
    char name[25];
    uint32_t words[1];
    const struct {
        std::function<int()> call;
        std::string request;
    } cases[] = {
        {[] { return srv_qp(NULL); }, "QP,"},
        {[] { return srv_qe(""); }, "QE,"},
        {[] { return srv_ql("."); }, "QL"},
        {[] { return srv_cp(NULL, "CALC1", 'c'); }, "CP,CALC1,C"},
        {[] { return srv_cp(NULL, "CALC1", 300); }, "CP,CALC1,300"},
        {[] { return srv_cp(NULL, "CALC1", 'r'); }, "CP,CALC1,R"},
        {[] { return srv_dp(NULL, "CALC1"); }, "DP,CALC1"},
        {[] { return srv_ep(NULL, "CALC1"); }, "EP,CALC1"},
        {[] { return srv_ce(NULL, "CRYVA_3", 'i'); }, "CE,CRYVA_3,I"},
        {[] { return srv_de(NULL, "CRYVA_3"); }, "DE,CRYVA_3"},
        {[] { return srv_ee(NULL, "CRYVA_3"); }, "EE,CRYVA_3"},
        {[&] { return srv_se(NULL, "CRYVA_3", 10, buf); }, "SE,CRYVA_3,10"},
        {[&] { return srv_nl(NULL, 4, name); }, "NL,4"},
        {[] { return srv_cl(NULL, "trend_1", 's'); }, "CL,trend_1,S"},
        {[] { return srv_dl(NULL, "trend_1"); }, "DL,trend_1," + user},
        {[] { return srv_el(NULL, "trend_1"); }, "EL,trend_1," + user},
        {[] { return srv_rl(NULL, "trend_1,2"); }, "RL,trend_1,2"},
        {[] { return srv_yl(NULL, "a", "b"); }, "YL,a,b"},
        {[] { return srv_ml(NULL, "a", "b"); }, "ML,a,b"},
        {[] { return srv_xl(NULL, "a", "b"); }, "XL,a,b"},
        {[&] { return srv_cv(NULL, "x", buf); }, "CV,x"},
        {[&] { return srv_rv(NULL, "AB,1,2", buf); }, "RV,AB,1,2"},
        {[&] { return srv_tc(NULL, "T1", 0, words); }, "TC,T1"},
        {[] { return srv_fv(NULL, "AB12", 1.5); }, "FV,AB12,1.5," + computer + "," + user},
        /* A single-precision value keeps all its digits and reads back the same. */
        {[] { return srv_fv(NULL, "AB12", 0.1f); }, "FV,AB12,0.100000001," + computer + "," + user},
        {[] { return srv_fv(NULL, "AB12", 16777217.0f); }, "FV,AB12,16777216," + computer + "," + user},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), 0) << c.request;
        EXPECT_EQ(sent(), std::vector<std::string>{c.request});
    }
    EXPECT_EQ((float)strtod("0.100000001", NULL), 0.1f);

    /* SV: the ASCII part, then the text in UTF-16 with its NUL. */
    ASSERT_EQ(srv_sv(NULL, "AB12", "on"), 0);
    std::vector<Bytes> all = plant.pipe_requests();
    std::string head = "SV,AB12," + computer + "," + user + ",";
    Bytes expected(head.begin(), head.end());
    for (uint8_t b : {0x6F, 0, 0x6E, 0, 0, 0})
        expected.push_back(b);
    EXPECT_EQ(all.back(), expected);
    sent();
}

TEST_F(Commands, RefusalsSendNothing)
{
    plant.pipe_reply("TC,SHORT", 0, "0,abcd");
    plant.pipe_reply("*", 0, "0");
    uint32_t words[2] = {7, 7};
    char buf[64];
    const struct {
        std::function<int()> call;
        const char *what;
        int error;
    } cases[] = {
        {[] { return srv_cp(NULL, "CALC1", 'x'); }, "a letter outside the set", 0},
        {[] { return srv_cl(NULL, "L1", 'c'); }, "a letter outside CL's set", 0},
        {[] { return srv_fv(NULL, "ABCDEFGH", 1.0); }, "an FV reference of 8 characters", EINVAL},
        {[] { return srv_sv(NULL, "ABCDEFGH", "x"); }, "an SV reference of 8 characters", EINVAL},
        {[] { return srv_sv(NULL, "AB1", std::string(300, 'x').c_str()); }, "an SV text beyond the request", EINVAL},
        {[] { return srv_dp(NULL, "CALC1,X"); }, "a name with a comma", EINVAL},
        {[] { return srv_de(NULL, "D1;QP,"); }, "a name with a semicolon", EINVAL},
        {[] { return srv_ce(NULL, "D1\r\n", 'c'); }, "a name with a line end", EINVAL},
        {[] { return srv_dl(NULL, "L,1"); }, "a logger name with a comma", EINVAL},
        {[] { return srv_yl(NULL, "a", "b;c"); }, "a second name with a semicolon", EINVAL},
        {[] { return srv_fv(NULL, "A,1", 1.0); }, "a reference with a comma", EINVAL},
        {[&] { return srv_se(NULL, "D1", 32766, buf); }, "SE above 32765", EINVAL},
    };
    for (const auto &c : cases) {
        errno = 12345;
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
        EXPECT_TRUE(sent().empty()) << c.what;
    }
    /* TC: two words asked, the reply holds one. */
    EXPECT_EQ(srv_tc(NULL, "SHORT", 2, words), -1);
    EXPECT_EQ(words[1], 7u);
    EXPECT_EQ(srv_tc(NULL, "SHORT", 1, words), 0);
    EXPECT_EQ(memcmp(words, "abcd", 4), 0);
}

TEST_F(Commands, ReplyRecords)
{
    plant.pipe_reply("IP,*,2", 1, "2,P1,PRINT1,AB:12,1,A;P2,PRINT2,AC:4,0,D");
    plant.pipe_reply("IP,*,2", 1, "2,P1,PRINT1,AB:12,1");
    plant.pipe_reply("IP,tvrk1", 1, "1,tvrk1,T,TV:3,0,A;X,Y,Z:1,0,A");
    plant.pipe_reply("IE,*,1", 1, "1,dev,3,PUMP,DEV_3,AI:8,,AO:2,,,DG:1");
    plant.pipe_reply("TP,*", 1, "3,1,2,short text that is longer than thirty,;4,5,x,full text;6,7");
    plant.pipe_reply("TE,*", 1, "1,1,2,-7,t");
    plant.pipe_reply("TL,*,1", 1, "1,trend,1,2,3,44,cut,");
    plant.pipe_reply("NL,1", 1, "1,TRENDLOGGERWITHAVERYLONGX");
    plant.pipe_reply("IP,*,9", 1, "0");

    ProcessorInfo p[3] = {};
    ASSERT_EQ(srv_ip(NULL, "*,2", p), 2);
    EXPECT_STREQ(p[0].name, "P1");
    EXPECT_EQ(p[0].kind, 2);
    EXPECT_EQ(p[0].run, 1);
    EXPECT_EQ(p[0].channels, 12);
    EXPECT_EQ(std::string(p[0].prefix.code, 2), "AB");
    EXPECT_EQ(p[1].kind, 3);
    EXPECT_EQ(p[1].run, 0);
    EXPECT_EQ(p[1].channels, 4);
    EXPECT_EQ(srv_ip(NULL, "*,2", p), -1); /* four fields */
    ASSERT_EQ(srv_ip(NULL, "tvrk1", p), 1); /* one record for a name */
    EXPECT_EQ(p[0].kind, 6);
    EXPECT_EQ(srv_ip(NULL, "*,9", p), 0);

    DeviceInfo d[1];
    ASSERT_EQ(srv_ie(NULL, "*,1", d), 1);
    EXPECT_EQ(d[0].number, 3);
    EXPECT_STREQ(d[0].directory, "DEV_3");
    EXPECT_EQ(d[0].ranges[0].channels, 8);
    EXPECT_EQ(d[0].ranges[1].prefix.code[0], 0);
    EXPECT_EQ(d[0].ranges[2].channels, 2);
    EXPECT_EQ(d[0].ranges[5].channels, 1);

    /* TP fills no more than the caller's array holds. */
    ProcessorTextInfo t[3];
    memset(t, 0x5A, sizeof t);
    ASSERT_EQ(srv_tp(NULL, "*", t, 2), 2);
    EXPECT_EQ(t[0].a, 1);
    EXPECT_STREQ(t[0].text, "short text that is longer than");
    EXPECT_STREQ(t[1].text, "full text");
    EXPECT_EQ(t[2].a, 0x5A);
    DeviceTextInfo e[1];
    ASSERT_EQ(srv_te(NULL, "*", e, 1), 1);
    EXPECT_EQ(e[0].c, -7);
    LoggerInfo l[1];
    ASSERT_EQ(srv_tl(NULL, "*,1", l), 1);
    EXPECT_STREQ(l[0].name, "trend");
    EXPECT_EQ(l[0].active, 1);
    EXPECT_EQ(l[0].f5, 44);
    EXPECT_STREQ(l[0].text, "cut");
    char name[25];
    ASSERT_EQ(srv_nl(NULL, 1, name), 1);
    EXPECT_STREQ(name, "TRENDLOGGERWITHAVERYLONG"); /* 24 characters */
}

TEST_F(Commands, DescriptorFilesWhenTheServerDoesNotAnswer)
{
    std::string root = scratch_dir("srvcmd_desc");
    SetEnvironmentVariableA("VNT_CURRENT_CONFIG", root.c_str());
    write_text_file(root + "\\DATPROC.TXT", "calc1,Calc,A-CA:10\nmixer,Mix,D-MX:4\n");
    write_text_file(root + "\\DEVCAP.TXT", "dev,1,PUMP,AI:8\n");
    write_text_file(root + "\\LOGCAP.TXT", "trend\nalarm\nevent\n");
    plant.pipe_reply("QP,", 0, "-1,5,denied");
    plant.pipe_reply("IP,*,2", 0, "-1,5,denied");
    plant.pipe_reply("QL", 0, "-1,5,denied");
    EXPECT_EQ(srv_qp(NULL), 2);
    ProcessorInfo p[2];
    EXPECT_EQ(srv_ip(NULL, "*,2", p), 2);
    EXPECT_STREQ(p[1].name, "MIXER");
    EXPECT_EQ(srv_ql(NULL), 3);
    sent();
    /* Asking for 400 devices would overflow a reply: the file answers directly. */
    std::vector<DeviceInfo> d(400);
    EXPECT_EQ(srv_ie(NULL, "*,400", d.data()), 1);
    EXPECT_EQ(srv_ie(NULL, "*,0", d.data()), 0);
    EXPECT_TRUE(sent().empty());
    /* Without the server at all. */
    plant.pipe_stop();
    srv_close_all();
    EXPECT_EQ(srv_qe(NULL), 1);
    SetEnvironmentVariableA("VNT_CURRENT_CONFIG", NULL);
    remove_tree(root);
}

int answer_yes(const char *, const char *) { return IDYES; }
int answer_no(const char *, const char *) { return IDNO; }

TEST_F(Commands, LoggerPauseAroundReconfiguration)
{
    const std::string u = user_name();
    plant.pipe_reply("QL", 0, "2");
    plant.pipe_reply("TL,*,2", 0, "2,LOGA,1,0,0,5;LOGB,1,0,0,5");
    plant.pipe_reply("*", 0, "0");
    srv_set_ask(answer_yes);

    EXPECT_EQ(srv_ce(NULL, "D1", 'c'), 0); /* ReconfigureLoggers not set */
    EXPECT_EQ(sent(), std::vector<std::string>{"CE,D1,C"});

    reg_set_string(HKEY_LOCAL_MACHINE, SERVER_KEY, "ReconfigureLoggers", "ON");
    EXPECT_EQ(srv_ce(NULL, "D1", 'c'), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"QL", "TL,*,2", "DL,LOGA," + u, "DL,LOGB," + u, "CE,D1,C",
                                                "EL,LOGA," + u, "EL,LOGB," + u}));
    EXPECT_EQ(srv_cp(NULL, "CALC1", 'r'), 0); /* R runs without the pause */
    EXPECT_EQ(sent(), std::vector<std::string>{"CP,CALC1,R"});

    srv_set_ask(answer_no);
    EXPECT_EQ(srv_cp(NULL, "CALC1", 't'), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"QL", "TL,*,2", "CP,CALC1,T"}));
    srv_set_ask(answer_yes);

}

TEST_F(Commands, LoggerPauseFailsPartWayOrFindsNoLoggers)
{
    const std::string u = user_name();
    reg_set_string(HKEY_LOCAL_MACHINE, SERVER_KEY, "ReconfigureLoggers", "on");
    srv_set_ask(answer_yes);
    plant.pipe_reply("QL", 1, "2");
    plant.pipe_reply("TL,*,2", 0, "2,LOGA,1,0,0,5;LOGB,1,0,0,5");
    plant.pipe_reply("DL,LOGB," + u, 0, "-1,5,denied");
    plant.pipe_reply("QL", 0, "0");
    plant.pipe_reply("*", 0, "0");
    errno = 0;
    EXPECT_EQ(srv_ce(NULL, "D1", 'c'), -1);
    EXPECT_EQ(errno, 5);
    EXPECT_EQ(sent(), (std::vector<std::string>{"QL", "TL,*,2", "DL,LOGA," + u, "DL,LOGB," + u, "EL,LOGA," + u}));
    /* No loggers at all: the order goes ahead. */
    EXPECT_EQ(srv_ce(NULL, "D1", 'c'), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"QL", "CE,D1,C"}));
}

TEST_F(Commands, SwitchesOfTheServersMachine)
{
    EXPECT_EQ(srv_reconfigure_loggers_enabled(NULL), 0);
    reg_set_string(HKEY_LOCAL_MACHINE, SERVER_KEY, "ReconfigureLoggers", "On");
    reg_set_string(HKEY_LOCAL_MACHINE, SERVER_KEY, "Alarms From Desktop", "ON");
    reg_set_string(HKEY_LOCAL_MACHINE, SERVER_KEY, "Trends From Desktop", "ONCE");
    EXPECT_EQ(srv_reconfigure_loggers_enabled("localhost"), 1);
    EXPECT_EQ(srv_desktop_switch(NULL, "Alarms"), 1);
    EXPECT_EQ(srv_desktop_switch(NULL, "Trends"), 0);
    EXPECT_EQ(srv_desktop_switch("https://scada2/", "Alarms"), 0);
}

TEST_F(Commands, ChannelGroupList)
{
    std::string root = scratch_dir("srvcmd_groups");
    SetEnvironmentVariableA("VNT_CURRENT_CONFIG", root.c_str());
    make_dirs({root + "\\DEV_1", root + "\\DEV_2", root + "\\MIX"});
    write_text_file(root + "\\DEV_1\\config", "x");
    write_text_file(root + "\\DEV_1\\ai", "x");
    write_text_file(root + "\\DEV_2\\config", "x");
    write_text_file(root + "\\DEV_2\\ai", "x");
    write_text_file(root + "\\DEV_2\\ao", "x");
    write_text_file(root + "\\MIX\\config", "x");
    write_text_file(root + "\\MIX\\ao", "x");
    plant.pipe_reply("QE,", 0, "2");
    plant.pipe_reply("IE,*,2", 0, "2,dev,1,PUMP,DEV_1,AI:8,,,,,DG:1;dev,2,BOIL,DEV_2,AI:4,DI:2,AO:1,,,");
    plant.pipe_reply("QP,", 0, "1");
    plant.pipe_reply("IP,*,1", 0, "1,MIX,MIXER,MX:3,0,A");
    char out[512];
    /* DEV_2's digital inputs have no channel file: left out. */
    ASSERT_EQ(srv_channel_groups(NULL, out, sizeof out), 5);
    EXPECT_STREQ(out, "3,PUMP,AI,8,1;PUMP DIAGNOSTICS,DG,1,1;BOIL ANALOG INPUTS,AI,4,1;"
                      "BOIL ANALOG OUTPUTS,AO,1,1;MIXER,MX,3,1;");
    /* An output too small is refused, never overrun. */
    char small[40];
    memset(small, 0x5A, sizeof small);
    EXPECT_EQ(srv_channel_groups(NULL, small, 30), -1);
    EXPECT_EQ((uint8_t)small[30], 0x5A);
    SetEnvironmentVariableA("VNT_CURRENT_CONFIG", NULL);
    remove_tree(root);
}

} // namespace
