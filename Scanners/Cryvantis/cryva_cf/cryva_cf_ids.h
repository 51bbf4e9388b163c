/* Ids of the library's own resources (the dialogs' ids are in their dlg_*_ids.h). */
#ifndef CRYVA_CF_IDS_H
#define CRYVA_CF_IDS_H

#define IDS_ACHIEVED_SCAN_TIME 800
#define IDS_PASTE_DIFFERENT    801
#define IDS_NO_ERRORS          802

#endif
