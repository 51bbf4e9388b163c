/* plant: the stand-in for the supervisory server, as a library. plant.exe
 * (plant_main.cpp) calls it, one command line at a time, on behalf of a test.
 *
 * The plant creates the shared sections and their mutexes the way the server does,
 * fills the directory and channel group sections, records what arrives in the
 * mailslots it serves, holds section locks on threads of its own and sends
 * notification codes. Every layout is written by the byte offsets below, never
 * through the product library's record types: a layout mistake in the library must
 * make a test fail rather than be copied by its stand-in.
 *
 * All functions return 0 (or a pointer) on success and -1 (or null) with errno set
 * on failure; plant_error() then tells what failed, with the Win32 error when a
 * system call did. Only the command thread calls in; the recorder, lock and scan
 * scheduler (plant_sched.h) threads are the library's own, and the scheduler's
 * thread touches a section only through the handles plant_section_handles gave. */
#ifndef PLANT_H
#define PLANT_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

/* ---- Section header (offsets from the section start) ---- */
enum {
    PLANT_SECTION_MAGIC = 0x4AFC,
    PLANT_OFF_MAGIC = 0,          /* u16 */
    PLANT_OFF_SIZE = 4,           /* i32: bytes from PLANT_CONTROL_OFFSET to the end */
    PLANT_OFF_NAME_OFFSET = 8,    /* i32: always PLANT_NAME_OFFSET */
    PLANT_OFF_CONTROL_OFFSET = 32, /* i32: always PLANT_CONTROL_OFFSET */
    PLANT_NAME_OFFSET = 76,       /* char[32], NUL-terminated */
    PLANT_NAME_MAX = 31,
    PLANT_CONTROL_OFFSET = 108,
    PLANT_OFF_BUSY = 108,         /* i16 */
    PLANT_OFF_OWNER = 110,        /* i16: low 16 bits of the holder's process id */
    PLANT_OFF_DATA_LENGTH = 112,  /* i32: L as asked for */
    PLANT_OFF_RECURSION = 116,    /* i32 */
    PLANT_OFF_WAITERS = 120,      /* i32: W */
    PLANT_OFF_REGISTRATIONS = 124, /* i32: R */
    PLANT_OFF_DATA = 128,
    PLANT_DATA_LENGTH_MAX = 64 * 1024 * 1024,

    /* Table sizes: a slot count of ten, 32 registrations per table. */
    PLANT_SLOTS = 10,
    PLANT_REGISTRATIONS = 32,
    PLANT_SLOT16_SIZE = 6,        /* i16 pid, i16 waiting, i16 pending */
    PLANT_SLOT32_SIZE = 8,        /* i32 pid, i16 waiting, i16 pending */
    PLANT_REG16_SIZE = 4,         /* i16 pid, i16 code */
    PLANT_REG32_SIZE = 8,         /* i32 pid, i16 code, i16 reserved */
    PLANT_NT_WAITER_AREA = 140,   /* 10 x 6 + 10 x 8 */
    PLANT_NT_SIZE_EXTRA = 544,    /* 20 control bytes + 140 + 384 */
    PLANT_NTOLD_WAITER_AREA = 60, /* 10 x 6 */
    PLANT_NTOLD_SIZE_EXTRA = 208, /* 20 + 60 + 128 */
    PLANT_LEGACY_WAITER_AREA = 80, /* 10 x 8 */
    PLANT_LEGACY_SIZE_EXTRA = 356 /* 20 + 80 + 256 */
};

/* ---- Directory sections ---- */
enum {
    PLANT_DIR_OFF_COUNT = 128,    /* i32 */
    PLANT_DIR_OFF_RECORDS = 132,

