/* VNT_MESSAGE: what an evaluation of channel values tells the outside processes:
 * alarm and warning records to the alarm server (mailslot "xalarms"), event and
 * significant-change counts to the loggers (a NotifyCode each at the end of a
 * batch) and the group's prefix to the derived-values process (mailslot
 * "derived").
 *
 * Callers: the driver's scan cycle and the value publishers (VNT_PUBLISH). An
 * evaluation pass over one channel group is bracketed by msg_batch_begin and
 * msg_batch_end, which hold the group's channel event section locked; the caller
 * holds the group's channel data section locked around the whole batch. Channels
 * are 0-based indexes into the batch's group; a status word and a value are
 * passed by address (a null value is sent as the pattern 0x7FFFFFFF).
 *
 * All state (the batch, the counters, the two mailslot handles) is per process and
 * used from one thread. */
#ifndef VNT_MESSAGE_H
#define VNT_MESSAGE_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include "VNT_SECDIR.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MSG_ALARM_MAILSLOT   "xalarms"
#define MSG_DERIVED_MAILSLOT "derived"
#define MSG_ALARM_PROCESSOR   "ALARM"
#define MSG_DERIVED_PROCESSOR "DERIVED"
#define MSG_LOGGERS_MAX      2000
#define MSG_COMPUTER_SIZE    16   /* computer name buffer */
#define MSG_USER_SIZE        33   /* user name buffer: 32 characters */
#define MSG_TEXT_SIZE        227  /* channel text: 226 characters */
#define MSG_NO_VALUE_BITS    0x7FFFFFFFu

/* AlarmMessageKind, bits 0-2 of the flags word. */
typedef enum AlarmMessageKind {
    ALARM_MSG_RAISED = 0,
    ALARM_MSG_CLEARED = 1,
    ALARM_MSG_CHANNEL_TEXT = 2,
    ALARM_MSG_GENERAL = 3,
    ALARM_MSG_WARNING_RAISED = 4,
    ALARM_MSG_WARNING_CLEARED = 5,
    ALARM_MSG_KIND6 = 6,
    ALARM_MSG_KIND7 = 7
} AlarmMessageKind;

/* Flags word of an AlarmMessage. */
#define ALARM_FLAG_KIND_MASK     0x7u
#define ALARM_FLAG_ANALOGUE      0x8u
#define ALARM_FLAG_HIGH          0x10u
#define ALARM_FLAG_DRIVE_COMMON  0x20u
#define ALARM_FLAG_PRIORITY_SHIFT 7
#define ALARM_CHANNEL_INVALID    0x8000u /* or-ed into the channel number */

#pragma pack(push, 1)
/* One record to the alarm server, sent as one 296-byte write; unused bytes zero. */
typedef struct AlarmMessage {
    char prefix[2];                 /* 0   the group's ChannelPrefix */
    uint16_t channel;               /* 2 */
    uint16_t delay;                 /* 4   kind 0 only */
    uint16_t reserved6;             /* 6 */
    uint32_t flags;                 /* 8 */
    union { float f; uint32_t u; } value; /* 12  MSG_NO_VALUE_BITS: no value */
    char computer[MSG_COMPUTER_SIZE]; /* 16 */
    char user[MSG_USER_SIZE];       /* 32 */
    char text[MSG_TEXT_SIZE];       /* 65  kind 2 only */
    uint32_t mark;                  /* 292 bit 0: msg_marked_value */
} AlarmMessage;
#pragma pack(pop)

/* Batches. */
int msg_batch_begin(ChannelDataHeader *header);
int msg_batch_end(void);
int msg_event_on(int channel);
int msg_event_off(int channel);
int msg_sig_change(int channel);
int msg_mark_derived(int channel);
/* Loggers the open batch counts for (0 without an open batch): an evaluation that
 * finds none need not report its significant changes one by one. */
int msg_batch_loggers(void);

/* Alarm and warning records (0; -1 without a batch, for a channel out of range or
 * when the write failed). */
int msg_alarm_raised(int channel, const uint32_t *status, int drive_common, uint8_t priority, uint16_t delay,
                     const char *computer, const char *user, const float *value);
int msg_alarm_cleared(int channel, const uint32_t *status, const char *computer, const char *user,
                      const float *value);
int msg_warning_raised(int channel, const uint32_t *status, uint8_t priority, const char *computer,
                       const char *user, const float *value);
int msg_warning_cleared(int channel, const uint32_t *status, const char *computer, const char *user,
                        const float *value);

/* Messages that look the alarm server up again afterwards. */
void msg_channel_text(const ChannelPrefix *prefix, uint16_t number, const char *computer, const char *user,
                      const char *text);
void msg_general(const char *computer, const char *user);
int msg_channel_kind6(const ChannelPrefix *prefix, uint16_t number, const char *computer, const char *user);
int msg_channel_kind7(const ChannelPrefix *prefix, uint16_t number, const char *computer, const char *user);
int msg_marked_value(int channel, const uint32_t *status, const char *computer, const char *user,
                     const float *value);

/* Twins that read the computer and user names from the system at each call and
 * pass no value. */
int msg_alarm_raised_local(int channel, const uint32_t *status, int drive_common, uint8_t priority,
                           uint16_t delay);
int msg_alarm_raised_nodelay_local(int channel, const uint32_t *status, int drive_common, uint8_t priority);
int msg_alarm_cleared_local(int channel, const uint32_t *status);
int msg_warning_raised_local(int channel, const uint32_t *status, uint8_t priority);
int msg_warning_cleared_local(int channel, const uint32_t *status);
void msg_channel_text_local(const ChannelPrefix *prefix, uint16_t number);
void msg_general_local(void);
int msg_channel_kind6_local(const ChannelPrefix *prefix, uint16_t number);
int msg_channel_kind7_local(const ChannelPrefix *prefix, uint16_t number);

/* The computer name (MSG_COMPUTER_SIZE) and user name (MSG_USER_SIZE) of this
 * process, read from the system; a name that cannot be read is empty. */
void msg_system_names(char *computer, char *user);

/* The two mailslots. A slot is INVALID_HANDLE_VALUE when there is none. */
HANDLE msg_alarm_slot(void);
void msg_alarm_slot_close(void);
HANDLE msg_derived_slot(void);
int msg_derived_slot_close(void);

#ifdef __cplusplus
}

static_assert(sizeof(AlarmMessage) == 296, "AlarmMessage is 296 bytes");
static_assert(offsetof(AlarmMessage, channel) == 2 && offsetof(AlarmMessage, delay) == 4, "alarm channel");
static_assert(offsetof(AlarmMessage, flags) == 8 && offsetof(AlarmMessage, value) == 12, "alarm flags");
static_assert(offsetof(AlarmMessage, computer) == 16 && offsetof(AlarmMessage, user) == 32, "alarm names");
static_assert(offsetof(AlarmMessage, text) == 65 && offsetof(AlarmMessage, mark) == 292, "alarm text");
#endif

#endif
