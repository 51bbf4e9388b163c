/* CChanDevSpec: the "Analog Input Device Specific Configuration" dialog that
 * DLL_ConfigChanDevSpecific runs for an analog input channel. It edits the
 * channel's AnalogInputHardware in place: the input name, the reading, and, with
 * "Configure" ticked, the input set-up the driver sends; which set-up fields and
 * list entries it offers follow the device's model and the chosen sensor type
 * (the rules are in dlg_ai_lists).
 *
 * Use:  CChanDevSpec dialog(owner, device, kind, unused, channel, changed);
 *       dialog.DoModal();   // *changed becomes 1 only when OK stored a change */
#ifndef CRYVA_DLG_AI_H
#define CRYVA_DLG_AI_H

#include <string>

#include "dlg_ai_lists.h"
#include "dlg_channel.h"

class CChanDevSpec : public CfChannelDialog {
public:
    CChanDevSpec(HWND owner, HostDeviceRecord *device, int kind, int unused, ChannelConfig *channel,
                 int *changed);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CfExchange *dx) override;
    void OnOK() override;
    const char *HelpTopic() const override;
    CfReactionTable Reactions() const override;

private:
    /* Reactions. */
    void OnConfigure();
    void OnFilter();
    void OnSensorType();
    void OnCompensation();
    void OnUnitsMode();
    void OnReading();
    void OnExcitation();
    void OnRange();
    void OnCurve();

    /* List builds: fill, position reset, select. */
    static void Build(CfComboBox &box, AiList list, int &position, int reset_value);
    void BuildRanges();
    void BuildExcitations();
    void BuildCurves();
    /* The visibility rules in their three groups. */
    void ApplySensorTypeRow();
    void ApplyFieldGroup();
    void ApplyDwellAndCurveRows();
    void ApplyFilterGroup();
    void ApplyFullSet();

    AiFields fields_;
    std::string input_;
    CfComboBox reading_list_, sensor_list_, excitation_list_, range_list_, curve_list_, compensation_list_;
    CfComboBox coefficient_list_, units_list_;
};

#endif
