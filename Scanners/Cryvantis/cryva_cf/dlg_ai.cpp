/* The analog input channel dialog (see dlg_ai.h). Its lists and rules are in
 * dlg_ai_lists; this file is the window side: building the lists into the combo
 * boxes, showing and hiding the control groups, the reactions and OK. */
#include "dlg_ai.h"

#include "curve_name.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dlg_ai_ids.h"
#include "link.h"

// Edits one analog input channel through fields_, the decoded form of the channel's hardware
// record. OnInitDialog loads fields_, builds the lists from it and shows the control groups that
// apply. Check boxes, numbers, coefficient and units mode reach fields_ through DoDataExchange,
// while the other lists are stored by their own reactions or reset by Build. A reaction must
// update fields_ first, since visibility and list contents are worked out from it, and then reruns
// just the steps its choice affects. OnOK encodes fields_ back into the channel when something
// differs.
CChanDevSpec::CChanDevSpec(HWND owner, HostDeviceRecord *device, int kind, int, ChannelConfig *channel,
                           int *changed)
    : CfChannelDialog(IDD_CHAN_AI, owner, device, kind, channel, changed)
{
    memset(&fields_, 0, sizeof fields_);
}

const char *CChanDevSpec::HelpTopic() const
{
    return "AI_Chan_Spec";
}

CfReactionTable CChanDevSpec::Reactions() const
{
    // The coefficient list has no reaction, so its choice reaches fields_ with the next exchange.
    static const CfReaction table[] = {
        cf_react(IDC_AI_CONFIGURE, BN_CLICKED, &CChanDevSpec::OnConfigure),
        cf_react(IDC_AI_FILTER, BN_CLICKED, &CChanDevSpec::OnFilter),
        cf_react(IDC_AI_SENSOR_TYPE, CBN_SELCHANGE, &CChanDevSpec::OnSensorType),
        cf_react(IDC_AI_COMPENSATION, CBN_SELCHANGE, &CChanDevSpec::OnCompensation),
        cf_react(IDC_AI_UNITS_MODE, CBN_SELCHANGE, &CChanDevSpec::OnUnitsMode),
        cf_react(IDC_AI_READING, CBN_SELCHANGE, &CChanDevSpec::OnReading),
        cf_react(IDC_AI_EXCITATION, CBN_SELCHANGE, &CChanDevSpec::OnExcitation),
        cf_react(IDC_AI_RANGE, CBN_SELCHANGE, &CChanDevSpec::OnRange),
        cf_react(IDC_AI_CURVE, CBN_SELCHANGE, &CChanDevSpec::OnCurve),
    };
    return cf_reactions(table);
}

void CChanDevSpec::DoDataExchange(CfExchange *dx)
{
    cf_ddx_text(dx, IDC_AI_INPUT, input_);
    cf_ddv_max_chars(dx, input_, AI_INPUT_MAX_CHARS);
    cf_ddx_check(dx, IDC_AI_CONFIGURE, fields_.configure);
    cf_ddx_cbindex(dx, IDC_AI_COEFFICIENT, fields_.coefficient);
    cf_ddx_cbindex(dx, IDC_AI_UNITS_MODE, fields_.units_mode);
    cf_ddx_check(dx, IDC_AI_EXCITATION_ON, fields_.excitation_on);
    cf_ddx_check(dx, IDC_AI_AUTORANGE, fields_.autorange);
    cf_ddx_uint(dx, IDC_AI_DWELL, fields_.dwell_time);
    // The range checks are called whether or not the field's group is shown, so the loaded values
    // of hidden fields have to lie within these limits too. Each check belongs directly after the
    // exchange of its own field.
    cf_ddv_uint_range(dx, fields_.dwell_time, AI_DWELL_TIME_MIN, AI_DWELL_TIME_MAX);
    cf_ddx_uint(dx, IDC_AI_PAUSE, fields_.pause_time);
    cf_ddv_uint_range(dx, fields_.pause_time, AI_PAUSE_TIME_MIN, AI_PAUSE_TIME_MAX);
    cf_ddx_check(dx, IDC_AI_FILTER, fields_.filter);
    cf_ddx_uint(dx, IDC_AI_POINTS, fields_.filter_points);
    cf_ddv_uint_range(dx, fields_.filter_points, AI_FILTER_POINTS_MIN, AI_FILTER_POINTS_MAX);
    cf_ddx_uint(dx, IDC_AI_SETTLE, fields_.settle_time);
    cf_ddv_uint_range(dx, fields_.settle_time, AI_SETTLE_TIME_MIN, AI_SETTLE_TIME_MAX);
    cf_ddx_uint(dx, IDC_AI_WINDOW, fields_.window);
    cf_ddv_uint_range(dx, fields_.window, AI_WINDOW_MIN, AI_WINDOW_MAX);
}

