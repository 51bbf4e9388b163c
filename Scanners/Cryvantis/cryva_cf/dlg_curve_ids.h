/* Resource ids of the curve dialog (CLoadCurve): its template and controls.
 * Included by dlg_curve.rc and by the dialog's code. */
#ifndef CRYVA_DLG_CURVE_IDS_H
#define CRYVA_DLG_CURVE_IDS_H

#define IDD_LOAD_CURVE      106
#define IDC_CURVE_SLOTS     1130 /* list of the instrument's curve slots */
#define IDC_CURVE_LOAD      1137 /* "Load": file -> instrument */
#define IDC_CURVE_SAVE      3    /* "Save": instrument -> file */
#define IDC_CURVE_HELP      57670 /* "Help": the layer raises the help request */

#endif
