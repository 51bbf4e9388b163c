/* VNT_SECTION: the server's shared sections and their process-recursive locks.
 *
 * A section is a paging-file mapping "Global\<name>" with a 128-byte header, the data
 * area, a table of waiter slots and a table of one-shot notification registrations,
 * guarded by the named mutex "Global\Global\<name>.mut". The server creates the
 * sections; a driver opens existing ones by name and keeps each view and mutex handle
 * in a per-process table for the life of the process. The tables come in three
 * layouts: platform 2 (16-bit and 32-bit tables), old platform 2 (16-bit tables only)
 * and platform 1 (32-bit tables only); every operation reads the layout of an
 * existing section from its header. */
#ifndef VNT_SECTION_H
#define VNT_SECTION_H

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SECTION_MAGIC          0x4AFC
#define SECTION_NAME_OFFSET    76
#define SECTION_CONTROL_OFFSET 108
#define SECTION_DATA_OFFSET    128
#define SECTION_NAME_MAX       32   /* names are shorter than this */
#define SECTION_SLOTS          10
#define SECTION_REGISTRATIONS  32
#define SECTION_ERR_RANGE      67   /* slot or data range out of bounds, occupied slot */

#pragma pack(push, 1)
typedef struct SectionHeader {
    uint16_t magic;             /* 0   0x4AFC */
    uint16_t reserved2;         /* 2 */
    int32_t size;               /* 4   bytes from offset 108 to the end */
    int32_t name_offset;        /* 8   always 76 */
    uint8_t reserved12[20];     /* 12 */
    int32_t control_offset;     /* 32  always 108 */
    uint8_t reserved36[40];     /* 36 */
    char name[32];              /* 76 */
    int16_t busy_count;         /* 108 */
    int16_t lock_owner;         /* 110 low 16 bits of the holder's process id */
    int32_t data_length;        /* 112 L as the creator asked for it */
    int32_t recursion_count;    /* 116 */
    int32_t waiter_offset;      /* 120 W */
    int32_t registration_offset;/* 124 R */
} SectionHeader;

typedef struct SectionWaiterSlot16 { int16_t pid; int16_t waiting; int16_t pending; } SectionWaiterSlot16;
typedef struct SectionWaiterSlot32 { int32_t pid; int16_t waiting; int16_t pending; } SectionWaiterSlot32;
typedef struct SectionRegistration16 { int16_t pid; int16_t code; } SectionRegistration16;
typedef struct SectionRegistration32 { int32_t pid; int16_t code; int16_t reserved; } SectionRegistration32;
#pragma pack(pop)

/* section_open's failure value: not a null pointer. */
#define SECTION_OPEN_FAILED ((SectionHeader *)(intptr_t)-1)

SectionHeader *section_open(const char *name);
SectionHeader *section_create(const char *name, int32_t data_length);
SectionHeader *section_map_new(const char *name, int32_t size_field);
int section_lock(SectionHeader *section);
int section_unlock(SectionHeader *section);
int section_begin_update(SectionHeader *section);
int section_notify(SectionHeader *section, int slot);
int section_notify_others(SectionHeader *section, int slot);
int section_read(SectionHeader *section, void *destination, int count, int offset);
int section_write(SectionHeader *section, const void *source, int count, int offset);
int section_claim_slot(SectionHeader *section, int slot);
int section_wait_update(SectionHeader *section, int slot);
int section_wait_slot(SectionHeader *section, int slot);
int section_register(SectionHeader *section, int code);
int section_unregister(SectionHeader *section);

/* The start of the data area of a checked view (offset 128). */
static inline unsigned char *section_data(SectionHeader *section)
{
    return (unsigned char *)section + SECTION_DATA_OFFSET;
}

#ifdef __cplusplus
}

static_assert(sizeof(SectionHeader) == 128, "SectionHeader is 128 bytes");
static_assert(offsetof(SectionHeader, size) == 4 && offsetof(SectionHeader, name_offset) == 8, "header sizes");
static_assert(offsetof(SectionHeader, control_offset) == 32 && offsetof(SectionHeader, name) == 76, "header name");
static_assert(offsetof(SectionHeader, busy_count) == 108 && offsetof(SectionHeader, lock_owner) == 110, "control");
static_assert(offsetof(SectionHeader, data_length) == 112 && offsetof(SectionHeader, recursion_count) == 116, "lock");
static_assert(offsetof(SectionHeader, waiter_offset) == 120 && offsetof(SectionHeader, registration_offset) == 124,
              "table offsets");
static_assert(sizeof(SectionWaiterSlot16) == 6 && sizeof(SectionWaiterSlot32) == 8, "waiter slots");
static_assert(offsetof(SectionWaiterSlot32, waiting) == 4 && offsetof(SectionWaiterSlot32, pending) == 6, "slot32");
static_assert(sizeof(SectionRegistration16) == 4 && sizeof(SectionRegistration32) == 8, "registrations");
static_assert(offsetof(SectionRegistration32, code) == 4, "registration code");
#endif

#endif