void CChanDevSpec::Build(CfComboBox &box, AiList list, int &position, int reset_value)
{
    box.Fill(list.items, (size_t)list.count);
    // position refers to a member of fields_, so a reset changes the stored choice along with the
    // selection. The list and the field therefore agree after each rebuild, which the lists built
    // later from that field rely on.
    position = ai_position_reset(position, list.count, reset_value);
    box.SetCurSel(position);
}

/* A list whose stored choice stays as it is when the list has no such entry. */
static void fill_keeping(CfComboBox &box, AiList list, int position)
{
    box.Fill(list.items, (size_t)list.count);
    // Selecting -1 clears the selection. With a stored position of 7 and a list of 5 entries the
    // box shows nothing, and this function leaves the 7 in the field.
    box.SetCurSel(position >= 0 && position < list.count ? position : -1);
}

BOOL CChanDevSpec::OnInitDialog()
{
    HWND dialog = GetSafeHwnd();
    reading_list_.Attach(dialog, IDC_AI_READING);
    sensor_list_.Attach(dialog, IDC_AI_SENSOR_TYPE);
    coefficient_list_.Attach(dialog, IDC_AI_COEFFICIENT);
    units_list_.Attach(dialog, IDC_AI_UNITS_MODE);
    excitation_list_.Attach(dialog, IDC_AI_EXCITATION);
    range_list_.Attach(dialog, IDC_AI_RANGE);
    compensation_list_.Attach(dialog, IDC_AI_COMPENSATION);
    curve_list_.Attach(dialog, IDC_AI_CURVE);
    CenterWindow();

    AnalogInputHardware hw = hw_ai_read(channel_);
    fields_ = ai_fields_load(model_, &hw);
    input_ = fields_.input;

    /* The lists the template gives (a template's combo data is not applied). */
    fill_keeping(reading_list_, ai_reading_list(), fields_.reading);
    // These two lists are filled without a selection, because the UpdateData(false) at the end
    // selects their entries from fields_.
    coefficient_list_.Fill(ai_coefficient_list().items, (size_t)ai_coefficient_list().count);
    units_list_.Fill(ai_units_mode_list().items, (size_t)ai_units_mode_list().count);
    fill_keeping(excitation_list_, ai_excitation_list(model_, fields_.sensor_type, fields_.units_mode),
                 fields_.input_excitation);
    // The compensation choices of model 350 depend on the sensor type and are built in
    // ApplyFieldGroup, as are its ranges.
    if (model_ != MODEL_350)
        fill_keeping(compensation_list_, ai_compensation_list(model_, fields_.sensor_type), fields_.compensation);

    // Comes before the range list and ApplyFullSet, which both take the sensor type from fields_
    // and need it after any reset.
    Build(sensor_list_, ai_sensor_type_list(model_), fields_.sensor_type, ai_fresh_sensor_type(model_));
    SetItemTextQuiet(IDC_AI_UNITS_LABEL, ai_units_mode_label(model_));
    SetItemTextQuiet(IDC_AI_EXCIT_LABEL, ai_excitation_label(model_));
    if (model_ != MODEL_350)
        Build(range_list_, ai_range_list(model_, fields_.sensor_type, fields_.input_excitation), fields_.range, 0);
    BuildCurves();
    ApplyFullSet();
    // Comes last, so that the controls receive fields_ as the list building has left it.
    UpdateData(false);
    return TRUE;
}

