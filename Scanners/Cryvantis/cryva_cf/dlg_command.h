/* CSendCommand: the "Send Command" dialog that the device settings dialog opens
 * with its "&Command" button. The user types one instrument command; "Send" (or
 * Enter: it is the default button) sends it over the instrument link and shows the
 * reply of a query (a command with "?").
 *
 * The link is opened on the settings it is given (the device dialog's working
 * copy, so that unsaved edits are used) for each send and closed again. Nothing is
 * stored; the dialog is not centred.
 *
 * Use:  CSendCommand dialog(owner_window, &working_copy);  dialog.DoModal(); */
#ifndef CRYVA_DLG_COMMAND_H
#define CRYVA_DLG_COMMAND_H

#include <windows.h>

#include <string>

#include "cf_dialog.h"
#include "device_config.h"

#define COMMAND_MAX_CHARS   253 /* what is sent of a longer command, before CR LF */
#define COMMAND_REPLY_SIZE  255
#define COMMAND_MSG_EMPTY   "No Command Entered to Send"

/* One command over the link: opened, the command (cut to 253 characters, CR LF
 * added) written, a query's reply read (as received, line end included; "" for a
 * command without "?"), closed. 0, or -1 with errno and the message the user sees. */
int command_send(const ConnectionSettings *settings, const std::string &command, std::string *reply,
                 const char **message);

class CSendCommand : public CDialog {
public:
    CSendCommand(HWND owner, ConnectionSettings *settings);

protected:
    void DoDataExchange(CfExchange *dx) override;
    const char *HelpTopic() const override { return "SendCommand"; }
    CfReactionTable Reactions() const override;

private:
    void OnSend();

    ConnectionSettings *settings_;
    std::string command_;
    std::string response_;
};

#endif
