/* curve_name: the name a user-loaded curve shows in the curve lists, remembered in
 * the registry value that link_curve_name reads (HKLM "SOFTWARE\Velmorquist\
 * Cryvantis", "<current directory's last component>_<slot>", REG_SZ). Written by
 * the curve dialog after a load. */
#ifndef CRYVA_CURVE_NAME_H
#define CRYVA_CURVE_NAME_H

#include <stddef.h>

#define CURVE_SHOWN_NAME_MAX 15

#ifdef __cplusplus
extern "C" {
#endif

/* Curve slots of a model, the curve dialog's slot list and the analog input dialog's
 * curve list alike: 218: 28, 340: 60, 350: 59, 370: 20, any other: none. */
int curve_slot_count(int model);

/* The name a loaded file gives its slot: the file name without its directory, cut
 * to 15 characters, then at its last '.'. */
void curve_name_of_file(const char *path, char name[CURVE_SHOWN_NAME_MAX + 1]);
/* Writes the name of the file at path as slot's name. A file whose name is empty
 * (".340") keeps the slot's name as it was. 0, or -1 with the registry's error
 * code in errno. */
int curve_name_remember(int slot, const char *path);

#ifdef __cplusplus
}
#endif

#endif
