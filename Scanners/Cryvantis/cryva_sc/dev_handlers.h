/* The contract between the driver's framework (start-up, scan cycle, operations)
 * and the instrument's command sets: the channel status bits, the per-kind
 * configure and scan handlers in one constant table, the device hooks and the
 * per-kind channel limits.
 *
 * The framework knows nothing of the instrument; it reaches it only through
 * DeviceHandlerTable and the hooks below. The command sets (dev_ai, dev_ao,
 * dev_dio) implement the handlers. Results: 0 success, -1 failure with errno,
 * and for scan handlers 2 "nothing scanned, publish nothing for this kind". */
#ifndef CRYVA_DEV_HANDLERS_H
#define CRYVA_DEV_HANDLERS_H

#include <stdint.h>
#include "device_config.h"
#include "VNT_CHANNEL.h"
#include "VNT_SECDIR.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ChannelStatus: one u32 per channel in a channel data section and in the
 * driver's private arrays. */
typedef uint32_t ChannelStatus;
#define ST_CHANGE        0x1u    /* analogue: significant change; digital: the state */
#define ST_ALARM_EFFECT  0x2u    /* alarm in effect (carried over from the section) */
#define ST_ALARM_HIGH    0x4u
#define ST_EVENT         0x8u
#define ST_EVENT_HIGH    0x10u
#define ST_INVALID       0x20u
#define ST_ALARM_NODELAY 0x40u   /* carried over from the section */
#define ST_ANALOGUE      0x80u
#define ST_OTHER_100     0x100u  /* other processes' bit, carried over */
#define ST_WARNING_HIGH  0x200u
#define ST_WARNING       0x400u
#define ST_ALARM         0x800u
#define ST_OTHER_1000    0x1000u /* other processes' bit, carried over */
/* The bits the scan cycle takes over from the section every scan. */
#define ST_CARRIED (ST_ALARM_EFFECT | ST_ALARM_NODELAY | ST_OTHER_100 | ST_OTHER_1000)

/* configuration: the driver's private copy (read from the device directory);
 * count: the kind's served channel count; records: the kind's first ChannelConfig
 * in its configuration section. */
typedef int (*dev_configure_fn)(const DeviceConfig *configuration, int count, ChannelConfig *records);
/* configuration: the DeviceConfig inside the DeviceRecord; status and values: the
 * kind's evaluated arrays (values null for digital kinds). */
typedef int (*dev_scan_fn)(const DeviceConfig *configuration, int count, ChannelConfig *records,
                           ChannelStatus *status, float *values);

typedef struct DeviceHandlerTable {
    dev_configure_fn configure[CHANNEL_KINDS_PER_DEVICE]; /* ai, di, ao, do, ci */
    dev_scan_fn scan[CHANNEL_KINDS_PER_DEVICE];
    const char *config_error_format;                      /* "CAN'T READ CONFIGURATION -%04d" */
} DeviceHandlerTable;

extern const DeviceHandlerTable dev_handler_table;

/* Channels served per kind: {10000, 10000, 10000, 10000, 0} until initialisation
 * replaces each entry by the count actually served. */
extern uint16_t dev_channel_limits[CHANNEL_KINDS_PER_DEVICE];
#define DEV_CHANNEL_LIMIT 10000

/* Handlers of the command sets. */
int dev_configure_ai(const DeviceConfig *configuration, int count, ChannelConfig *records);
int dev_configure_ao(const DeviceConfig *configuration, int count, ChannelConfig *records);
int dev_configure_do(const DeviceConfig *configuration, int count, ChannelConfig *records);
int dev_scan_ai(const DeviceConfig *configuration, int count, ChannelConfig *records, ChannelStatus *status,
                float *values);
int dev_scan_di(const DeviceConfig *configuration, int count, ChannelConfig *records, ChannelStatus *status,
                float *values);
int dev_scan_ao(const DeviceConfig *configuration, int count, ChannelConfig *records, ChannelStatus *status,
                float *values);
int dev_scan_do(const DeviceConfig *configuration, int count, ChannelConfig *records, ChannelStatus *status,
                float *values);

/* Table fillers: do nothing, 0; do nothing, -1 (errno left alone). */
int dev_no_op_configure(const DeviceConfig *configuration, int count, ChannelConfig *records);
int dev_no_op_scan(const DeviceConfig *configuration, int count, ChannelConfig *records, ChannelStatus *status,
                   float *values);
int dev_not_supported(const DeviceConfig *configuration, int count, ChannelConfig *records);

/* The framework's `running` test: the ai configure stops setting up inputs once
 * a stop was requested. The framework points it at its flag at start-up; while it
 * is null the process counts as running. */
extern int (*dev_running_probe)(void);

/* Device hooks, called by the framework at fixed points. */
int dev_open(const DeviceRecord *record);      /* opens the instrument link */
int dev_close(void);                           /* ends a remote-mode frame, closes it; 0 */
int dev_after_configure(void);                 /* 1, nothing else */
int dev_load_path_descriptors(const DeviceRecord *record);              /* 0 */
int dev_reset_counters(DeviceConfig *configuration, int count, ChannelConfig *records); /* 0 */

#ifdef __cplusplus
}
#endif

#endif
