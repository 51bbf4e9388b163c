/* curve_transfer: a sensor curve between a curve file and a curve slot of the
 * instrument, over the instrument link. Called by the curve dialog (dlg_curve),
 * which shows the wait cursor around each call and the message it gives back.
 *
 * Load: the file is read and checked first; only a curve that can be sent opens
 * the link ("CRVDEL", "CRVHDR", then one "CRVPT" per point). Save: "CRVHDR?" and
 * "CRVPT?" per point until a zero point or 200 of them; the file is written only
 * once the whole curve has been read, and replaces the chosen file only when all
 * of it is written.
 *
 * The link is open only within one call and closed on every path that opened it.
 * Functions return 0, or -1 with errno and the message the user sees. */
#ifndef CRYVA_CURVE_TRANSFER_H
#define CRYVA_CURVE_TRANSFER_H

#include <stddef.h>

#include "curve_file.h"
#include "device_config.h"
#include "link_messages.h"

#define CURVE_MSG_BAD_HEADER   "Invalid CRVHDR? format"
#define CURVE_MSG_SEND_POINT   "Can't send CRVPT? command to device - check settings"
#define CURVE_MSG_READ_POINT   "Can't read CRVPT? response from device - check settings or command"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the curve file at path and writes it into curve slot `slot`. */
int curve_load(const ConnectionSettings *settings, int slot, const char *path, const char **message);

/* Asks where the curve whose header the instrument gave goes: 0 with the path
 * filled, -1 when the user cancelled. The link is open meanwhile. */
typedef int (*CurvePathChooser)(void *context, const CurveHeader *header, char *path, size_t size);

/* Reads curve slot `slot` into the file that `choose` names. 0 when saved, 1 when
 * the user cancelled, -1 on failure. */
int curve_save(const ConnectionSettings *settings, int slot, CurvePathChooser choose, void *context,
               const char **message);

#ifdef __cplusplus
}
#endif

#endif
