/* Resource ids of the command dialog (CSendCommand): its template and controls.
 * Included by dlg_command.rc and by the dialog's code. */
#ifndef CRYVA_DLG_COMMAND_IDS_H
#define CRYVA_DLG_COMMAND_IDS_H

#define IDD_SEND_COMMAND    107
#define IDC_COMMAND_TEXT    1104 /* the command the user types */
#define IDC_COMMAND_REPLY   1107 /* read-only: the instrument's reply */
#define IDC_COMMAND_SEND    1131 /* "Send" (the default button: Enter sends) */
#define IDC_COMMAND_HELP    57670 /* "Help": the layer raises the help request */

#endif
