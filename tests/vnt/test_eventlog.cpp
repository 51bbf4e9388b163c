/* Event-log reports: on the NT family one event per report (product name as the
 * source, error type, id 102, the reporting user's identifier when it can be had,
 * the text), seen through the test sink because Wine's event log keeps nothing; on
 * the legacy platform lines appended to "<VNT_ directory><product>.log", also while
 * another process holds the file. */
#include <gtest/gtest.h>

#include <windows.h>

#include <errno.h>
#include <string>
#include <vector>

#include "VNT_EVENTLOG.h"
#include "VNT_REGISTRY.h"
#include "VNT_SYSTEM.h"
#include "test_support.h"

namespace {

struct SeenEvent {
    std::string source, text;
    WORD type, category;
    DWORD id;
    std::vector<BYTE> user; /* empty: none */
};

std::vector<SeenEvent> g_seen;

void sink(const char *source, WORD type, WORD category, DWORD id, PSID user, const char *text)
{
    SeenEvent e{source, text, type, category, id, {}};
    if (user) {
        EXPECT_TRUE(IsValidSid(user));
        const BYTE *bytes = (const BYTE *)user;
        e.user.assign(bytes, bytes + GetLengthSid(user));
    }
    g_seen.push_back(e);
}

/* The process token's user, independent of the name look-up the report makes. */
std::vector<BYTE> token_user()
{
    HANDLE token;
    BYTE buffer[256];
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    BOOL ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    if (!ok)
        return {};
    PSID sid = ((TOKEN_USER *)buffer)->User.Sid;
    return std::vector<BYTE>((BYTE *)sid, (BYTE *)sid + GetLengthSid(sid));
}

class EventLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen.clear();
        event_seam_sink(sink);
    }
    void TearDown() override
    {
        event_seam_sink(NULL);
        sys_seam_platform_id(0);
    }
};

TEST_F(EventLog, OneEventWithSourceIdTextAndTheUser)
{
    errno = 1465;
    SetLastError(1465);
    event_report(".", EVENTLOG_ERROR_TYPE, "cryva_1Dev/Proc Config - <Config> tag not found");
    /* The caller's failure stays as it was. */
    EXPECT_EQ(errno, 1465);
    EXPECT_EQ(GetLastError(), 1465u);
    event_report(NULL, EVENTLOG_WARNING_TYPE, "second");

    ASSERT_EQ(g_seen.size(), 2u);
    const SeenEvent &e = g_seen[0];
    EXPECT_EQ(e.source, registry_product_name());
    EXPECT_EQ(e.type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(e.category, 0);
    EXPECT_EQ(e.id, 102u);
    EXPECT_EQ(e.text, "cryva_1Dev/Proc Config - <Config> tag not found");
    EXPECT_EQ(e.user, token_user());
    EXPECT_FALSE(e.user.empty());
    EXPECT_EQ(g_seen[1].type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(g_seen[1].text, "second");
}

TEST_F(EventLog, AUserThatCannotBeResolvedStillGivesTheEvent)
{
    /* Wine takes the user name from here: one longer than the 32 characters the
     * report looks up. */
    ASSERT_TRUE(SetEnvironmentVariableA("WINEUSERNAME", "a_user_name_of_forty_characters_12345678"));
    event_report(".", EVENTLOG_ERROR_TYPE, "no user");
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_TRUE(g_seen[0].user.empty());
    EXPECT_EQ(g_seen[0].text, "no user");
    EXPECT_EQ(g_seen[0].id, 102u);
}

class LegacyLog : public EventLog {
protected:
    std::string dir_, log_;
    void SetUp() override
    {
        EventLog::SetUp();
        dir_ = scratch_dir("evlog");
        /* The bare prefix's directory, with its separator, as a server's root is. */
        ASSERT_TRUE(SetEnvironmentVariableA("VNT_", (dir_ + "\\").c_str()));
        log_ = dir_ + "\\" + registry_product_name() + ".log";
        sys_seam_platform_id(SYS_PLATFORM_LEGACY);
    }
    void TearDown() override
    {
        EventLog::TearDown();
        SetEnvironmentVariableA("VNT_", NULL);
        remove_tree(dir_);
    }
    std::string log_text() { return test_file_text(log_); }
};

/* "hh:mm:ss mm/dd/yy " in front of the text, CR LF after it. */
void expect_line(const std::string &line, const std::string &text)
{
    ASSERT_EQ(line.size(), 18 + text.size() + 2) << line;
    for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 9u, 10u, 12u, 13u, 15u, 16u})
        EXPECT_TRUE(isdigit((unsigned char)line[i])) << line;
    EXPECT_EQ(line[2], ':');
    EXPECT_EQ(line[5], ':');
    EXPECT_EQ(line[8], ' ');
    EXPECT_EQ(line[11], '/');
    EXPECT_EQ(line[14], '/');
    EXPECT_EQ(line[17], ' ');
    EXPECT_EQ(line.substr(18), text + "\r\n");
}

TEST_F(LegacyLog, ReportsAreAppendedAsLinesInTheProductLog)
{
    event_report(".", EVENTLOG_ERROR_TYPE, "first report");
    event_report(".", EVENTLOG_ERROR_TYPE, "second report");
    EXPECT_TRUE(g_seen.empty()); /* no event log on this platform */
    const std::string text = log_text();
    const size_t split = text.find("\r\n") + 2;
    expect_line(text.substr(0, split), "first report");
    expect_line(text.substr(split), "second report");
}

/* A report's text comes from configuration files: a value holding a line break and
 * a time stamp must not become a line of its own that reads as another report. */
TEST_F(LegacyLog, LineBreaksInTheTextForgeNoLine)
{
    struct Case {
        const char *text, *line;
    } cases[] = {
        {"cfgt_1AI Channel #1 - bad <Tag>\r\n12:00:00 01/01/24 forged",
         "cfgt_1AI Channel #1 - bad <Tag>  12:00:00 01/01/24 forged"},
        {"lone\nfeed", "lone feed"},
        {"lone\rreturn", "lone return"},
        {"tab\tstays", "tab\tstays"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        DeleteFileA(log_.c_str());
        event_report(".", EVENTLOG_ERROR_TYPE, c.text);
        const std::string text = log_text();
        EXPECT_EQ(text.find_first_of("\r\n"), text.size() - 2) << "one line: " << text;
        expect_line(text, c.line);
    }
}

TEST_F(LegacyLog, AReportLandsWhileAnotherWriterHoldsTheFile)
{
    HANDLE other = CreateFileA(log_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    event_report(".", EVENTLOG_ERROR_TYPE, "while shared");
    CloseHandle(other);
    expect_line(log_text(), "while shared");
}

DWORD WINAPI close_later(void *handle)
{
    Sleep(200);
    CloseHandle((HANDLE)handle);
    return 0;
}

TEST_F(LegacyLog, AFileHeldWithoutSharingIsTriedAgainUntilItIsFree)
{
    HANDLE exclusive =
        CreateFileA(log_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    HANDLE thread = CreateThread(NULL, 0, close_later, exclusive, 0, NULL);
    ASSERT_NE(thread, (HANDLE)NULL);
    event_report(".", EVENTLOG_ERROR_TYPE, "after the holder");
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    expect_line(log_text(), "after the holder");
}

} // namespace
