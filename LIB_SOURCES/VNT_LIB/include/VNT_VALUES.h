/* VNT_VALUES: reading and setting channel values of a channel group for other
 * processes: directly in the group's channel data section on this machine, or by
 * asking the supervisory server (the RV and FV commands). The direct write
 * evaluates the written analog output values itself when the group's writer
 * evaluates (VNT_PUBLISH, the value writers' variant).
 *
 * Only groups of 8 bytes per channel (a status word and a value) are read or
 * written. Channels first..last are 1-based and inclusive. 0, or -1 with errno.
 * In the driver these are reached only from the debug object's counters. */
#ifndef VNT_VALUES_H
#define VNT_VALUES_H

#include <stdint.h>

#include "VNT_SECDIR.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VAL_REQUEST_MAX   8192  /* characters of a remote read's channel list */
#define VAL_CHANNEL_MAX   65535 /* channel numbers of a remote request */
#define VAL_ERR_OVERFLOW  111   /* ERROR_BUFFER_OVERFLOW */

int val_read_values(const ChannelPrefix *prefix, int first, int last, uint32_t *values);
int val_write_values(const ChannelPrefix *prefix, int first, int last, const float *values);
int val_read_values_remote(const char *server, const char *prefix, int first, int last, float *values);
int val_write_values_remote(const char *server, const char *prefix, int first, int last, const float *values);

#ifdef __cplusplus
}
#endif

#endif
