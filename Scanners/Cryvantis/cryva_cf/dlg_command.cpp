/* CSendCommand: the command dialog. See dlg_command.h. */
#include "dlg_command.h"

#include "dlg_command_ids.h"
#include "link.h"
#include "link_messages.h"

#include <errno.h>
#include <string.h>

// Sends one typed instrument command and shows what a query returns. OnSend copies the edit box
// into command_, blanks the old reply and calls command_send, which opens the link, writes, reads
// only for a line with "?", and closes the link again. A failure returns as -1 with a message text
// for OnSend to show; a reply reaches the window through response_ and a last UpdateData(false).
int command_send(const ConnectionSettings *settings, const std::string &command, std::string *reply,
                 const char **message)
{
    reply->clear();
    if (link_open(settings) != 0) {
        *message = LINK_MSG_OPEN;
        return -1;
    }
    /* The "?" that makes a query must be in what is sent, not in a cut-off tail. */
    std::string line = command.substr(0, COMMAND_MAX_CHARS) + "\r\n";
    // A 300-character command whose only "?" is at index 260 goes out as 255 bytes without it, so
    // no read is tried and the reply stays empty.
    const char *failure = NULL;
    char received[COMMAND_REPLY_SIZE];
    if (link_write(line.data(), (int)line.size()) != 0)
        failure = LINK_MSG_SEND;
    else if (line.find('?') != std::string::npos && link_read(received, sizeof received) != 0)
        failure = LINK_MSG_READ;
    else if (line.find('?') != std::string::npos)
        *reply = received;
    // Saved here because link_close may change errno before the caller sees it.
    int error = errno;
    link_close();
    if (failure) {
        *message = failure;
        errno = error;
        return -1;
    }
    return 0;
}

CSendCommand::CSendCommand(HWND owner, ConnectionSettings *settings)
    : CDialog(IDD_SEND_COMMAND, owner), settings_(settings)
{
}

void CSendCommand::DoDataExchange(CfExchange *dx)
{
    cf_ddx_text(dx, IDC_COMMAND_TEXT, command_);
    cf_ddx_text(dx, IDC_COMMAND_REPLY, response_);
}

CfReactionTable CSendCommand::Reactions() const
{
    static const CfReaction reactions[] = {
        cf_react(IDC_COMMAND_SEND, BN_CLICKED, &CSendCommand::OnSend),
    };
    return cf_reactions(reactions);
}

void CSendCommand::OnSend()
{
    if (!UpdateData(true))
        return;
    response_.clear();
    UpdateData(false); /* the last reply goes before the next command does */
    if (command_.empty()) {
        cf_message_box(GetSafeHwnd(), COMMAND_MSG_EMPTY, MB_ICONERROR);
        return;
    }
    CfWaitCursor wait;
    const char *message = NULL;
    std::string reply;
    int rc = command_send(settings_, command_, &reply, &message);
    // The wait cursor ends before a message box can open.
    wait.End();
    if (rc != 0) {
        cf_message_box(GetSafeHwnd(), message, MB_ICONERROR);
        return;
    }
    response_ = reply;
    UpdateData(false);
}
