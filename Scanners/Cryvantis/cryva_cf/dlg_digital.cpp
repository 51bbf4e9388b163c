/* The digital channel dialogs (see dlg_digital.h): the window side of the rules in
 * dlg_digital_lists. The alarm entries carry their values as item data. */
#include "dlg_digital.h"

#include <string.h>

#include "dlg_digital_ids.h"

/* ---- digital input ---- */

CDIChanDevSpec::CDIChanDevSpec(HWND owner, HostDeviceRecord *device, int kind, int, ChannelConfig *channel,
                               int *changed)
    : CfChannelDialog(IDD_CHAN_DI, owner, device, kind, channel, changed), input_number_(0)
{
}

const char *CDIChanDevSpec::HelpTopic() const
{
    return "DICHANDEVSPEC";
}

CfReactionTable CDIChanDevSpec::Reactions() const
{
    static const CfReaction table[] = {
        cf_react(IDOK, BN_CLICKED, &CDIChanDevSpec::OnOkButton),
    };
    return cf_reactions(table);
}

void CDIChanDevSpec::DoDataExchange(CfExchange *dx)
{
    cf_ddx_uint(dx, IDC_DI_NUMBER, input_number_);
    // Typed numbers outside the range fail the exchange, and OnOkButton then returns with the
    // dialog still open.
    cf_ddv_uint_range(dx, input_number_, DI_INPUT_NUMBER_MIN, DI_INPUT_NUMBER_MAX);
}

BOOL CDIChanDevSpec::OnInitDialog()
{
    CenterWindow();
    // Only the shown number is corrected here. A stored 0 shows as 1, so OK without an edit finds
    // 1 against 0, writes the area and reports a change.
    input_number_ = di_input_number_shown(hw_di_read(channel_).input_number);
    UpdateData(false);
    return TRUE;
}

void CDIChanDevSpec::OnOkButton()
{
    if (!UpdateData(true))
        return;
    // The whole area is read again and one member replaced, so the write keeps the others as
    // stored.
    DigitalInputHardware hw = hw_di_read(channel_);
    if (input_number_ != hw.input_number) {
        hw.input_number = (uint8_t)input_number_;
        hw_di_write(channel_, &hw);
        ReportChanged();
    }
    EndDialog(IDOK);
}

/* ---- digital output ---- */

CDOChanDevSpec::CDOChanDevSpec(HWND owner, HostDeviceRecord *device, int kind, int, ChannelConfig *channel,
                               int *changed)
    : CfChannelDialog(IDD_CHAN_DO, owner, device, kind, channel, changed)
{
    memset(&fields_, 0, sizeof fields_);
}

const char *CDOChanDevSpec::HelpTopic() const
{
    return "DOCHANDEVSPEC";
}

CfReactionTable CDOChanDevSpec::Reactions() const
{
    static const CfReaction table[] = {
        cf_react(IDC_DO_OUTPUT_TYPE, CBN_SELCHANGE, &CDOChanDevSpec::OnOutputType),
        cf_react(IDC_DO_ALARM_TYPE, CBN_SELCHANGE, &CDOChanDevSpec::OnAlarm),
        cf_react(IDOK, BN_CLICKED, &CDOChanDevSpec::OnOkButton),
    };
    return cf_reactions(table);
}

// The alarm type is missing here because its list position need not be its value; OnAlarm takes it
// from the item data instead.
void CDOChanDevSpec::DoDataExchange(CfExchange *dx)
{
    cf_ddx_cbindex(dx, IDC_DO_OUTPUT_TYPE, fields_.output_type);
    cf_ddx_uint(dx, IDC_DO_OUTPUT, fields_.output);
    cf_ddx_uint(dx, IDC_DO_ALARM_CHANNEL, fields_.alarm_channel);
}

BOOL CDOChanDevSpec::OnInitDialog()
{
    CfComboBox type_list;
    type_list.Attach(GetSafeHwnd(), IDC_DO_OUTPUT_TYPE);
    alarm_list_.Attach(GetSafeHwnd(), IDC_DO_ALARM_TYPE);
    CenterWindow();
    DigitalOutputHardware hw = hw_do_read(channel_);
    // The limits are already applied to these fields, so a stored number outside them differs from
    // the area and is written on OK even without an edit.
    fields_ = do_fields_load(model_, &hw);
    // The names must be in the list before UpdateData(false) below selects one by index.
    type_list.Fill(do_output_type_names);
    /* Model 218's digital outputs are its relays. */
    if (model_ == MODEL_218)
        EnableItem(IDC_DO_OUTPUT_TYPE, false);

    alarm_list_.ResetContent();
    for (int value = DO_ALARM_NONE; value <= DO_ALARM_BOTH; value++) {
        // Model 340 gets only "None" and "Both", at positions 0 and 1 but with values 0 and 3,
        // hence the item data.
        if (!do_alarm_offered(model_, value))
            continue;
        int position = alarm_list_.AddString(do_alarm_names[value]);
        alarm_list_.SetItemData(position, (DWORD_PTR)value);
    }
    // The first entry stays selected if no entry carries the stored alarm type; fields_ keeps the
    // stored value until the user selects an entry.
    alarm_list_.SetCurSel(0);
    for (int position = 0; position < alarm_list_.GetCount(); position++)
        if ((int)alarm_list_.GetItemData(position) == fields_.alarm_type)
            alarm_list_.SetCurSel(position);

    ApplyVisibility();
    UpdateData(false);
    return TRUE;
}

// Works from fields_ alone, so callers bring it up to date first. Hidden controls still take part
// in the exchange and keep their values.
void CDOChanDevSpec::ApplyVisibility()
{
    bool alarm = do_alarm_shown(&fields_);
    ShowItem(IDC_DO_ALARM_LABEL, alarm);
    ShowItem(IDC_DO_ALARM_TYPE, alarm);
    bool channel = do_alarm_channel_shown(model_, &fields_);
    ShowItem(IDC_DO_CHANNEL_LABEL, channel);
    ShowItem(IDC_DO_ALARM_CHANNEL, channel);
}

void CDOChanDevSpec::OnOutputType()
{
    if (UpdateData(true))
        ApplyVisibility();
}

void CDOChanDevSpec::OnAlarm()
{
    // Fetches the current output type as well, since the visibility rules depend on it together
    // with the alarm type.
    if (!UpdateData(true))
        return;
    int position = alarm_list_.GetCurSel();
    if (position >= 0)
        fields_.alarm_type = (int)alarm_list_.GetItemData(position);
    ApplyVisibility();
}

void CDOChanDevSpec::OnOkButton()
{
    if (!UpdateData(true))
        return;
    // Out-of-range numbers are adjusted without a message: 0 becomes 1, and an alarm channel of
    // 300 on model 340 becomes 255. This must come before the compare and the store, which narrows
    // each field to one byte.
    do_apply_limits(model_, &fields_);
    DigitalOutputHardware hw = hw_do_read(channel_);
    if (do_fields_differ(&fields_, &hw)) {
        do_fields_store(&fields_, &hw);
        hw_do_write(channel_, &hw);
        ReportChanged();
    }
    EndDialog(IDOK);
}
