/* Resource ids of the device settings dialog (CAdvanceSpec): its template and
 * controls. Included by dlg_advance.rc, by the dialog's code and by its tests. */
#ifndef CRYVA_DLG_ADVANCE_IDS_H
#define CRYVA_DLG_ADVANCE_IDS_H

#define IDD_ADVANCE_SPEC          133

#define IDC_ADVANCE_COM_PORT      601 /* serial ports, built from the registry */
#define IDC_ADVANCE_BAUD_RATE     602
#define IDC_ADVANCE_PARITY        603
#define IDC_ADVANCE_MODEL         604
#define IDC_ADVANCE_EXCITATION    605

#define IDC_ADVANCE_GPIB          1017 /* the three connection radio buttons, in order */
#define IDC_ADVANCE_RS232         1018
#define IDC_ADVANCE_ETHERNET      1019
#define IDC_ADVANCE_BOARD_LABEL   1020
#define IDC_ADVANCE_ADDRESS_LABEL 1021
#define IDC_ADVANCE_PORT_LABEL    1022
#define IDC_ADVANCE_GPIB_BOARD    1023
#define IDC_ADVANCE_GPIB_ADDRESS  1024
#define IDC_ADVANCE_SPEED_LABEL   1027
#define IDC_ADVANCE_PARITY_LABEL  1029
#define IDC_ADVANCE_MODEL_LABEL   1032
#define IDC_ADVANCE_EXCIT_LABEL   1034
#define IDC_ADVANCE_ETHER_LABEL   1037
#define IDC_ADVANCE_ETHER_ADDRESS 1039

#define IDC_ADVANCE_COMMAND       3 /* "&Command": the command dialog on the working copy */
#define IDC_ADVANCE_CURVE         4 /* "&Curve": the curve dialog on the working copy */

#endif
