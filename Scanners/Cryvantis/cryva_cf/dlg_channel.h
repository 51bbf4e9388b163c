/* CfChannelDialog: what every channel dialog holds besides its own members (the
 * channel kind, the ChannelConfig being edited, the caller's changed flag and the
 * device's "Model", the one field of the HostDeviceRecord they read), and the one
 * way they report a stored change.
 *
 * Base of CChanDevSpec (dlg_ai), CAOChanDevSpec (dlg_ao), CDIChanDevSpec and
 * CDOChanDevSpec (dlg_digital); each keeps its own exchange, rules and OK. */
#ifndef CRYVA_DLG_CHANNEL_H
#define CRYVA_DLG_CHANNEL_H

#include "cf_dialog.h"

class CfChannelDialog : public CDialog {
protected:
    CfChannelDialog(UINT template_id, HWND owner, HostDeviceRecord *device, int kind, ChannelConfig *channel,
                    int *changed)
        : CDialog(template_id, owner), device_(device), kind_(kind), channel_(channel), changed_(changed),
          model_(host_device_model(device))
    {
    }
    /* OK stored something: the caller's flag is only ever set, never cleared. */
    void ReportChanged() { *changed_ = 1; }

    HostDeviceRecord *device_;
    int kind_;
    ChannelConfig *channel_;
    int *changed_;
    int model_;
};

#endif
