/* Resource ids of the analog input channel dialog (CChanDevSpec): its template,
 * controls and labels. Included by dlg_ai.rc and by the dialog's code. */
#ifndef CRYVA_DLG_AI_IDS_H
#define CRYVA_DLG_AI_IDS_H

#define IDD_CHAN_AI             132
#define IDC_AI_INPUT            1129 /* edit: "Input", at most 2 characters */
#define IDC_AI_INPUT_LABEL      1128
#define IDC_AI_READING          1117
#define IDC_AI_READING_LABEL    1116
#define IDC_AI_CONFIGURE        1103 /* check box heading the set-up group */
#define IDC_AI_SENSOR_TYPE      1083
#define IDC_AI_SENSOR_LABEL     1113
#define IDC_AI_COEFFICIENT      1088
#define IDC_AI_COEFF_LABEL      1114
#define IDC_AI_UNITS_MODE       1093
#define IDC_AI_UNITS_LABEL      1115 /* text set per model */
#define IDC_AI_EXCITATION       1096
#define IDC_AI_EXCIT_LABEL      1118 /* text set per model */
#define IDC_AI_EXCITATION_ON    1135
#define IDC_AI_RANGE            1030
#define IDC_AI_RANGE_LABEL      1058
#define IDC_AI_AUTORANGE        1136
#define IDC_AI_DWELL            1099
#define IDC_AI_DWELL_LABEL      1119
#define IDC_AI_DWELL_UNIT       1120
#define IDC_AI_PAUSE            1100
#define IDC_AI_PAUSE_LABEL      1121
#define IDC_AI_PAUSE_UNIT       1123
#define IDC_AI_COMPENSATION     1101
#define IDC_AI_COMP_LABEL       1062
#define IDC_AI_CURVE            1109
#define IDC_AI_CURVE_LABEL      1124
#define IDC_AI_FILTER_GROUP     1134
#define IDC_AI_FILTER           1106
#define IDC_AI_POINTS           1108
#define IDC_AI_POINTS_LABEL     1125
#define IDC_AI_SETTLE           1110
#define IDC_AI_SETTLE_LABEL     1126
#define IDC_AI_WINDOW           1112
#define IDC_AI_WINDOW_LABEL     1127
#define IDC_AI_HELP             57670

#endif
