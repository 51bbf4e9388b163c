/* VNT_SECDIR: the server's directory sections ("qd_device", "qd_datproc",
 * "qd_loggers", "qd_errors") with their records, and the way from a two-letter
 * ChannelPrefix to its channel data, configuration and event sections.
 *
 * The server writes these tables; a driver finds its DeviceRecord here and writes
 * only its own fields. Channel sections are found through a per-process cache keyed
 * by the prefix's position in the directories (each entry also keeps the prefix it
 * was filled for, so that a changed directory never hands out another group's
 * section). */
#ifndef VNT_SECDIR_H
#define VNT_SECDIR_H

#include <stddef.h>
#include <stdint.h>
#include "VNT_SECTION.h"
#include "VNT_TIMESTAMP.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SECDIR_DEVICES   "qd_device"
#define SECDIR_DATPROCS  "qd_datproc"
#define SECDIR_LOGGERS   "qd_loggers"
#define SECDIR_ERRORS    "qd_errors"

#define DEVICE_CONFIG_SIZE 704

typedef enum ChannelKind {
    KIND_AI = 0, /* analog input */
    KIND_DI = 1, /* digital input */
    KIND_AO = 2, /* analog output */
    KIND_DO = 3, /* digital output */
    KIND_CI = 4, /* counter input */
    KIND_DC5 = 5, /* diagnostics */
    KIND_DC6 = 6  /* diagnostics */
} ChannelKind;
#define CHANNEL_KINDS_PER_DEVICE 5

#pragma pack(push, 1)
/* Two bytes naming a channel group; first byte 0: no group; second may be NUL. */
typedef struct ChannelPrefix { char code[2]; } ChannelPrefix;

typedef struct DeviceRecord {
    char type_name[9];          /* 0 */
    char print_name[25];        /* 9 */
    uint16_t device_number;     /* 34 */
    char directory[12];         /* 36 */
    ChannelPrefix prefixes[5];  /* 48 ai, di, ao, do, ci */
    uint8_t running;            /* 58 */
    uint8_t reserved59;         /* 59 */
    uint8_t device_config[DEVICE_CONFIG_SIZE]; /* 60 the driver's DeviceConfig */
    int32_t last_cycle_ms;      /* 764 */
    Timestamp next_scan;        /* 768 */
    uint8_t busy;               /* 776 */
    uint8_t reserved777[3];     /* 777 */
    int32_t driver_pid;         /* 780 */
    uint8_t initialised;        /* 784 */
    uint8_t reserved785[3];     /* 785 */
} DeviceRecord;

typedef struct DatprocRecord {
    char name[9];               /* 0 */
    char print_name[25];        /* 9 */
    ChannelPrefix prefix;       /* 34 */
    int8_t kind;                /* 36 0: a writer into its group evaluates */
    uint8_t running;            /* 37 */
    uint8_t reserved38;         /* 38 */
    uint8_t value_records;      /* 39 */
    int32_t pid;                /* 40 */
    uint8_t reserved44[16];     /* 44 */
} DatprocRecord;

typedef struct LoggerRecord {
    char type_name[9];          /* 0 */
    uint8_t active;             /* 9 */
    uint8_t reserved10[2];      /* 10 */
    int32_t pid;                /* 12 */
    uint8_t reserved16[21];     /* 16 */
    char name[135];             /* 37 */
} LoggerRecord;

typedef struct ChannelDataHeader {
    ChannelPrefix prefix;       /* 0 */
    uint16_t bytes_per_channel; /* 2 */
    uint16_t channel_count;     /* 4 */
    int16_t last_error;         /* 6 */
    int32_t last_scan_ms;       /* 8 */
    Timestamp config_time;      /* 12 */
} ChannelDataHeader;

typedef struct ChannelStateRecord {
    uint16_t state;             /* 0  4: a value stands at 8; 13: marked invalid */
    uint8_t reserved2[6];
    union { uint32_t u; float f; int32_t i; } value; /* 8 */
    uint8_t reserved12[252];
} ChannelStateRecord;
#pragma pack(pop)

#define CHANNEL_STATE_VALUE   4
#define CHANNEL_STATE_INVALID 13
#define CHANNEL_DATA_HEADER_OFFSET 128
#define CHANNEL_STATUS_OFFSET      148

int secdir_open_devices(void);
int secdir_open_datprocs(void);
int secdir_open_loggers(void);
int secdir_open_errors(void);

/* The opened directory sections (null before a successful open). */
SectionHeader *secdir_devices_section(void);
SectionHeader *secdir_datprocs_section(void);
SectionHeader *secdir_loggers_section(void);
SectionHeader *secdir_errors_section(void);