    PLANT_DEV_RECORD_SIZE = 788,
    PLANT_DEV_TYPE_NAME = 0, PLANT_DEV_TYPE_NAME_LEN = 9,
    PLANT_DEV_PRINT_NAME = 9, PLANT_DEV_PRINT_NAME_LEN = 25,
    PLANT_DEV_NUMBER = 34,        /* u16 */
    PLANT_DEV_DIRECTORY = 36, PLANT_DEV_DIRECTORY_LEN = 12,
    PLANT_DEV_PREFIXES = 48,      /* five 2-byte prefixes: ai di ao do ci */
    PLANT_DEV_RUNNING = 58,       /* u8 */
    PLANT_DEV_CONFIG = 60,        /* DeviceConfig, 704 bytes */
    PLANT_DEV_SCAN_RATE = 60,     /* u32, DeviceConfig offset 0 */
    PLANT_DEV_LAST_CYCLE = 764,   /* i32 */
    PLANT_DEV_NEXT_SCAN = 768,    /* 8-byte time stamp */
    PLANT_DEV_BUSY = 776,         /* u8 */
    PLANT_DEV_PID = 780,          /* i32 */
    PLANT_DEV_INITIALISED = 784,  /* u8 */
    PLANT_PREFIX_LEN = 2,
    PLANT_PREFIX_KINDS = 5,

    PLANT_DP_RECORD_SIZE = 60,
    PLANT_DP_NAME = 0, PLANT_DP_NAME_LEN = 9,
    PLANT_DP_PRINT_NAME = 9, PLANT_DP_PRINT_NAME_LEN = 25,
    PLANT_DP_PREFIX = 34,
    PLANT_DP_KIND = 36,           /* i8 */
    PLANT_DP_RUNNING = 37,        /* u8 */
    PLANT_DP_VALUE_RECORDS = 39,  /* u8 */
    PLANT_DP_PID = 40,            /* i32 */

    PLANT_LOG_RECORD_SIZE = 172,
    PLANT_LOG_TYPE_NAME = 0, PLANT_LOG_TYPE_NAME_LEN = 9,
    PLANT_LOG_ACTIVE = 9,         /* u8 */
    PLANT_LOG_PID = 12,           /* i32 */
    PLANT_LOG_NAME = 37,          /* text to the end of the record, kept NUL-terminated */
    PLANT_LOG_NAME_LEN = PLANT_LOG_RECORD_SIZE - 37 - 1,

    PLANT_ERR_LEGACY_ENTRY = 57,
    PLANT_ERR_ENTRY = 386,

    /* Channel groups */
    PLANT_GRP_HEADER = 128,       /* 20-byte header */
    PLANT_GRP_PREFIX = 128,       /* char[2] */
    PLANT_GRP_BPC = 130,          /* u16 bytes per channel */
    PLANT_GRP_COUNT = 132,        /* u16 */
    PLANT_GRP_LAST_ERROR = 134,   /* i16 */
    PLANT_GRP_LAST_SCAN = 136,    /* i32 ms */
    PLANT_GRP_CONF_TIME = 140,    /* 8-byte time stamp */
    PLANT_GRP_HEADER_SIZE = 20,
    PLANT_GRP_STATUS = 148,       /* u32 per channel, then the values */
    PLANT_GRP_BPC_ANALOG = 8,
    PLANT_GRP_BPC_DIGITAL = 4,
    PLANT_GRP_STATE_RECORD = 264,
    PLANT_GRP_COUNT_MAX = 65535,
    PLANT_CONF_RECORD_SIZE = 216,
    PLANT_CONF_TYPE = 24,         /* u8: the group's channel kind */
    PLANT_EVENT_MIN_LENGTH = 2
};

enum PlantLayout {
    PLANT_LAYOUT_NT = 0,     /* 16-bit and 32-bit tables */
    PLANT_LAYOUT_NT_OLD = 1, /* 16-bit tables only */
    PLANT_LAYOUT_LEGACY = 2  /* 32-bit tables only, data length rounded to 4 */
};

/* Inputs of the directory builders. Texts are cut to their field widths. */
struct PlantDevice {
    const char *type_name;
    const char *print_name;
    uint16_t number;
    const char *directory;
    const char *prefixes[PLANT_PREFIX_KINDS];
    const char *comm_prefix;
    uint32_t scan_rate;
};

struct PlantDatproc {
    const char *name;
    const char *print_name;
    const char *prefix;
    int8_t kind;
    uint8_t running;
    uint8_t value_records;
    int32_t pid;
};

struct PlantLogger {
    const char *type_name;
    const char *name;
    uint8_t active;
    int32_t pid;
};

