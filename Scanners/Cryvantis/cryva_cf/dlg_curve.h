/* CLoadCurve: the "Curve" dialog that the device settings dialog opens with its
 * "&Curve" button. The user picks one of the instrument's curve slots; "Load"
 * reads a curve file and writes it into that slot over the instrument link,
 * "Save" reads the slot's curve from the instrument and writes a curve file.
 *
 * The link is opened on the settings it is given (the device dialog's working
 * copy, so that unsaved edits are used) for each operation and closed again.
 *
 * Use:  CLoadCurve dialog(owner_window, &working_copy);  dialog.DoModal(); */
#ifndef CRYVA_DLG_CURVE_H
#define CRYVA_DLG_CURVE_H

#include <windows.h>

#include "device_config.h"

class CLoadCurve {
public:
    CLoadCurve(HWND owner, ConnectionSettings *settings);
    /* Runs the dialog modally; IDCANCEL when it is closed. */
    INT_PTR DoModal();

private:
    HWND owner_;
    ConnectionSettings *settings_;
};

#endif