void CChanDevSpec::BuildCurves()
{
    const ConnectionSettings *settings = &host_device_config(device_)->connection;
    curve_list_.ResetContent();
    curve_list_.AddString("0 - None");
    // Position 0 is "0 - None". A stored curve whose slot has no name is shown as that entry too,
    // but fields_.curve keeps its number until the user picks something.
    int selected = 0;
    for (int n = 1; n <= curve_slot_count(model_); n++) {
        char name[LINK_CURVE_NAME_SIZE];
        link_curve_name(settings, n, name);
        // Slots without a name are left out, so a position in the list is not a slot number. If
        // only slots 3 and 21 have names, slot 21 is the third entry at most, which is why the
        // position comes from AddString and not from n.
        if (name[0] == '\0')
            continue;
        // The 16 extra bytes hold the number and the dash: slots go up to 60, and "60 - " takes
        // five characters.
        char entry[LINK_CURVE_NAME_SIZE + 16];
        snprintf(entry, sizeof entry, "%d - %.*s", n, LINK_CURVE_NAME_SIZE - 1, name);
        int position = curve_list_.AddString(entry);
        if (n == fields_.curve)
            selected = position;
    }
    curve_list_.SetCurSel(selected);
}

/* Model 350 offers ranges by sensor type (and, for the NTC RTD, by excitation). */
void CChanDevSpec::BuildRanges()
{
    Build(range_list_, ai_range_list(model_, fields_.sensor_type, fields_.input_excitation), fields_.range, 0);
}

void CChanDevSpec::BuildExcitations()
{
    // For the other models the list filled in OnInitDialog stays, together with its selection.
    if (ai_model_builds_excitations(model_))
        Build(excitation_list_, ai_excitation_list(model_, fields_.sensor_type, fields_.units_mode),
              fields_.input_excitation, 0);
}

void CChanDevSpec::ApplySensorTypeRow()
{
    bool shown = ai_visible_groups(model_, &fields_) & AI_SHOW_SENSOR_TYPE;
    ShowItem(IDC_AI_SENSOR_LABEL, shown);
    ShowItem(IDC_AI_SENSOR_TYPE, shown);
}

void CChanDevSpec::ApplyFieldGroup()
{
    // Worked out from fields_ and not from the controls, so OnSensorType and OnCompensation store
    // the new choice before they come here.
    unsigned shown = ai_visible_groups(model_, &fields_);
    static const int coeff_units[] = {IDC_AI_COEFF_LABEL, IDC_AI_COEFFICIENT, IDC_AI_UNITS_LABEL, IDC_AI_UNITS_MODE};
    for (int id : coeff_units)
        ShowItem(id, shown & AI_SHOW_COEFF_UNITS);
    ShowItem(IDC_AI_EXCIT_LABEL, shown & AI_SHOW_EXCITATION);
    ShowItem(IDC_AI_EXCITATION, shown & AI_SHOW_EXCITATION);
    ShowItem(IDC_AI_RANGE_LABEL, shown & AI_SHOW_RANGE);
    ShowItem(IDC_AI_RANGE, shown & AI_SHOW_RANGE);
    ShowItem(IDC_AI_COMP_LABEL, shown & AI_SHOW_COMPENSATION);
    ShowItem(IDC_AI_COMPENSATION, shown & AI_SHOW_COMPENSATION);
    /* The excitation is settled before the ranges: the NTC RTD's range list
     * depends on it, and its reset would otherwise leave that list stale. */
    BuildExcitations();
    // On model 350 a new sensor type brings new ranges and compensations, so this can change
    // fields_.range and fields_.compensation without the user touching those lists. The other
    // models keep the range list built when the dialog opened.
    if (model_ == MODEL_350) {
        BuildRanges();
        Build(compensation_list_, ai_compensation_list(model_, fields_.sensor_type), fields_.compensation, 0);
    }
}

