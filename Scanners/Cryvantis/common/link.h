/* The instrument link: ASCII commands to one instrument and its replies back, over
 * GPIB ("GPIB-32.DLL", loaded at run time), an RS-232 port or TCP port 7777.
 *
 * The driver opens it from its open hook with the ConnectionSettings of its
 * DeviceConfig, the command sets write each query with link_write and read its
 * reply with link_read (one reply per query; nothing else frames replies), and the
 * stop hook closes it. The configuration dialog library builds the same code and
 * opens the link for each curve or command operation. Every command and reply is
 * traced through dbg_print and every transfer is counted on port 0 of the
 * communication statistics.
 *
 * One link per process, module state; one thread uses it. The system-wide mutex
 * "VantGPIBMutex" keeps every process's single GPIB calls apart.
 *
 * Every function returns 0 or -1 with the Windows, Winsock or GPIB error code in
 * errno; a failed read or write leaves the link open. */
#ifndef CRYVA_LINK_H
#define CRYVA_LINK_H

#include <stddef.h>
#include <stdint.h>

#include "device_config.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LINK_GPIB_LIBRARY     "GPIB-32.DLL"
#define LINK_GPIB_MUTEX       "VantGPIBMutex"
#define LINK_GPIB_TIMEOUT     13     /* T10s */
#define LINK_GPIB_ERR         0x8000 /* user_ibsta bits */
#define LINK_GPIB_TIMO        0x4000
#define LINK_SERIAL_REPLY_MS  13000  /* a serial reply is polled for this long */
#define LINK_SERIAL_POLL_MS   10
#define LINK_SERIAL_57600     57600  /* model 350's fixed speed */
#define LINK_TCP_REPLY_MS     1000   /* a TCP reply and a TCP send wait this long */
#define LINK_TCP_CONNECT_MS   5000   /* an unreachable address never holds a stop for longer */
#define LINK_TIMEOUT_ERROR    1460   /* ERROR_TIMEOUT: a reply that did not come in time */
#define LINK_CURVE_NAME_SIZE  16
#define LINK_CURVE_KEY        "SOFTWARE\\Velmorquist\\Cryvantis"

enum LinkTransport { LINK_NONE = 0, LINK_GPIB = 1, LINK_SERIAL = 2, LINK_TCP = 3 };

int link_open(const ConnectionSettings *settings);
void link_close(void);
int link_write(const char *command, int length);
int link_read(char *reply, unsigned size);
void link_curve_name(const ConnectionSettings *settings, int curve, char name[LINK_CURVE_NAME_SIZE]);
/* The registry value that names a user-loaded curve: the last component of the
 * current directory, "_" and the curve number. The curve dialog writes what
 * link_curve_name reads. */
#define LINK_CURVE_VALUE_NAME_SIZE (260 + 16)
void link_curve_value_name(int curve, char *value_name, size_t size);

/* Which transport is open (LINK_NONE when closed): the one rule for "open". */
int link_transport(void);

/* The GPIB mutex handle once obtained, INVALID_HANDLE_VALUE before: the tests
 * check the rights it was opened with. */
void *link_gpib_mutex(void);

/* Test seam: Wine's blocking send never hands back a partial count, so a test can
 * put a send in place of Winsock's that takes fewer bytes per call (its arguments
 * and result are those of send; null restores Winsock's). Nothing but tests calls it. */
typedef int (*link_send_fn)(uintptr_t socket, const char *bytes, int length, int flags);
void link_seam_send(link_send_fn send_function);

#ifdef __cplusplus
}
#endif

#endif
