/* CAdvanceSpec: the device settings dialog. See dlg_advance.h.
 *
 * Called by DLL_ConfigAdvanDevSpecific (cryva_cf.cpp). */
#include "dlg_advance.h"

#include "dlg_advance_ids.h"
#include "dlg_command.h"
#include "dlg_curve.h"

#include <stdio.h>
#include <string.h>

namespace {

// Runs the device settings dialog on a working copy of the device's record. Construction fills the
// defaults into the record and takes the copy, and OnInitDialog turns the copy into list entries
// and member values. From then on a reaction pulls the controls into the members with
// UpdateData(true), writes its own field into the copy and, where the choice matters to the
// layout, calls ShowRows. OnOK compares the copy with the record and writes it back when they
// differ.
const char HELP_TOPIC[] = "Advanced_Spec";
/* The Ethernet address field holds 32 characters and its NUL. */
const size_t ETHERNET_TEXT_MAX = ETHERNET_ADDRESS_SIZE - 1;

// Carries the port list and the stored port through the enumeration's untyped context, and brings
// back whether the stored port was among those found.
struct PortListing {
    CfComboBox *list;
    const char *stored;
    bool stored_listed;
};

void add_port(void *context, const char *port)
{
    PortListing *listing = (PortListing *)context;
    listing->list->AddString(port);
    /* Port names are names of the system: their case does not matter. */
    if (_stricmp(port, listing->stored) == 0)
        listing->stored_listed = true;
}

/* Selects text in the list, adding it when the list lacks it. */
void select_or_add(CfComboBox &list, const char *text)
{
    // A negative result means the text is not in the list. The new entry is then selected by the
    // position AddString returns, which need not be the end of the list if the list is sorted.
    if (list.SelectStringExact(text) < 0)
        list.SetCurSel(list.AddString(text));
}

/* A GPIB number is checked against its range while its field is shown. A hidden
 * field holds the device's stored value untouched (the user cannot have typed
 * there): were it checked, a record stored with an address the range refuses could
 * not be edited at all, since every reaction starts with the exchange and the user
 * could not even choose GPIB to see the field. */
void check_gpib_number(CfExchange *dx, unsigned value, unsigned high)
{
    // LastControl is the control of the latest exchange, so this check must directly follow the
    // cf_ddx_uint of the same field. The style bit is the control's own: IsWindowVisible would
    // also say no while the dialog around it is still hidden.
    HWND control = dx->LastControl();
    if (control && (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE))
        cf_ddv_uint_range(dx, value, 0, high);
}

} // namespace

CAdvanceSpec::CAdvanceSpec(HostDeviceRecord *device, int *changed)
    : CDialog(IDD_ADVANCE_SPEC, NULL), changed_(changed), connection_(0), board_(0), address_(0), parity_(0),
      excitation_(0)
{
    // Points into the device's own configuration, so the device record must outlive the dialog.
    host_ = (AdvanceSettings *)((uint8_t *)host_device_config(device) + ADVANCE_SETTINGS_OFFSET);
    HostSettings host;
    host_settings(&host);
    advance_fill_defaults(host_, host.default_com_port, changed_);
    // Taken after the defaults are filled in, so that they are in the copy too and OnOK does not
    // count them as a difference.
    memcpy(&copy_, host_, sizeof copy_);
}

BOOL CAdvanceSpec::OnInitDialog()
{
    HWND self = GetSafeHwnd();
    models_.Attach(self, IDC_ADVANCE_MODEL);
    ports_.Attach(self, IDC_ADVANCE_COM_PORT);
    speeds_.Attach(self, IDC_ADVANCE_BAUD_RATE);
    CfComboBox excitations, parities;
    excitations.Attach(self, IDC_ADVANCE_EXCITATION);
    excitations.Fill(advance_excitation_texts);
    parities.Attach(self, IDC_ADVANCE_PARITY);
    parities.Fill(advance_parity_texts);

    CenterWindow();
    FillModelList();
    FillPortList();
    FillSpeedList();
    ShowCopy();
    return TRUE;
}

void CAdvanceSpec::ShowCopy()
{
    char model[8];
    snprintf(model, sizeof model, "%d", (int)copy_.connection.model);
    select_or_add(models_, model);
    excitation_ = (int)copy_.connection.excitation_frequency - 1;
    char port[COM_PORT_SIZE + 1];
    advance_field_text(copy_.connection.com_port, COM_PORT_SIZE, port);
    ports_.SelectStringExact(port);
    connection_ = copy_.connection.communication;
    board_ = copy_.connection.gpib_board;
    address_ = copy_.connection.gpib_address;
    char speed[24];
    snprintf(speed, sizeof speed, "%lu baud", (unsigned long)copy_.connection.baud_rate);
    select_or_add(speeds_, speed);
    parity_ = copy_.connection.parity;
    char ethernet[ETHERNET_ADDRESS_SIZE + 1];
    advance_field_text(copy_.connection.ethernet_address, ETHERNET_ADDRESS_SIZE, ethernet);
    ethernet_ = ethernet;
    ShowRows(true);
    UpdateData(false);
}

