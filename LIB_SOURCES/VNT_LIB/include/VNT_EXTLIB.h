/* VNT_EXTLIB: finding and binding a device type's (or data processor's) extension
 * library, the plug-in "<name>_ex.dll" whose optional Ex_ entries describe and
 * convert the type's configuration, validate it, give the device's port text, and by
 * the mere presence of Ex_DoXml declare that the type keeps its configuration in XML.
 *
 * A caller binds the library for one operation: ext_load_library (or
 * ext_load_library_named), ext_entry for each entry it may need (every entry is
 * optional), the calls, then FreeLibrary before it returns, on every path. Called
 * by the configuration readers and savers, the change history, the descriptor and
 * server modules and the communication-statistics pseudo-device.
 *
 * The library is never taken from the current directory: for a driver that is its
 * configuration directory, which other accounts may write. The plain name is
 * searched in the program's directory, the system directories and PATH (without
 * the current directory), then in VNT_BIN by full path. A name is letters and
 * digits only. */
#ifndef VNT_EXTLIB_H
#define VNT_EXTLIB_H

#include <windows.h>
#include <stdint.h>

#include "VNT_SECDIR.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exchanged with the decorate and undecorate entries. An entry that replaces data
 * by a buffer of its own allocates it with decorated_alloc and sets allocated; the
 * caller releases it with decorated_release. Both sides use the process heap, so a
 * buffer allocated in one module is freed in the same heap by the other, whatever C
 * runtime each links. */
typedef struct DecoratedBuffer {
    int32_t size;      /* bytes at data */
    void *data;        /* the caller's buffer, or the entry's own */
    int32_t allocated; /* 0: the caller's; non-zero: free with decorated_release */
} DecoratedBuffer;

/* A zero-filled buffer of the process heap for DecoratedBuffer.data; null when it
 * cannot be had. Inline so the extension library uses the very same code. */
static inline void *decorated_alloc(int32_t size)
{
    return size > 0 ? HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (SIZE_T)size) : NULL;
}

/* Frees an entry's own buffer (allocated set) and clears data and allocated. */
static inline void decorated_release(DecoratedBuffer *view)
{
    if (view && view->allocated && view->data)
        HeapFree(GetProcessHeap(), 0, view->data);
    if (view && view->allocated) {
        view->data = NULL;
        view->allocated = 0;
    }
}

/* Entry names the library looks up (cdecl, exactly these names). */
#define EX_DO_XML                        "Ex_DoXml"
#define EX_GET_CONFIG_TYPE               "Ex_Get_Config_Type"
#define EX_DECORATE_CONFIG               "Ex_Decorate_Config"
#define EX_UNDECORATE_CONFIG             "Ex_Undecorate_Config"
#define EX_DECORATED_CONFIG_SIZE         "Ex_Decorated_Config_Size"
#define EX_GET_CONFIG_EXTRA_FILENAME     "Ex_Get_Config_Extra_FileName"
#define EX_GET_CONFIG_EXTRA_FILEOFFSET   "Ex_Get_Config_Extra_FileOffset"
#define EX_GET_CONFIG_EXTRA_TYPE         "Ex_Get_Config_Extra_Type"
#define EX_DECORATE_CONFIG_EXTRA         "Ex_Decorate_Config_Extra"
#define EX_UNDECORATE_CONFIG_EXTRA       "Ex_Undecorate_Config_Extra"
#define EX_VALIDATE_DEVICE               "Ex_Validate_Device"
#define EX_VALIDATE_DEVICE_EXTRA         "Ex_Validate_Device_Extra"
#define EX_GET_CHANNEL_HW_TYPE           "Ex_Get_Channel_Hw_Type"
#define EX_DECORATE_CHANNEL_HW           "Ex_Decorate_Channel_Hw"
#define EX_UNDECORATE_CHANNEL_HW         "Ex_Undecorate_Channel_Hw"
#define EX_GET_CHANNEL_EXTRA_FILENAME    "Ex_Get_Channel_Extra_FileName"
#define EX_GET_CHANNEL_EXTRA_FILEOFFSET  "Ex_Get_Channel_Extra_FileOffset"
#define EX_GET_CHANNEL_EXTRA_TYPE        "Ex_Get_Channel_Extra_Type"
#define EX_GET_CHANNEL_EXTRA_SIZE        "Ex_Get_Channel_Extra_Size"
#define EX_GET_CHANNEL_EXTRA_STRUCT      "Ex_Get_Channel_Extra_Struct"
#define EX_DECORATE_CHANNEL_EXTRA        "Ex_Decorate_Channel_Extra"
#define EX_UNDECORATE_CHANNEL_EXTRA      "Ex_Undecorate_Channel_Extra"
#define EX_VALIDATE_CHAN                 "Ex_Validate_Chan"
#define EX_VALIDATE_CHAN_EXTRA           "Ex_Validate_Chan_Extra"
#define EX_VALIDATE_CHAN_WITH_CONFIG     "Ex_ValidateChanWithConfig"
#define EX_GET_MIXED_CHANNEL_TYPE        "Ex_Get_Mixed_Channel_Type"
#define EX_GET_CONFIG_PORT               "Ex_Get_Config_Port"

