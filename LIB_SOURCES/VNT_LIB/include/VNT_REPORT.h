/* VNT_REPORT: each process's one operator-visible status message, kept in its entry
 * of the error section "qd_errors" (legacy or current layout) and on its channel of
 * the "SYSER" pseudo-device, whose state and alarm texts follow each post.
 *
 * A process registers once under its type and name, then posts printf-style
 * messages and clears them. A message is written only when it differs from the one
 * standing (compared after the same cut that storing applies). Posting never fails
 * and never changes the caller's errno. */
#ifndef VNT_REPORT_H
#define VNT_REPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ErrorSourceType {
    ERROR_SOURCE_DRIVER = 2,
    ERROR_SOURCE_LOGGER = 4,
    ERROR_SOURCE_EXPORT = 5
} ErrorSourceType;

#pragma pack(push, 1)
typedef struct ErrorEntry {
    uint8_t type;          /* 0 */
    char name[130];        /* 1   empty: free entry */
    char message[254];     /* 131 */
    uint8_t reserved;      /* 385 */
} ErrorEntry;

typedef struct LegacyErrorEntry {
    uint8_t type;          /* 0 */
    char name[25];         /* 1 */
    char message[30];      /* 26 */
    uint8_t reserved;      /* 56 */
} LegacyErrorEntry;
#pragma pack(pop)

#define ERROR_MESSAGE_MAX        79 /* current layout: text and NUL in 80 bytes */
#define LEGACY_ERROR_MESSAGE_MAX 29

void report_register(int type, const char *name);
void report_message(const char *format, ...);
void report_clear(void);
int report_register_legacy(int type, const char *name);
void report_message_legacy(const char *format, ...);
void report_clear_legacy(void);

/* The entry the process registered (null when none): for tests and diagnostics. */
const char *report_current_message(void);

#ifdef __cplusplus
}

static_assert(sizeof(ErrorEntry) == 386, "ErrorEntry is 386 bytes");
static_assert(offsetof(ErrorEntry, name) == 1 && offsetof(ErrorEntry, message) == 131, "ErrorEntry fields");
static_assert(sizeof(LegacyErrorEntry) == 57, "LegacyErrorEntry is 57 bytes");
static_assert(offsetof(LegacyErrorEntry, name) == 1 && offsetof(LegacyErrorEntry, message) == 26, "legacy fields");
#endif

#endif