/* Record counts, never more than the data area holds. Records are addressed within
 * the data area (null beyond it), not within the count, which the server may change
 * at any time: a walk takes the count once and visits records 0 .. count - 1. */
int secdir_device_count(void);
DeviceRecord *secdir_device(int index);
/* The communication-statistics prefix of device index, or null when the section
 * holds none (data length below 4 + 790 x count). */
ChannelPrefix *secdir_comm_prefix(int index);
int secdir_datproc_count(void);
DatprocRecord *secdir_datproc(int index);
int secdir_logger_count(void);
LoggerRecord *secdir_logger(int index);

DeviceRecord *secdir_find_device(const char *type_prefix, unsigned number);
DatprocRecord *secdir_find_datproc(const char *name);
int secdir_find_logger(const char *name);

SectionHeader *secdir_data_section(const ChannelPrefix *prefix);
SectionHeader *secdir_conf_section(const ChannelPrefix *prefix);
void *secdir_conf_records(const ChannelPrefix *prefix);
SectionHeader *secdir_event_section(const ChannelPrefix *prefix);
ChannelDataHeader *secdir_data_header(const ChannelPrefix *prefix);
uint32_t *secdir_status_array(const ChannelPrefix *prefix);
int secdir_cache_index(const ChannelPrefix *prefix);
int secdir_owner_pid(const ChannelPrefix *prefix);
const char *secdir_print_name(const ChannelPrefix *prefix);
int secdir_writer_evaluates(const ChannelPrefix *prefix);
int secdir_wants_value_records(const ChannelPrefix *prefix);
int secdir_move_datproc_last(const char *name);

/* A channel event section's row of count / 8 bytes; bit access that stays inside the
 * row and the section: 1 set, 0 clear, -1 outside (or no such section). */
int secdir_event_row_bytes(const ChannelPrefix *prefix);
int secdir_event_bit_test(const ChannelPrefix *prefix, int row, int channel);
int secdir_event_bit_set(const ChannelPrefix *prefix, int row, int channel, int on);

/* The data length of a section view, checked against the bytes mapped: -1 (errno 0)
 * for a header that claims more data than the view holds. Directory and channel
 * sections are measured once, when this module opens them. */
int secdir_section_length(SectionHeader *section);

const char *channel_kind_name(int kind);
char *text_lower(char *text, int n);
/* Copies a char field of width bytes that may lack its NUL; out holds width + 1. */
char *text_copy_field(char *out, const char *field, int width);

#ifdef __cplusplus
}

static_assert(sizeof(ChannelPrefix) == 2, "ChannelPrefix");
static_assert(sizeof(DeviceRecord) == 788, "DeviceRecord is 788 bytes");
static_assert(offsetof(DeviceRecord, print_name) == 9 && offsetof(DeviceRecord, device_number) == 34, "names");
static_assert(offsetof(DeviceRecord, directory) == 36 && offsetof(DeviceRecord, prefixes) == 48, "directory");
static_assert(offsetof(DeviceRecord, running) == 58 && offsetof(DeviceRecord, device_config) == 60, "config");
static_assert(offsetof(DeviceRecord, last_cycle_ms) == 764 && offsetof(DeviceRecord, next_scan) == 768, "timing");
static_assert(offsetof(DeviceRecord, busy) == 776 && offsetof(DeviceRecord, driver_pid) == 780, "driver");
static_assert(offsetof(DeviceRecord, initialised) == 784, "initialised");
static_assert(sizeof(DatprocRecord) == 60, "DatprocRecord is 60 bytes");
static_assert(offsetof(DatprocRecord, prefix) == 34 && offsetof(DatprocRecord, kind) == 36, "datproc kind");
static_assert(offsetof(DatprocRecord, running) == 37 && offsetof(DatprocRecord, value_records) == 39, "flags");
static_assert(offsetof(DatprocRecord, pid) == 40, "datproc pid");
static_assert(sizeof(LoggerRecord) == 172, "LoggerRecord is 172 bytes");
static_assert(offsetof(LoggerRecord, active) == 9 && offsetof(LoggerRecord, pid) == 12, "logger");
static_assert(offsetof(LoggerRecord, name) == 37, "logger name");
static_assert(sizeof(ChannelDataHeader) == 20, "ChannelDataHeader is 20 bytes");
static_assert(offsetof(ChannelDataHeader, bytes_per_channel) == 2 && offsetof(ChannelDataHeader, channel_count) == 4,
              "header counts");
static_assert(offsetof(ChannelDataHeader, last_error) == 6 && offsetof(ChannelDataHeader, last_scan_ms) == 8,
              "header error");
static_assert(offsetof(ChannelDataHeader, config_time) == 12, "header time");
static_assert(sizeof(ChannelStateRecord) == 264 && offsetof(ChannelStateRecord, value) == 8, "state record");
#endif

#endif