bool CAdvanceSpec::TakeControls()
{
    if (UpdateData(true))
        return true;
    /* The click or choice that raised the reaction has already changed its control
     * (a radio button checked, a list entry chosen) and a refused number is still in
     * its field: shown as they are, the controls would say one connection while the
     * copy, which OK stores, holds another. */
    ShowCopy();
    return false;
}

void CAdvanceSpec::FillModelList()
{
    models_.Fill(advance_model_texts);
}

void CAdvanceSpec::FillPortList()
{
    ports_.ResetContent();
    char stored[COM_PORT_SIZE + 1];
    advance_field_text(copy_.connection.com_port, COM_PORT_SIZE, stored);
    HostSettings host;
    host_settings(&host);
    PortListing listing = {&ports_, stored, false};
    /* A computer whose registry cannot be read offers the stored port alone. */
    serial_ports_enumerate(host.target_computer, add_port, &listing);
    if (!listing.stored_listed)
        ports_.AddString(stored);
}

void CAdvanceSpec::FillSpeedList()
{
    speeds_.Fill(advance_speed_texts);
    if (copy_.connection.baud_rate == 0)
        copy_.connection.baud_rate = DEFAULT_BAUD_RATE;
}

void CAdvanceSpec::ShowRows(bool model_rows)
{
    int model = copy_.connection.model;
    bool gpib = connection_ == COMM_GPIB, serial = connection_ == COMM_RS232, ethernet = connection_ == COMM_ETHERNET;
    struct Row {
        // Rows with fewer than four controls leave the remaining ids at 0, and the loop below
        // skips those.
        int ids[4];
        bool shown;
        bool model_row;
    };
    // For example, a model 350 on RS-232 shows the Ethernet button and the port row, but neither
    // speed nor parity. A model 340 on RS-232 shows port, speed and parity, and no Ethernet
    // button.
    const Row rows[] = {
        {{IDC_ADVANCE_EXCIT_LABEL, IDC_ADVANCE_EXCITATION}, model == MODEL_370, true},
        {{IDC_ADVANCE_ETHERNET}, model == MODEL_350, true},
        {{IDC_ADVANCE_BOARD_LABEL, IDC_ADVANCE_ADDRESS_LABEL, IDC_ADVANCE_GPIB_BOARD, IDC_ADVANCE_GPIB_ADDRESS}, gpib,
         false},
        {{IDC_ADVANCE_PORT_LABEL, IDC_ADVANCE_COM_PORT}, serial, false},
        {{IDC_ADVANCE_SPEED_LABEL, IDC_ADVANCE_BAUD_RATE}, serial && model != MODEL_350, false},
        {{IDC_ADVANCE_PARITY_LABEL, IDC_ADVANCE_PARITY}, serial && model == MODEL_340, false},
        {{IDC_ADVANCE_ETHER_LABEL, IDC_ADVANCE_ETHER_ADDRESS}, ethernet, false},
    };
    for (const Row &row : rows) {
        // The model rows depend on the model alone, so a change of connection leaves them as they
        // are.
        if (row.model_row && !model_rows)
            continue;
        for (int id : row.ids)
            if (id)
                ShowItem(id, row.shown);
    }
}

void CAdvanceSpec::DoDataExchange(CfExchange *dx)
{
    // connection_ is the position of the chosen button, counted from the GPIB one, and is compared
    // with and stored as the COMM_ values directly. The order of the buttons and those values must
    // therefore agree.
    cf_ddx_radio(dx, IDC_ADVANCE_GPIB, connection_);
    cf_ddx_uint(dx, IDC_ADVANCE_GPIB_BOARD, board_);
    check_gpib_number(dx, board_, GPIB_BOARD_MAX);
    cf_ddx_uint(dx, IDC_ADVANCE_GPIB_ADDRESS, address_);
    check_gpib_number(dx, address_, GPIB_ADDRESS_MAX);
    cf_ddx_text(dx, IDC_ADVANCE_ETHER_ADDRESS, ethernet_);
    cf_ddx_cbindex(dx, IDC_ADVANCE_PARITY, parity_);
    cf_ddx_cbindex(dx, IDC_ADVANCE_EXCITATION, excitation_);
}

