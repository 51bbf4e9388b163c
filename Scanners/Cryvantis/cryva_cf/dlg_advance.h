/* CAdvanceSpec: the "Advanced Device Specific Configuration" dialog (template 133)
 * that DLL_ConfigAdvanDevSpecific runs on a device of the configuration tool. It
 * edits the device's model, excitation frequency and connection (GPIB board and
 * address, serial port, speed and parity, Ethernet address): bytes +4 to +55 of
 * its DeviceConfig.
 *
 * Every edit goes into a working copy at once, so that "&Command" and "&Curve" can
 * try the connection as it is being edited; OK stores the copy when it differs from
 * the device's record. Missing values are filled into the record when the dialog is
 * constructed and stay there even when it is cancelled.
 *
 * Use:  CAdvanceSpec dialog(device, &changed);  dialog.DoModal(); */
#ifndef CRYVA_DLG_ADVANCE_H
#define CRYVA_DLG_ADVANCE_H

#include "advance_settings.h"
#include "cf_dialog.h"

#include <string>

class CAdvanceSpec : public CDialog {
public:
    CAdvanceSpec(HostDeviceRecord *device, int *changed);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CfExchange *dx) override;
    void OnOK() override;
    const char *HelpTopic() const override;
    CfReactionTable Reactions() const override;

private:
    /* The rows of the visibility rules from the model rows (all) or from the GPIB
     * row on (the connection rows). */
    void ShowRows(bool model_rows);
    /* The members and the lists' selections from the working copy, shown. */
    void ShowCopy();
    /* A reaction's start: the controls' values into the members, with validation;
     * when that refuses them, the controls show the working copy again. */
    bool TakeControls();
    void FillModelList();
    void FillPortList();
    void FillSpeedList();
    /* "Ethernet Address" = the text cut to 32 characters, followed by a NUL. */
    void StoreEthernet();

    void OnConnection();
    void OnModel();
    void OnExcitation();
    void OnBoard();
    void OnAddress();
    void OnEthernet();
    void OnPort();
    void OnSpeed();
    void OnParity();
    void OnCommand();
    void OnCurve();

    AdvanceSettings *host_;  /* the device's DeviceConfig +4 */
    int *changed_;
    AdvanceSettings copy_;   /* the working copy */

    int connection_;
    unsigned board_;
    unsigned address_;
    std::string ethernet_;
    int parity_;
    int excitation_;

    CfComboBox ports_;
    CfComboBox speeds_;
    CfComboBox models_;
};

#endif
