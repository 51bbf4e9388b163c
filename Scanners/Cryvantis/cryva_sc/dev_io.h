/* What the command sets share on the way to the instrument: commands formatted
 * with bounds and written through the link, queries with their one reply, and the
 * remote-mode frame ("MODE 2" ... "MODE 0") around the commands of a scan.
 *
 * Called by the command sets (dev_ai, dev_ao, dev_loops, dev_dio) and by the
 * handler table and the close hook (dev_handlers), which end a remote-mode frame
 * that a failure or a stop left open. Results: 0, or -1 with errno (the link's
 * error code; E2BIG for a command that does not fit its buffer). */
#ifndef CRYVA_DEV_IO_H
#define CRYVA_DEV_IO_H

#include "dev_handlers.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room for the longest command of the command sets, whatever the values. */
#define DEV_COMMAND_SIZE 256

#define DEV_REMOTE_ON  "MODE 2\r\n"
#define DEV_REMOTE_OFF "MODE 0\r\n"

/* printf-style command, sent whole or not at all. */
int dev_send(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Sends the command and reads its reply into reply[size]. */
int dev_query(char *reply, unsigned size, const char *format, ...) __attribute__((format(printf, 3, 4)));

/* A kind is present when the framework serves it (its view has a data section):
 * exactly the kinds whose scan handlers the scan cycle calls. */
int dev_kind_present(int kind);

/* "MODE 2" and "MODE 0". The frame counts as open from the moment "MODE 2" is
 * attempted (a failed write may still have reached the instrument) until a
 * "MODE 0" was written. */
int dev_remote_on(void);
int dev_remote_off(void);
int dev_remote_frame_open(void);
/* Ends a frame that is still open, best effort ("MODE 0", its own failure
 * ignored), so that the instrument goes back to local operation; nothing when no
 * frame is open or no link. errno and the last error are left as they were: the
 * caller is on its way out with a failure of its own. */
void dev_remote_end(void);

/* The scan framing: the kind's scan sends "MODE 2" first when no kind before it
 * in the scan order (ci, do, ao, di, ai) is present, and "MODE 0" last when no
 * kind after it is. */
int dev_scan_frame_begin(int kind);
int dev_scan_frame_end(int kind);

/* Two floats are the same request when their bits are. */
int dev_same_bits(float a, float b);

#ifdef __cplusplus
}
#endif

#endif
