/* CSendCommand: the "Send Command" dialog that the device settings dialog opens
 * with its "&Command" button. The user types one instrument command; "Send" (or
 * Enter) sends it over the instrument link and shows the reply of a query.
 *
 * The link is opened on the settings it is given (the device dialog's working
 * copy) for each send and closed again. Nothing is stored.
 *
 * Use:  CSendCommand dialog(owner_window, &working_copy);  dialog.DoModal(); */
#ifndef CRYVA_DLG_COMMAND_H
#define CRYVA_DLG_COMMAND_H

#include <windows.h>

#include "device_config.h"

class CSendCommand {
public:
    CSendCommand(HWND owner, ConnectionSettings *settings);
    /* Runs the dialog modally; IDCANCEL when it is closed. */
    INT_PTR DoModal();

private:
    HWND owner_;
    ConnectionSettings *settings_;
};

#endif
