/* TEMPORARY: declarations of the library services the framework calls, until their
 * headers land. Replaced by the real includes. */
#ifndef CRYVA_SCANNER_DEPS_H
#define CRYVA_SCANNER_DEPS_H
#include <stdint.h>
#include "VNT_SECDIR.h"
#include "VNT_CHANNEL.h"
extern "C" {
int cfg_read_device_config(void *cfg, int cfgSize);
int cfg_read_save_settings(uint8_t *saveOutputs, uint8_t *saveByTag, int32_t *saveRate);
int cfg_reload_channel_file(int kind, ChannelDataHeader *header);
/* eval_channel works on values already in the view; by_tag belongs to reading only, the write call
   has no such argument. */
int saved_values_read(const char *stem, int kind, int by_tag, void *values, const ChannelConfig *records, int count);
int saved_values_write(const char *stem, int kind, const void *values, const ChannelConfig *records, int count);
const char *xml_ErrorText(void);
/* eval_channel sends its messages into the batch opened here, so it must be open before the first
   channel is evaluated. */
int msg_batch_begin(ChannelDataHeader *header);
int msg_batch_end(void);
int msg_sig_change(int channel);
/* When an event changes between high and low, the evaluation sends the off message before this
   one. */
int msg_event_on(int channel);
int msg_event_off(int channel);
/* Called with ST_ALARM_EFFECT already settled from the delay; ST_ALARM_NODELAY is added to the
   word only afterwards. value is null for digital kinds and invalid channels. */
int msg_alarm_raised(int channel, const uint32_t *status, int drive_common, uint8_t priority, uint16_t delay,
                     const char *computer, const char *user, const float *value);
/* Receives the published word, which still describes the alarm being ended, and goes out before
   any new alarm is raised. */
int msg_alarm_cleared(int channel, const uint32_t *status, const char *computer, const char *user, const float *value);
int msg_warning_raised(int channel, const uint32_t *status, uint8_t priority, const char *computer, const char *user,
                       const float *value);
int msg_warning_cleared(int channel, const uint32_t *status, const char *computer, const char *user, const float *value);
void dbg_create(const char *name);
void dbg_destroy(void);
void comm_status_open(const DeviceRecord *device, const ChannelPrefix *prefix);
void comm_status_close(void);
}
#endif