CfReactionTable CAdvanceSpec::Reactions() const
{
    // The edit fields react to EN_CHANGE, which Windows sends as the text changes and not when the
    // field is left, so the copy is already current when the command or curve button is clicked.
    static const CfReaction table[] = {
        cf_react(IDC_ADVANCE_GPIB, BN_CLICKED, &CAdvanceSpec::OnConnection),
        cf_react(IDC_ADVANCE_RS232, BN_CLICKED, &CAdvanceSpec::OnConnection),
        cf_react(IDC_ADVANCE_ETHERNET, BN_CLICKED, &CAdvanceSpec::OnConnection),
        cf_react(IDC_ADVANCE_MODEL, CBN_SELCHANGE, &CAdvanceSpec::OnModel),
        cf_react(IDC_ADVANCE_EXCITATION, CBN_SELCHANGE, &CAdvanceSpec::OnExcitation),
        cf_react(IDC_ADVANCE_GPIB_BOARD, EN_CHANGE, &CAdvanceSpec::OnBoard),
        cf_react(IDC_ADVANCE_GPIB_ADDRESS, EN_CHANGE, &CAdvanceSpec::OnAddress),
        cf_react(IDC_ADVANCE_ETHER_ADDRESS, EN_CHANGE, &CAdvanceSpec::OnEthernet),
        cf_react(IDC_ADVANCE_COM_PORT, CBN_SELCHANGE, &CAdvanceSpec::OnPort),
        cf_react(IDC_ADVANCE_BAUD_RATE, CBN_SELCHANGE, &CAdvanceSpec::OnSpeed),
        cf_react(IDC_ADVANCE_PARITY, CBN_SELCHANGE, &CAdvanceSpec::OnParity),
        cf_react(IDC_ADVANCE_COMMAND, BN_CLICKED, &CAdvanceSpec::OnCommand),
        cf_react(IDC_ADVANCE_CURVE, BN_CLICKED, &CAdvanceSpec::OnCurve),
    };
    return cf_reactions(table);
}

const char *CAdvanceSpec::HelpTopic() const
{
    return HELP_TOPIC;
}

void CAdvanceSpec::OnConnection()
{
    if (!TakeControls())
        return;
    copy_.connection.communication = (uint8_t)connection_;
    ShowRows(false);
}

void CAdvanceSpec::OnModel()
{
    if (!TakeControls())
        return;
    copy_.connection.model = (int16_t)advance_leading_number(models_.GetLBText(models_.GetCurSel()).c_str());
    if (copy_.connection.model != MODEL_350 && connection_ == COMM_ETHERNET) {
        connection_ = COMM_GPIB;
        copy_.connection.communication = COMM_GPIB;
        UpdateData(false);
    }
    ShowRows(true);
}

void CAdvanceSpec::OnExcitation()
{
    if (!TakeControls())
        return;
    copy_.connection.excitation_frequency = (uint8_t)(excitation_ + 1);
}

void CAdvanceSpec::OnBoard()
{
    if (!TakeControls())
        return;
    copy_.connection.gpib_board = (uint8_t)board_;
}

void CAdvanceSpec::OnAddress()
{
    if (!TakeControls())
        return;
    copy_.connection.gpib_address = (uint8_t)address_;
}

void CAdvanceSpec::StoreEthernet()
{
    advance_store_text(copy_.connection.ethernet_address, ETHERNET_ADDRESS_SIZE,
                       ethernet_.substr(0, ETHERNET_TEXT_MAX).c_str());
}

void CAdvanceSpec::OnEthernet()
{
    if (!TakeControls())
        return;
    StoreEthernet();
}

void CAdvanceSpec::OnPort()
{
    if (!TakeControls())
        return;
    advance_store_text(copy_.connection.com_port, COM_PORT_SIZE, ports_.GetLBText(ports_.GetCurSel()).c_str());
}

void CAdvanceSpec::OnSpeed()
{
    if (!TakeControls())
        return;
    copy_.connection.baud_rate = (uint32_t)advance_leading_number(speeds_.GetLBText(speeds_.GetCurSel()).c_str());
}

void CAdvanceSpec::OnParity()
{
    if (!TakeControls())
        return;
    copy_.connection.parity = (uint8_t)parity_;
}

void CAdvanceSpec::OnCommand()
{
    CSendCommand dialog(GetSafeHwnd(), &copy_.connection);
    dialog.DoModal();
}

void CAdvanceSpec::OnCurve()
{
    CLoadCurve dialog(GetSafeHwnd(), &copy_.connection);
    dialog.DoModal();
}

void CAdvanceSpec::OnOK()
{
    if (!UpdateData(true))
        return;
    // The address is taken from the text just exchanged. The other fields are already in the copy
    // through their reactions.
    StoreEthernet();
    // When nothing differs, *changed_ is left alone and not cleared, because it was also handed to
    // the filling of defaults at construction.
    if (memcmp(&copy_, host_, sizeof copy_) != 0) {
        memcpy(host_, &copy_, sizeof copy_);
        *changed_ = 1;
    }
    EndDialog(IDOK);
}
