/* VNT_SRVCMD: one operation per server command over the request transport:
 * counts and descriptions of the server's processors (P), devices (E) and loggers
 * (L), orders addressed to them, and the channel-value commands (RV, FV, SV; CV
 * and TC are carried through). When the server cannot be reached, the counts and
 * descriptions of processors and devices come from the descriptor files.
 *
 * Also the logger pause that brackets reconfiguration orders (loggers disabled
 * before, re-enabled after, when the server's machine asks for it) and the list of
 * channel groups that a client may show.
 *
 * Every operation takes the server string first (null or empty: the local server)
 * and returns -1 with errno on failure. A text that goes into one field of a
 * request (a name, a channel reference, the user's or the computer's name) may not
 * hold ',', ';', CR or LF: it would add fields or commands; such a call fails with
 * EINVAL and sends nothing. Called by configuration tools and the value operations. */
#ifndef VNT_SRVCMD_H
#define VNT_SRVCMD_H

#include <stddef.h>
#include <stdint.h>

#include "VNT_DESC.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SRV_REPLY_LARGE 32768
#define SRV_REPLY_SMALL 16
#define SRV_LOGGERS_MAX 2000
#define SRV_REF_MAX     7   /* characters of a ChannelRef */
#define SRV_SV_REQUEST  512 /* bytes of a whole SV request */
#define SRV_SE_MAX      32765

typedef struct ProcessorTextInfo {
    uint8_t a, b;
    char text[255];
} ProcessorTextInfo;

typedef struct DeviceTextInfo {
    uint8_t a, b;
    int32_t c;
    char text[256];
} DeviceTextInfo;

typedef struct LoggerInfo {
    char name[130];
    uint8_t active; /* not 0: the logger pause acts on it */
    uint8_t f3, f4;
    char text[255];
    int32_t f5;
} LoggerInfo;

int srv_qp(const char *server);
int srv_ip(const char *server, const char *arg, ProcessorInfo *out);
int srv_tp(const char *server, const char *arg, ProcessorTextInfo *out, int capacity);
int srv_cp(const char *server, const char *name, int letter);
int srv_dp(const char *server, const char *name);
int srv_ep(const char *server, const char *name);
int srv_qe(const char *server);
int srv_ie(const char *server, const char *arg, DeviceInfo *out);
int srv_te(const char *server, const char *arg, DeviceTextInfo *out, int capacity);
int srv_ce(const char *server, const char *name, int letter);
int srv_de(const char *server, const char *name);
int srv_ee(const char *server, const char *name);
/* buffer holds n + 3 bytes. */
int srv_se(const char *server, const char *name, int n, char *buffer);
int srv_ql(const char *server);
int srv_tl(const char *server, const char *arg, LoggerInfo *out);
int srv_nl(const char *server, int n, char name[25]);
int srv_cl(const char *server, const char *name, int letter);
int srv_dl(const char *server, const char *name);
int srv_el(const char *server, const char *name);
int srv_rl(const char *server, const char *arg);
int srv_yl(const char *server, const char *a, const char *b);
int srv_ml(const char *server, const char *a, const char *b);
int srv_xl(const char *server, const char *a, const char *b);
/* buffer holds SRV_REPLY_LARGE bytes. */
int srv_cv(const char *server, const char *arg, char *buffer);
int srv_rv(const char *server, const char *arg, char *buffer);
int srv_tc(const char *server, const char *arg, int count, uint32_t values[]);
int srv_sv(const char *server, const char *ref, const char *text);
int srv_fv(const char *server, const char *ref, double value);

int srv_logger_pause(const char *server);
int srv_logger_resume(const char *server);
int srv_reconfigure_loggers_enabled(const char *server);
int srv_desktop_switch(const char *server, const char *name);
/* Entries written to out (outSize bytes, always NUL-terminated), or -1. */
int srv_channel_groups(const char *server, char *out, size_t outSize);

/* The question of the logger pause; returns IDYES or IDNO. A process without a
 * user (a service, a test) installs its own answer; null restores the message box. */
typedef int (*SrvAskFn)(const char *text, const char *title);
void srv_set_ask(SrvAskFn ask);

#ifdef __cplusplus
}
static_assert(sizeof(ProcessorTextInfo) == 257, "ProcessorTextInfo is 257 bytes");
static_assert(sizeof(DeviceTextInfo) == 264 && offsetof(DeviceTextInfo, c) == 4 &&
                  offsetof(DeviceTextInfo, text) == 8,
              "DeviceTextInfo");
static_assert(sizeof(LoggerInfo) == 392 && offsetof(LoggerInfo, active) == 130 && offsetof(LoggerInfo, text) == 133 &&
                  offsetof(LoggerInfo, f5) == 388,
              "LoggerInfo");
#endif

#endif
