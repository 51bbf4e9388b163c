/* CLoadCurve: the curve dialog. See dlg_curve.h. */
#include "dlg_curve.h"

#include "curve_name.h"
#include "curve_transfer.h"
#include "dlg_curve_ids.h"
#include "link.h"

#include <commdlg.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>


// Moves curves between files and the instrument's slots. Each list entry starts with its slot
// number, which SelectedSlot parses back for both handlers, so list positions need not match slot
// numbers. OnLoad asks for the file before it calls curve_load, while OnSave starts curve_save and
// is called back in ChooseSavePath, because the suggested file name comes from the curve's header.
// OnSave and that callback share wait_.
CLoadCurve::CLoadCurve(HWND owner, ConnectionSettings *settings)
    : CDialog(IDD_LOAD_CURVE, owner), settings_(settings)
{
}

BOOL CLoadCurve::OnInitDialog()
{
    CDialog::OnInitDialog();
    CenterWindow();
    slots_.Attach(GetSafeHwnd(), IDC_CURVE_SLOTS);
    FillSlots();
    // With an empty list this selects nothing; SelectedSlot then gives 0 and both buttons do
    // nothing.
    slots_.SetCurSel(0);
    return TRUE;
}

CfReactionTable CLoadCurve::Reactions() const
{
    static const CfReaction reactions[] = {
        cf_react(IDC_CURVE_LOAD, BN_CLICKED, &CLoadCurve::OnLoad),
        cf_react(IDC_CURVE_SAVE, BN_CLICKED, &CLoadCurve::OnSave),
    };
    return cf_reactions(reactions);
}

void CLoadCurve::FillSlots()
{
    slots_.ResetContent();
    int count = curve_slot_count(settings_->model);
    for (int n = 1; n <= count; n++) {
        // The 16 extra bytes hold the longest int (11 characters) and the 3 of " - ", so the name
        // is not cut.
        char name[LINK_CURVE_NAME_SIZE], entry[LINK_CURVE_NAME_SIZE + 16];
        link_curve_name(settings_, n, name);
        if (!name[0])
            continue;
        snprintf(entry, sizeof entry, "%d - %s", n, name);
        slots_.AddString(entry);
    }
}

int CLoadCurve::SelectedSlot() const
{
    int position = slots_.GetCurSel();
    // atoi stops at the space: "12 - Name" gives 12. Slots count from 1, which leaves 0 free to
    // mean no selection.
    return position < 0 ? 0 : atoi(slots_.GetLBText(position).c_str());
}

int CLoadCurve::ChooseFile(bool open, const char *initial_name, DWORD flags, std::string *path)
{
    char filter[128], extension[16];
    int model = settings_->model;
    snprintf(filter, sizeof filter, "%d Curve Files (*.%d)|*.%d|All Files (*.*)|*.*||", model, model, model);
    snprintf(extension, sizeof extension, "%d", model);
    /* The dialog may move the current directory, which names the slots' registry
     * values: it is put back whatever the user did. */
    char directory[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof directory, directory);
    int rc = cf_file_dialog(open, GetSafeHwnd(), filter, extension, initial_name, flags, path);
    // The call gives 0 on failure and the needed size when the buffer is too small; in both cases
    // directory holds no path to go back to.
    if (n > 0 && n < sizeof directory)
        SetCurrentDirectoryA(directory);
    return rc == 1 && !path->empty() ? 1 : 0;
}

void CLoadCurve::OnLoad()
{
    int slot = SelectedSlot();
    if (slot == 0)
        return;
    char initial[16];
    snprintf(initial, sizeof initial, "*.%d", settings_->model);
    std::string path;
    if (!ChooseFile(true, initial, OFN_FILEMUSTEXIST, &path))
        return;
    CfWaitCursor wait;
    const char *message = NULL;
    int rc = curve_load(settings_, slot, path.c_str(), &message);
    wait.End();
    if (rc != 0) {
        cf_message_box(GetSafeHwnd(), message, MB_ICONERROR);
        return;
    }
    /* The curve is in the instrument whether or not its name could be kept; the
     * list then shows the slot's old name, which is what a user can check. */
    curve_name_remember(slot, path.c_str());
    // Rebuilding the list drops the selection, so the loop below finds the slot again by its
    // number.
    FillSlots();
    for (int i = 0; i < slots_.GetCount(); i++)
        if (atoi(slots_.GetLBText(i).c_str()) == slot)
            slots_.SetCurSel(i);
}

int CLoadCurve::ChooseSavePath(void *context, const CurveHeader *header, char *path, size_t size)
{
    CLoadCurve *self = (CLoadCurve *)context;
    // Ends the wait cursor while the user picks a file. wait_ must be set here, which holds
    // because OnSave fills it before curve_save.
    self->wait_->End();
    char initial[CURVE_NAME_MAX + 16];
    curve_file_initial_name(header, self->settings_->model, initial, sizeof initial);
    std::string chosen;
    int rc = self->ChooseFile(false, initial, 0, &chosen);
    // A path of exactly size characters is refused too, since its NUL would not fit.
    if (!rc || chosen.size() >= size)
        return -1;
    memcpy(path, chosen.c_str(), chosen.size() + 1);
    self->wait_.reset(new CfWaitCursor); /* the points take a while */
    return 0;
}

void CLoadCurve::OnSave()
{
    int slot = SelectedSlot();
    if (slot == 0)
        return;
    wait_.reset(new CfWaitCursor);
    const char *message = NULL;
    int rc = curve_save(settings_, slot, ChooseSavePath, this, &message);
    // Empties wait_ on every outcome, also when the callback ended the cursor and set no new one.
    wait_.reset();
    if (rc < 0)
        cf_message_box(GetSafeHwnd(), message, MB_ICONERROR);
}
