/* CDIChanDevSpec and CDOChanDevSpec: the "Digital Input Device Specific
 * Configuration" and "Digital Output Device Specific Configuration" dialogs that
 * DLL_ConfigChanDevSpecific runs for a digital input channel (model 340 only) and a
 * digital output channel. They edit the channel's DigitalInputHardware (the input
 * number) and DigitalOutputHardware (digital output or relay, its number, and the
 * alarms that drive a relay) in place; the limits per model are in
 * dlg_digital_lists.
 *
 * Use:  CDOChanDevSpec dialog(owner, device, kind, unused, channel, changed);
 *       dialog.DoModal();   // *changed becomes 1 only when OK stored a change */
#ifndef CRYVA_DLG_DIGITAL_H
#define CRYVA_DLG_DIGITAL_H

#include "dlg_channel.h"
#include "dlg_digital_lists.h"

class CDIChanDevSpec : public CfChannelDialog {
public:
    CDIChanDevSpec(HWND owner, HostDeviceRecord *device, int kind, int unused, ChannelConfig *channel,
                   int *changed);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CfExchange *dx) override;
    const char *HelpTopic() const override;
    CfReactionTable Reactions() const override;

private:
    void OnOkButton();

    unsigned input_number_;
};

class CDOChanDevSpec : public CfChannelDialog {
public:
    CDOChanDevSpec(HWND owner, HostDeviceRecord *device, int kind, int unused, ChannelConfig *channel,
                   int *changed);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CfExchange *dx) override;
    const char *HelpTopic() const override;
    CfReactionTable Reactions() const override;

private:
    void OnOutputType();
    void OnAlarm();
    void OnOkButton();
    void ApplyVisibility();

    DoFields fields_;
    CfComboBox alarm_list_;
};

#endif