void CChanDevSpec::ApplyDwellAndCurveRows()
{
    unsigned shown = ai_visible_groups(model_, &fields_);
    static const int setup_370[] = {IDC_AI_EXCITATION_ON, IDC_AI_AUTORANGE, IDC_AI_DWELL_LABEL, IDC_AI_DWELL,
                                    IDC_AI_DWELL_UNIT, IDC_AI_PAUSE_LABEL, IDC_AI_PAUSE, IDC_AI_PAUSE_UNIT};
    for (int id : setup_370)
        ShowItem(id, shown & AI_SHOW_370_SETUP);
    // The filter check box is shown with the curve row, but the fields it governs have a flag of
    // their own in ApplyFilterGroup.
    static const int curve_filter[] = {IDC_AI_CURVE_LABEL, IDC_AI_CURVE, IDC_AI_FILTER_GROUP, IDC_AI_FILTER};
    for (int id : curve_filter)
        ShowItem(id, shown & AI_SHOW_CURVE_FILTER);
}

void CChanDevSpec::ApplyFilterGroup()
{
    unsigned shown = ai_visible_groups(model_, &fields_);
    static const int filter_fields[] = {IDC_AI_POINTS_LABEL, IDC_AI_POINTS, IDC_AI_SETTLE_LABEL,
                                        IDC_AI_SETTLE, IDC_AI_WINDOW_LABEL, IDC_AI_WINDOW};
    for (int id : filter_fields)
        ShowItem(id, shown & AI_SHOW_FILTER_FIELDS);
}

void CChanDevSpec::ApplyFullSet()
{
    // Each step asks for the visible groups again, so the rows after ApplyFieldGroup already
    // reflect the choices it may have reset.
    ApplySensorTypeRow();
    ApplyFieldGroup();
    ApplyDwellAndCurveRows();
    ApplyFilterGroup();
}

void CChanDevSpec::OnConfigure()
{
    // The exchange brings the check box into fields_.configure before the groups are worked out.
    // If a number is refused, the groups stay as they were.
    if (UpdateData(true))
        ApplyFullSet();
}

void CChanDevSpec::OnFilter()
{
    // Ticking the filter box changes the filter fields alone, so the lists are not rebuilt.
    if (UpdateData(true))
        ApplyFilterGroup();
}

void CChanDevSpec::OnSensorType()
{
    // Read straight from the list without an exchange, so an unfinished number in an edit field
    // does not hold up the choice of a sensor type.
    fields_.sensor_type = sensor_list_.GetCurSel();
    ApplyFieldGroup();
}

void CChanDevSpec::OnCompensation()
{
    fields_.compensation = compensation_list_.GetCurSel();
    // Compensation is among the fields the visible groups are worked out from. On model 350 this
    // also refills the compensation list, which selects the position just stored.
    ApplyFieldGroup();
}

void CChanDevSpec::OnUnitsMode()
{
    // The units mode arrives through the exchange, and the excitation list is chosen by it.
    if (UpdateData(true))
        BuildExcitations();
}

void CChanDevSpec::OnReading()
{
    fields_.reading = reading_list_.GetCurSel();
}

void CChanDevSpec::OnExcitation()
{
    fields_.input_excitation = excitation_list_.GetCurSel();
    /* The NTC RTD's highest range exists only with the lowest excitation. */
    if (model_ == MODEL_350)
        BuildRanges();
}

void CChanDevSpec::OnRange()
{
    fields_.range = range_list_.GetCurSel();
}

void CChanDevSpec::OnCurve()
{
    int position = curve_list_.GetCurSel();
    // The entry's text starts with the slot number and atoi stops at the first character that is
    // no digit: "21 - Probe" gives 21 and "0 - None" gives 0. With nothing selected the stored
    // curve is kept.
    if (position >= 0)
        fields_.curve = atoi(curve_list_.GetLBText(position).c_str());
}

void CChanDevSpec::OnOK()
{
    if (!UpdateData(true))
        return;
    // The exchange works on the std::string, so the text has to be copied back into the fixed
    // array before fields_ is compared or stored.
    snprintf(fields_.input, sizeof fields_.input, "%s", input_.c_str());
    // The record is read again here, so the fields are compared with, and stored over, what the
    // channel holds now.
    AnalogInputHardware hw = hw_ai_read(channel_);
    if (ai_fields_differ(&fields_, &hw)) {
        ai_fields_store(&fields_, &hw);
        hw_ai_write(channel_, &hw);
        // Reached only when a field differs, so pressing OK on an unedited channel neither writes
        // it nor reports a change, provided the lists reset nothing.
        ReportChanged();
    }
    EndDialog(IDOK);
}
