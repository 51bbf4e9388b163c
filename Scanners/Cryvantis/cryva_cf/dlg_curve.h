/* CLoadCurve: the "Curve" dialog that the device settings dialog opens with its
 * "&Curve" button. The user picks one of the instrument's curve slots; "Load"
 * reads a curve file and writes it into that slot over the instrument link, and
 * remembers the file's name as the slot's name; "Save" reads the slot's curve from
 * the instrument and writes a curve file (curve_transfer does both).
 *
 * The link is opened on the settings it is given (the device dialog's working
 * copy, so that unsaved edits are used) for each operation and closed again.
 *
 * Use:  CLoadCurve dialog(owner_window, &working_copy);  dialog.DoModal(); */
#ifndef CRYVA_DLG_CURVE_H
#define CRYVA_DLG_CURVE_H

#include <windows.h>

#include <memory>
#include <string>

#include "cf_dialog.h"
#include "device_config.h"

class CLoadCurve : public CDialog {
public:
    CLoadCurve(HWND owner, ConnectionSettings *settings);

protected:
    BOOL OnInitDialog() override;
    const char *HelpTopic() const override { return "LoadCurve"; }
    CfReactionTable Reactions() const override;

private:
    void OnLoad();
    void OnSave();
    /* Rebuilds the slot list from the curve names. */
    void FillSlots();
    /* The number at the start of the selected entry; 0 when none is selected. */
    int SelectedSlot() const;
    /* Runs the open or save file dialog for the model's curve files, leaving the
     * current directory as it was; 1 with *path when a path was chosen. */
    int ChooseFile(bool open, const char *initial_name, DWORD flags, std::string *path);
    static int ChooseSavePath(void *context, const struct CurveHeader *header, char *path, size_t size);

    ConnectionSettings *settings_;
    CfComboBox slots_;
    std::unique_ptr<CfWaitCursor> wait_; /* the running operation's, empty between them */
};

#endif
