/* CAOChanDevSpec: the "Analog Output Device Specific Configuration" dialog that
 * DLL_ConfigChanDevSpecific runs for an analog output channel. It edits the
 * channel's AnalogOutputHardware in place: an analog output of the instrument
 * (number, bipolar, PID control, the values at +-100%) or one parameter of a
 * control loop (loop number, parameter); the parameters on offer follow the
 * device's model (the rules are in dlg_ao_lists).
 *
 * Use:  CAOChanDevSpec dialog(owner, device, kind, unused, channel, changed);
 *       dialog.DoModal();   // *changed becomes 1 only when OK stored a change */
#ifndef CRYVA_DLG_AO_H
#define CRYVA_DLG_AO_H

#include "dlg_ao_lists.h"
#include "dlg_channel.h"

class CAOChanDevSpec : public CfChannelDialog {
public:
    CAOChanDevSpec(HWND owner, HostDeviceRecord *device, int kind, int unused, ChannelConfig *channel,
                   int *changed);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CfExchange *dx) override;
    const char *HelpTopic() const override;
    CfReactionTable Reactions() const override;

private:
    void OnOutputType();
    void OnOutputNumber();
    void OnOkButton();
    void ApplyVisibility();

    AoFields fields_;
    CfComboBox type_list_, loop_list_;
};

#endif