struct PlantGroup {
    const char *prefix;  /* one or two characters */
    int kind;
    int count;
    int state_records;
    int event_rows;
};

/* Text of the last failure of the calling thread. */
const char *plant_error(void);
/* For the plant's other modules: sets that text and errno; returns -1. */
int plant_set_error(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* ---- Sections ---- */
int plant_layout_parse(const char *text, PlantLayout *layout);
/* Creates mutex and mapping; fails when the mapping exists already. */
uint8_t *plant_section_create(const char *name, int32_t data_length, PlantLayout layout);
/* The plant's own view of a section, opened by name when another process made it. */
uint8_t *plant_section_view(const char *name, size_t *total);
int plant_section_read(const char *name, int offset, void *dst, int length);
/* A section's view and lock, looked up (opened when another process made it) on
 * the command thread, for a thread of the plant's own that works on the section
 * later: both stay valid until plant_release_sections. */
int plant_section_handles(const char *name, uint8_t **view, size_t *total, HANDLE *mutex);
/* Takes the lock on the calling thread, at most timeout_ms (a dead holder's
 * abandoned lock counts as taken), recording the holder as every process does;
 * leave releases it. */
int plant_section_enter(uint8_t *view, HANDLE mutex, DWORD timeout_ms);
void plant_section_leave(uint8_t *view, HANDLE mutex);
/* Releases the plant's locks and closes every section it made or opened, so that
 * an installation can be laid out again by the same process once its drivers have
 * ended. No thread of the plant may still use a view. */
void plant_release_sections(void);
/* "qd_" + the channel prefix cut at 2 characters and upper-cased + suffix. */
std::string plant_group_section(const char *prefix, const char *suffix);
int plant_section_write(const char *name, int offset, const void *src, int length);
/* Offset of waiter slot k (1..10) / registration r (0..31) from the section start;
 * -1 (errno 0) when the section's tables have no such form. */
int plant_waiter_slot_offset(const char *name, int k, int wide, int *offset);
int plant_registration_offset(const char *name, int r, int wide, int *offset);
/* Offset, 16 bytes in hex and their printable characters per line; repeated
 * lines are shown once, followed by "*". Returns the text's length. */
int plant_hex_dump(const char *name, char *out, size_t capacity);
size_t plant_hex_dump_capacity(size_t total);

/* ---- Directory sections and channel groups ---- */
int plant_create_devices(const PlantDevice *devices, int count, int comm_prefixes, PlantLayout layout);
int plant_create_datprocs(const PlantDatproc *datprocs, int count, PlantLayout layout);
int plant_create_loggers(const PlantLogger *loggers, int count, PlantLayout layout);
int plant_create_errors(int entries, int legacy, PlantLayout layout);
int plant_create_group(const PlantGroup *group, PlantLayout layout);

/* ---- Locks: held by a thread of the plant until plant_unlock ---- */
/* Waits at most timeout_ms; *abandoned tells whether a dead holder left it. */
int plant_lock(const char *name, DWORD timeout_ms, int *abandoned);
int plant_unlock(const char *name);
void plant_unlock_all(void);

/* ---- Mailslot recorders ---- */
int plant_serve_mailslot(const char *name);
int plant_stop_mailslot(const char *name);
void plant_stop_all_mailslots(void);
/* Calls fn for each recorded message, in arrival order. */
int plant_messages(const char *name, void (*fn)(const uint8_t *bytes, DWORD length, void *ctx), void *ctx);
int plant_clear_messages(const char *name);

/* ---- Files ---- */
/* Removes a directory and everything below it, as far as it can; what cannot be
 * removed stays (a later run removes it). */
void plant_remove_tree(const std::string &dir);

/* ---- Notification codes ---- */
int plant_send_code(DWORD pid, uint32_t code);

/* ---- Binary words of the command protocol, for plant.exe and its client ----
 * Two lower-case hex digits per byte; "-" is no bytes. Texts travel as the line
 * protocol's text words (line_words.h). */
std::string plant_encode_hex(const uint8_t *bytes, size_t length);
int plant_decode_hex(const std::string &word, std::vector<uint8_t> &bytes);

#endif
