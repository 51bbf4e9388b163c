/* VNT_DESC: the server's descriptor files in its configuration root:
 * "DATPROC.TXT" (data processors), "DEVCAP.TXT" (devices), "LOGCAP.TXT" (logger
 * types). Entry parsers that check an entry and fill a ProcessorInfo or
 * DeviceInfo, the lookups (all n entries, the n-th, or by name), and the parse
 * error text with the offending field marked between '>' and '<'.
 *
 * The lookups read with a line reader slot of their own (the extension-library
 * locator's stays free) and each thread keeps its own error text, which outlives
 * the lookup. Called by the server commands when the server does not answer, and
 * by the extension-library locator, which checks a processor's entry with
 * desc_parse_processor. */
#ifndef VNT_DESC_H
#define VNT_DESC_H

#include <stdint.h>

#include "VNT_SECDIR.h" /* ChannelPrefix */

#ifdef __cplusplus
extern "C" {
#endif

#define DESC_PROCESSORS_FILE "DATPROC.TXT"
#define DESC_DEVICES_FILE    "DEVCAP.TXT"
#define DESC_LOGGERS_FILE    "LOGCAP.TXT"
#define DESC_PROCESSOR_FIELDS 5
#define DESC_DEVICE_FIELDS    9
#define DESC_ERROR_SIZE       520
#define DESC_CHANNELS_MAX     62500
#define DESC_RANGES           6 /* ai, di, ao, do, ci, diagnostics */
#define DESC_REJECTED         (-2)

/* ProcessorInfo.kind */
#define DESC_KIND_ANALOGUE    2 /* "ao" */
#define DESC_KIND_DIGITAL     3 /* "do" */
#define DESC_KIND_DIAGNOSTICS 6 /* a processor whose name begins with "tvrk" */

typedef struct ProcessorInfo {
    char name[10];       /* upper case */
    char print_name[26]; /* upper case */
    ChannelPrefix prefix; /* first byte 0: no channel group */
    uint16_t channels;   /* for "ALARM": its alarm queue length */
    uint8_t run;         /* 1: the server runs the processor's program */
    uint8_t kind;        /* DESC_KIND_* */
} ProcessorInfo;

typedef struct ChannelRange {
    ChannelPrefix prefix; /* first byte 0: position empty */
    uint16_t channels;
} ChannelRange;

typedef struct DeviceInfo {
    char name[10];        /* as written */
    int16_t number;       /* 1 to 99 */
    char print_name[25];  /* upper case */
    char directory[13];   /* NAME_<number>, upper case */
    ChannelRange ranges[DESC_RANGES];
} DeviceInfo;

int desc_parse_processor(ProcessorInfo *rec, char *fields[], const int offsets[], int count,
                         const ProcessorInfo *first);
int desc_parse_device(DeviceInfo *rec, char *fields[], const int offsets[], int count, const DeviceInfo *first);
int desc_parse_logger_type(char rec[9], char *fields[]);
/* n is taken at full width: a count is checked before it is narrowed to 16 bits. */
int desc_check_range(ChannelRange *range, long n, int column, int length);

/* Records filled (the *,n form, the n-th entry or the entry of a name), 0 without
 * the file or a match, -1 without a configuration root, -2 for a rejected entry
 * (desc_error_text tells why). */
int desc_lookup(const char *server, const char *file, const char *arg, void *records);
/* Entries of a descriptor file of the server: -1 without a root or the file. */
int desc_count(const char *server, const char *file);

void desc_error(int code, const char *message, int column, int length);
const char *desc_error_text(void);
void desc_set_error_text(const char *text);
int desc_line_number(void);
const char *desc_current_line(void);
const char *desc_path(void);

#ifdef __cplusplus
}
static_assert(sizeof(ProcessorInfo) == 42, "ProcessorInfo is 42 bytes");
static_assert(offsetof(ProcessorInfo, prefix) == 36 && offsetof(ProcessorInfo, channels) == 38 &&
                  offsetof(ProcessorInfo, run) == 40 && offsetof(ProcessorInfo, kind) == 41,
              "ProcessorInfo fields");
static_assert(sizeof(DeviceInfo) == 74, "DeviceInfo is 74 bytes");
static_assert(offsetof(DeviceInfo, number) == 10 && offsetof(DeviceInfo, print_name) == 12 &&
                  offsetof(DeviceInfo, directory) == 37 && offsetof(DeviceInfo, ranges) == 50,
              "DeviceInfo fields");
#endif

#endif