/* Signatures of the entries whose arguments use no typed-structure type. */
typedef void (__cdecl *ExDoXmlFn)(void);
typedef int (__cdecl *ExDecoratedConfigSizeFn)(int size);
typedef void (__cdecl *ExDecorateConfigFn)(DecoratedBuffer *view, void *plain);
typedef void (__cdecl *ExUndecorateConfigFn)(DecoratedBuffer *view);
typedef int (__cdecl *ExGetConfigExtraFileOffsetFn)(void *extra, int extraSize);
typedef void (__cdecl *ExDecorateConfigExtraFn)(void *cfg, int size, DecoratedBuffer *view);
typedef void (__cdecl *ExUndecorateConfigExtraFn)(const void *cfg, int size, DecoratedBuffer *view);
typedef int (__cdecl *ExValidateDeviceFn)(const char *list, const void *cfg, char *msg, int msgSize);
typedef int (__cdecl *ExValidateDeviceExtraFn)(const char *list, const void *cfg, const void *extra, int extraSize,
                                               char *msg, int msgSize);
typedef int (__cdecl *ExGetMixedChannelTypeFn)(void);

/* Signatures of the entries that hand out or take typed-structure types and
 * channel records. A type points into the library's image: drop it before the
 * library is freed. */
struct structs_type;
struct ChannelConfig;
typedef const struct structs_type *(__cdecl *ExGetConfigTypeFn)(const void *config, int size);
typedef const struct structs_type *(__cdecl *ExGetConfigExtraTypeFn)(const void *config, int size, void *extra,
                                                                     int extraSize);
typedef const struct structs_type *(__cdecl *ExGetChannelHwTypeFn)(int kind, int index,
                                                                   const struct ChannelConfig *record);
typedef void (__cdecl *ExDecorateChannelHwFn)(int kind, int index, DecoratedBuffer *view);
typedef const struct structs_type *(__cdecl *ExGetChannelExtraTypeFn)(int kind, int index,
                                                                      const struct ChannelConfig *record);
typedef int (__cdecl *ExGetChannelExtraSizeFn)(int kind, int index, const struct ChannelConfig *record,
                                               void *extraPos);
typedef void *(__cdecl *ExGetChannelExtraStructFn)(int kind);
typedef void (__cdecl *ExDecorateChannelExtraFn)(int kind, int index, struct ChannelConfig *record,
                                                 DecoratedBuffer *view);
typedef int (__cdecl *ExValidateChanFn)(const char *list, const struct ChannelConfig *record, char *msg,
                                        int msgSize);
typedef int (__cdecl *ExValidateChanExtraFn)(const char *list, const struct ChannelConfig *record,
                                             const void *extraPos, int remaining, char *msg, int msgSize);
typedef int (__cdecl *ExValidateChanWithConfigFn)(int32_t v1, int32_t v2, int32_t v3, int32_t v4, int32_t v5,
                                                  int32_t v6, int32_t v7, char *msg, int msgSize);
typedef void (__cdecl *ExGetConfigPortFn)(const DeviceRecord *device, int maxLen, char *out);

#define EXT_NAME_MAX 5 /* characters of a library name: "%1.5s_ex.dll" */

/* The library of a device or processor directory: its last component cut at its
 * last '_' ("calc<n>" and "pqnvx<n>" cut to the word), first five characters; then,
 * for a processor listed in the parent's "DATPROC.TXT" and not run by the server,
 * "cusna_ex.dll" (analogue channel type) or "cusnd_ex.dll" from VNT_BIN. Null (last
 * error set) when none is found. */
HMODULE ext_load_library(const char *dir);
/* The library "%1.5s_ex.dll" of a plain name (a device record's type name, a
 * directory's name cut at its last '_'), without the special names and the
 * processor search. */
HMODULE ext_load_library_named(const char *name);
/* 1 when the directory's library exports Ex_DoXml, else 0; the answer for the last
 * directory asked (compared without case) is kept. */
int ext_supports_xml(const char *dir);
/* The normal search path without the current directory: the program's directory,
 * the system and Windows directories, then the absolute PATH entries, joined by
 * ';' for SearchPathA. Allocated (free it); null with errno. The sibling-program
 * search of the per-server paths uses it too. */
char *ext_search_list(void);
/* "calc<n>" and "pqnvx<n>" (any case, a decimal number after the word) cut in place
 * to the word; any other name is left as it is. */
void ext_cut_numbered_word(char *name);
/* GetProcAddress that accepts a null module (no library: every entry absent). */
FARPROC ext_entry(HMODULE library, const char *name);
/* FreeLibrary of a bound library (null: nothing) that keeps errno and the last
 * error, so a caller's failure survives the unbinding. */
void ext_free_library(HMODULE library);

#ifdef __cplusplus
}

#ifdef _WIN64
static_assert(sizeof(DecoratedBuffer) == 24, "DecoratedBuffer");
#else
static_assert(sizeof(DecoratedBuffer) == 12, "DecoratedBuffer is 12 bytes");
static_assert(offsetof(DecoratedBuffer, data) == 4 && offsetof(DecoratedBuffer, allocated) == 8, "fields");
#endif
#endif

#endif
