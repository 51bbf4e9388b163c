/* The analog output channel dialog (see dlg_ao.h): the window side of the rules in
 * dlg_ao_lists. The loop-parameter entries carry their values as item data; the
 * selected entry's value is what OK stores. */
#include "dlg_ao.h"

#include <string.h>

#include "dlg_ao_ids.h"

CAOChanDevSpec::CAOChanDevSpec(HWND owner, HostDeviceRecord *device, int kind, int, ChannelConfig *channel,
                               int *changed)
    : CfChannelDialog(IDD_CHAN_AO, owner, device, kind, channel, changed)
{
    // AoFields has no initial values of its own; the real ones are loaded from the channel in
    // OnInitDialog.
    memset(&fields_, 0, sizeof fields_);
}

const char *CAOChanDevSpec::HelpTopic() const
{
    return "AOCHANDEVSPEC";
}

CfReactionTable CAOChanDevSpec::Reactions() const
{
    static const CfReaction table[] = {
        cf_react(IDC_AO_OUTPUT_TYPE, CBN_SELCHANGE, &CAOChanDevSpec::OnOutputType),
        cf_react(IDC_AO_NUMBER, EN_CHANGE, &CAOChanDevSpec::OnOutputNumber),
        cf_react(IDOK, BN_CLICKED, &CAOChanDevSpec::OnOkButton),
    };
    return cf_reactions(table);
}

void CAOChanDevSpec::DoDataExchange(CfExchange *dx)
{
    // The loop parameter is missing from this exchange on purpose of its data: a list position is
    // not the parameter's value, so OnOkButton reads the selected entry's item data instead.
    cf_ddx_cbindex(dx, IDC_AO_OUTPUT_TYPE, fields_.output_type);
    cf_ddx_uint(dx, IDC_AO_NUMBER, fields_.output_number);
    cf_ddv_uint_range(dx, fields_.output_number, AO_OUTPUT_NUMBER_MIN, AO_OUTPUT_NUMBER_MAX);
    cf_ddx_check(dx, IDC_AO_BIPOLAR, fields_.bipolar);
    cf_ddx_check(dx, IDC_AO_PID, fields_.pid_controlled);
    cf_ddx_float(dx, IDC_AO_VALUE_100, fields_.output_100);
    cf_ddx_float(dx, IDC_AO_VALUE_M100, fields_.output_minus_100);
}

BOOL CAOChanDevSpec::OnInitDialog()
{
    // The lists must be attached before they are filled below.
    type_list_.Attach(GetSafeHwnd(), IDC_AO_OUTPUT_TYPE);
    loop_list_.Attach(GetSafeHwnd(), IDC_AO_LOOP_PARAMETER);
    CenterWindow();
    AnalogOutputHardware hw = hw_ao_read(channel_);
    // The loaded output type is already limited to the entries that the next line puts in the
    // list, so it can serve directly as a position.
    fields_ = ao_fields_load(model_, &hw);
    type_list_.Fill(ao_output_type_names, (size_t)ao_output_type_count(model_));

    loop_list_.ResetContent();
    // Values the model does not offer are skipped, so positions and values drift apart. On model
    // 350 the first value added is 4, which is why each entry carries its value as item data.
    for (int value = 0; value < HW_LOOP_PARAMETER_COUNT; value++) {
        if (!ao_loop_parameter_offered(model_, value))
            continue;
        int position = loop_list_.AddString(hw_loop_parameter_names[value]);
        loop_list_.SetItemData(position, (DWORD_PTR)value);
    }
    // The first entry is the fallback when the stored parameter is not offered by this model. OK
    // then stores that first entry's value unless the user picks another.
    loop_list_.SetCurSel(0);
    for (int position = 0; position < loop_list_.GetCount(); position++)
        if ((int)loop_list_.GetItemData(position) == fields_.loop_parameter)
            loop_list_.SetCurSel(position);

    ApplyVisibility();
    UpdateData(false);
    return TRUE;
}

void CAOChanDevSpec::ApplyVisibility()
{
    // Everything here is decided from fields_, not from the controls, so callers must have loaded
    // or exchanged the members first.
    bool analog = fields_.output_type == AO_ANALOG_OUTPUT;
    SetItemTextQuiet(IDC_AO_NUMBER_LABEL, ao_number_label(fields_.output_type));
    EnableItem(IDC_AO_NUMBER, ao_number_enabled(model_, fields_.output_type));
    static const int analog_items[] = {IDC_AO_BIPOLAR, IDC_AO_VALUE_100_LABEL, IDC_AO_VALUE_100,
                                       IDC_AO_VALUE_M100_LABEL, IDC_AO_VALUE_M100};
    for (int id : analog_items)
        ShowItem(id, analog);
    ShowItem(IDC_AO_PID, ao_pid_shown(model_, fields_.output_type, fields_.output_number));
    ShowItem(IDC_AO_LOOP_LABEL, !analog);
    ShowItem(IDC_AO_LOOP_PARAMETER, !analog);
}

void CAOChanDevSpec::OnOutputType()
{
    if (!UpdateData(true))
        return;
    ApplyVisibility();
    // On model 370 a control loop has a fixed number and its edit is disabled by ApplyVisibility.
    // A number typed before, such as 3, is therefore put back to 1 and shown, since the user could
    // no longer correct it.
    if (model_ == MODEL_370 && fields_.output_type == AO_LOOP_PARAMETER) {
        fields_.output_number = ao_output_number_shown(model_, fields_.output_type, fields_.output_number);
        UpdateData(false);
    }
}

// The number matters to visibility because model 340 shows the PID check box for output 2 only.
// Text that fails the exchange leaves the controls as they are.
void CAOChanDevSpec::OnOutputNumber()
{
    if (UpdateData(true))
        ApplyVisibility();
}

void CAOChanDevSpec::OnOkButton()
{
    if (!UpdateData(true))
        return;
    // A position below 0 means no selection; the parameter loaded from the channel is then kept.
    int position = loop_list_.GetCurSel();
    if (position >= 0)
        fields_.loop_parameter = (int)loop_list_.GetItemData(position);
    // The area is read again and serves both as the basis of the comparison and as the copy to be
    // changed. It goes back to the channel, and the caller's flag is set, only when a member
    // differs; the dialog closes in either case.
    AnalogOutputHardware hw = hw_ao_read(channel_);
    if (ao_fields_differ(&fields_, &hw)) {
        ao_fields_store(&fields_, &hw);
        hw_ao_write(channel_, &hw);
        ReportChanged();
    }
    EndDialog(IDOK);
}
