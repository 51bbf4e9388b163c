/* Resource ids of the digital channel dialogs (CDIChanDevSpec, CDOChanDevSpec):
 * their templates, controls and labels. Included by dlg_digital.rc and by the
 * dialogs' code. */
#ifndef CRYVA_DLG_DIGITAL_IDS_H
#define CRYVA_DLG_DIGITAL_IDS_H

#define IDD_CHAN_DI             103
#define IDC_DI_NUMBER           1145
#define IDC_DI_NUMBER_LABEL     1144

#define IDD_CHAN_DO             105
#define IDC_DO_OUTPUT_TYPE      1074
#define IDC_DO_OUTPUT           1071
#define IDC_DO_ALARM_TYPE       1079 /* entries carry their value as data */
#define IDC_DO_ALARM_LABEL      1147
#define IDC_DO_ALARM_CHANNEL    1085
#define IDC_DO_CHANNEL_LABEL    1149

#endif
