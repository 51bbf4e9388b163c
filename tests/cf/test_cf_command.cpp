/* One instrument command over the link, as the command dialog sends it, against the
 * instrument simulator over TCP: a query's reply as received, a setting command
 * that reads nothing, the 253-character cut (and a "?" beyond it), and the
 * failures with their messages. */
#include "dlg_command.h"
#include "link.h"
#include "link_messages.h"

#include "instsim_client.h"
#include "sim_address.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

using instsim::InstSim;
using Log = std::vector<std::string>;

namespace {

/* Each case ends within its deadline, with its simulator (see case_deadline.h). */
[[maybe_unused]] const bool deadline_installed = (case_deadline_install(), true);

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&settings, 0, sizeof settings);
        settings.model = MODEL_340;
        sim_listen_for(sim, settings);
        sim.live(false);
        sim.reading("A", "kelvin", 77.35);
    }
    InstSim sim{340};
    ConnectionSettings settings;
};

} // namespace

TEST_F(CommandTest, SentAsTypedAndAQueryAnswered)
{
    std::string long_setting = "SETP 2," + std::string(300, '5');
    std::string long_query = std::string(253, ' ') + "?KRDG? A";
    struct Case {
        std::string command, sent, reply;
    } cases[] = {
        {"KRDG? A", "KRDG? A\r\n", "+77.3500\r\n"},
        {"SETP 1,4.5", "SETP 1,4.5\r\n", ""},
        {long_setting, long_setting.substr(0, 253) + "\r\n", ""},
        {long_query, std::string(253, ' ') + "\r\n", ""}, /* its "?" is cut off: no query */
    };
    size_t mark = 0;
    for (const Case &c : cases) {
        std::string reply = "left over";
        const char *message = nullptr;
        EXPECT_EQ(0, command_send(&settings, c.command, &reply, &message)) << c.sent << (message ? message : "");
        EXPECT_EQ(c.reply, reply) << c.sent;
        long end = sim.wait_for("ABORT\r\n", mark);
        ASSERT_GE(end, 0);
        Log log = sim.log(mark);
        log.resize((size_t)(end + 1) - mark);
        EXPECT_EQ(Log({c.sent, "ABORT\r\n"}), log);
        mark = (size_t)end + 1;
    }
    EXPECT_EQ("+4.5000", sim.ask("SETP? 1"));
}

TEST_F(CommandTest, FailuresAndTheirMessages)
{
    std::string reply;
    const char *message = nullptr;
    sim.fault("noreply 1 KRDG?");
    EXPECT_EQ(-1, command_send(&settings, "KRDG? A", &reply, &message));
    EXPECT_STREQ(LINK_MSG_READ, message);
    EXPECT_EQ("", reply);
    EXPECT_GE(sim.wait_for("ABORT\r\n"), 0) << "the link is closed after a failure too";

    ConnectionSettings nowhere = settings_to_nowhere(settings);
    EXPECT_EQ(-1, command_send(&nowhere, "KRDG? A", &reply, &message));
    EXPECT_STREQ(LINK_MSG_OPEN, message);
}
