/* Resource ids of the analog output channel dialog (CAOChanDevSpec): its template,
 * controls and labels. Included by dlg_ao.rc and by the dialog's code. */
#ifndef CRYVA_DLG_AO_IDS_H
#define CRYVA_DLG_AO_IDS_H

#define IDD_CHAN_AO             104
#define IDC_AO_OUTPUT_TYPE      1139 /* sorted list */
#define IDC_AO_TYPE_LABEL       1138
#define IDC_AO_NUMBER           1141
#define IDC_AO_NUMBER_LABEL     1140 /* "Output Number" or "Control Loop Number" */
#define IDC_AO_LOOP_PARAMETER   1148 /* entries carry their value as data */
#define IDC_AO_LOOP_LABEL       1146
#define IDC_AO_BIPOLAR          1077
#define IDC_AO_PID              1084
#define IDC_AO_VALUE_100        1089
#define IDC_AO_VALUE_100_LABEL  1142
#define IDC_AO_VALUE_M100       1094
#define IDC_AO_VALUE_M100_LABEL 1143

#endif
