/* VNT_PUBLISH: channel values that a process produces itself (not read from an
 * instrument), written into a channel group's data section: the digital publisher
 * for digital output records (Type 3), the analog publisher for analog output
 * records (Type 2).
 *
 * Callers: the library's pseudo-devices (the communication-statistics device and
 * each process's "SYSER" channel) and other processes' value writers. When the
 * group's writer evaluates (secdir_writer_evaluates gives 1) the publisher
 * evaluates the channels with the scan's rules in the publishers' variant and
 * sends the alarm, warning, event and logger messages (VNT_MESSAGE); otherwise it
 * only stores them and tells the group's owner with NotifyCode 305.
 *
 * Channels first..last are 1-based and inclusive; values[0] belongs to channel
 * first. Digital values: bit 0 of each 32-bit word is the state. Result: 0, or -1
 * when the call is refused (errno set). The notify-others switches are per process. */
#ifndef VNT_PUBLISH_H
#define VNT_PUBLISH_H

#include <stdint.h>

#include "VNT_SECDIR.h"

#ifdef __cplusplus
extern "C" {
#endif

int pub_digital_values(int forced, int take_lock, const ChannelPrefix *prefix, int first, int last,
                       const uint32_t *values, const char *computer, const char *user);
int pub_analog_values(int forced, int take_lock, const ChannelPrefix *prefix, int first, int last,
                      const float *values, const char *computer, const char *user);

/* Not forced, locking, the system's names. */
int pub_digital(const ChannelPrefix *prefix, int first, int last, const uint32_t *values);
int pub_digital_named(const ChannelPrefix *prefix, int first, int last, const uint32_t *values,
                      const char *computer, const char *user);
int pub_digital_forced(const ChannelPrefix *prefix, int first, int last, const uint32_t *values);
/* The caller holds the data section's lock. */
int pub_digital_unlocked(const ChannelPrefix *prefix, int first, int last, const uint32_t *values);
int pub_analog(const ChannelPrefix *prefix, int first, int last, const float *values);
int pub_analog_named(const ChannelPrefix *prefix, int first, int last, const float *values,
                     const char *computer, const char *user);
int pub_analog_forced(const ChannelPrefix *prefix, int first, int last, const float *values);
int pub_analog_unlocked(const ChannelPrefix *prefix, int first, int last, const float *values);

/* On: end an evaluating update with section_notify_others, so the calling process
 * does not wake itself. */
void pub_digital_notify_others(int on);
void pub_analog_notify_others(int on);

#ifdef __cplusplus
}
#endif

#endif
