/* A test extension library for the XML configuration readers and writers: it
 * exports Ex_DoXml, so a directory whose library it is keeps its configuration in
 * "config.xml" and its channels in "<kind>.xml", and the Ex_ entries those paths
 * call, with small record descriptions of its own. The tests copy it under the
 * name the runtime library looks for ("<prefix>_ex.dll") into a temporary VNT_BIN.
 *
 * Built twice:
 *   ext_xml       every entry below;
 *   ext_xml_lean  (EXT_XML_LEAN) without the decorate and undecorate entries,
 *                 Ex_Decorated_Config_Size, Ex_Get_Channel_Hw_Type and
 *                 Ex_Get_Channel_Extra_Struct, so the readers take their defaults:
 *                 the plain configuration as its own view, the hardware area as
 *                 plain bytes, the extra data read in place.
 *
 * What it describes (element names in the XML files; the records are in
 * ext_xml.h):
 *   configuration (704 bytes): ScanRate (uint32 at 0; seconds in XML, milliseconds
 *     in the plain record when decorated), Model (uint16 at 4), Label (16-byte text
 *     at 6), Mode (id list "Fast"=1, "Slow"=2, byte 22);
 *   configuration extra block (8 bytes): Gain (float at 0; percent in XML, a
 *     fraction in the plain block when decorated), Count (uint32 at 4);
 *   channel hardware area: analogue Range (uint8 at 0) and Filter ("None", "Slow",
 *     "Fast", byte 1); digital Pin (uint8 at 0). Decorating stores the channel's
 *     index + 1 in the area's last byte; undecorating clears it;
 *   channel extra data (analogue channels only; 8 bytes each): Setpoint (float at
 *     0), Ramp (uint16 at 4). Digital channels have no extra type but still take
 *     their 8 bytes; their undecorate entry leaves them as they are.
 * The undecorate entries of the configuration, its extra block and a hardware area
 * never write into the caller's buffer: they hand back one of their own
 * (allocated set, freed with decorated_release).
 *
 * Switches (environment variables of the test process, read at each call):
 *   CRYVA_EXT_XML_REJECT      the name of a validation entry (Ex_Validate_Device,
 *                             Ex_Validate_Device_Extra, Ex_Validate_Chan,
 *                             Ex_Validate_Chan_Extra, Ex_ValidateChanWithConfig):
 *                             that entry returns -1 with "<entry> refused <list>"
 *                             (the field-name list it was given, or the seven
 *                             values in decimal, blank-separated);
 *   CRYVA_EXT_XML_VIEW_SIZE   what Ex_Decorated_Config_Size returns (default: the
 *                             size it is given);
 *   CRYVA_EXT_XML_EXTRA_SIZE  what Ex_Get_Channel_Extra_Size returns (default 8). */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VNT_CHANNEL.h"
#include "VNT_EXTLIB.h"
#include "ext_xml.h"
#include "structs.h"
#include "structs_type_float.h"
#include "structs_type_id.h"
#include "structs_type_int.h"
#include "structs_type_string.h"
#include "structs_type_struct.h"

#define EXPORT extern "C" __declspec(dllexport)

namespace {

typedef ExtXmlConfig TestConfig;
typedef ExtXmlConfigExtra TestConfigExtra;
typedef ExtXmlAnalogueArea TestAnalogueArea;
typedef ExtXmlDigitalArea TestDigitalArea;
typedef ExtXmlChannelExtra TestChannelExtra;

const struct structs_id mode_ids[] = {{"Fast", 1, 0}, {"Slow", 2, 0}, STRUCTS_ID_END};
const struct structs_type mode_type = STRUCTS_ID_TYPE(mode_ids, 1);
const struct structs_type label_type = STRUCTS_FIXEDSTRING_TYPE(16);
const struct structs_field config_fields[] = {
    STRUCTS_FIELD(TestConfig, ScanRate, &structs_type_uint32),
    STRUCTS_FIELD(TestConfig, Model, &structs_type_uint16),
    STRUCTS_FIELD(TestConfig, Label, &label_type),
    STRUCTS_FIELD(TestConfig, Mode, &mode_type),
    STRUCTS_FIELD_END,
};
const struct structs_type config_type = STRUCTS_STRUCT_TYPE(TestConfig, config_fields);

const struct structs_field config_extra_fields[] = {
    STRUCTS_FIELD(TestConfigExtra, Gain, &structs_type_float),
    STRUCTS_FIELD(TestConfigExtra, Count, &structs_type_uint32),
    STRUCTS_FIELD_END,
};
const struct structs_type config_extra_type = STRUCTS_STRUCT_TYPE(TestConfigExtra, config_extra_fields);

const struct structs_field channel_extra_fields[] = {
    STRUCTS_FIELD(TestChannelExtra, Setpoint, &structs_type_float),
    STRUCTS_FIELD(TestChannelExtra, Ramp, &structs_type_uint16),
    STRUCTS_FIELD_END,
};
const struct structs_type channel_extra_type = STRUCTS_STRUCT_TYPE(TestChannelExtra, channel_extra_fields);

#ifndef EXT_XML_LEAN
const struct structs_id filter_ids[] = {{"None", 0, 0}, {"Slow", 1, 0}, {"Fast", 2, 0}, STRUCTS_ID_END};
const struct structs_type filter_type = STRUCTS_ID_TYPE(filter_ids, 1);
const struct structs_field analogue_fields[] = {
    STRUCTS_FIELD(TestAnalogueArea, Range, &structs_type_uint8),
    STRUCTS_FIELD(TestAnalogueArea, Filter, &filter_type),
    STRUCTS_FIELD_END,
};
const struct structs_type analogue_type = STRUCTS_STRUCT_TYPE(TestAnalogueArea, analogue_fields);
const struct structs_field digital_fields[] = {
    STRUCTS_FIELD(TestDigitalArea, Pin, &structs_type_uint8),
    STRUCTS_FIELD_END,
};
const struct structs_type digital_type = STRUCTS_STRUCT_TYPE(TestDigitalArea, digital_fields);

/* The buffer Ex_Get_Channel_Extra_Struct hands out; decorating moves it to the
 * caller's extra data. */
TestChannelExtra g_extra_struct;
#endif

int env_number(const char *name, int fallback)
{
    char text[32];
    DWORD n = GetEnvironmentVariableA(name, text, sizeof text);
    return n > 0 && n < sizeof text ? atoi(text) : fallback;
}

/* -1 with "<entry> refused <detail>" when the test asked this entry to refuse. */
int judge(const char *entry, const char *detail, char *msg, int msgSize)
{
    char asked[64];
    DWORD n = GetEnvironmentVariableA(EXT_XML_REJECT, asked, sizeof asked);
    if (n == 0 || n >= sizeof asked || strcmp(asked, entry) != 0)
        return 0;
    if (msg && msgSize > 0)
        snprintf(msg, (size_t)msgSize, "%s refused %s", entry, detail);
    return -1;
}

#ifndef EXT_XML_LEAN
/* The last byte of the record's hardware area. */
uint8_t *area_last_byte(ChannelConfig *record)
{
    return (record->Type & 1) ? &record->digital.Digital[sizeof record->digital.Digital - 1]
                              : &record->analog.Analogue[sizeof record->analog.Analogue - 1];
}
#endif

} // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

EXPORT void __cdecl Ex_DoXml(void) {}

/* ---- the device configuration ---- */

EXPORT const struct structs_type *__cdecl Ex_Get_Config_Type(const void *, int)
{
    return &config_type;
}

EXPORT const struct structs_type *__cdecl Ex_Get_Config_Extra_Type(const void *, int, void *, int)
{
    return &config_extra_type;
}

EXPORT int __cdecl Ex_Validate_Device(const char *list, const void *, char *msg, int msgSize)
{
    return judge("Ex_Validate_Device", list, msg, msgSize);
}

EXPORT int __cdecl Ex_Validate_Device_Extra(const char *list, const void *, const void *, int, char *msg,
                                            int msgSize)
{
    return judge("Ex_Validate_Device_Extra", list, msg, msgSize);
}

#ifndef EXT_XML_LEAN
EXPORT int __cdecl Ex_Decorated_Config_Size(int size)
{
    return env_number(EXT_XML_VIEW_SIZE, size);
}

/* Undecorating never writes into the caller's buffer: the XML view is a buffer of
 * the entry's own (allocated set), as the saver's contract says. */
static void own_copy(DecoratedBuffer *view)
{
    void *own = decorated_alloc(view->size);
    if (!own)
        return;
    memcpy(own, view->data, (size_t)view->size);
    view->data = own;
    view->allocated = 1;
}

/* The XML view keeps the scan rate in seconds, the plain record in milliseconds. */
EXPORT void __cdecl Ex_Decorate_Config(DecoratedBuffer *view, void *plain)
{
    size_t n = view->size < (int32_t)sizeof(TestConfig) ? (size_t)view->size : sizeof(TestConfig);
    memcpy(plain, view->data, n);
    ((TestConfig *)plain)->ScanRate *= 1000;
}

EXPORT void __cdecl Ex_Undecorate_Config(DecoratedBuffer *view)
{
    if (view->size < (int32_t)sizeof(TestConfig))
        return;
    own_copy(view);
    if (view->allocated)
        ((TestConfig *)view->data)->ScanRate /= 1000;
}

/* The XML view keeps the gain in percent, the plain block as a fraction. */
EXPORT void __cdecl Ex_Decorate_Config_Extra(void *, int, DecoratedBuffer *view)
{
    if (view->size >= (int32_t)sizeof(TestConfigExtra))
        ((TestConfigExtra *)view->data)->Gain /= 100.0f;
}

EXPORT void __cdecl Ex_Undecorate_Config_Extra(const void *, int, DecoratedBuffer *view)
{
    if (view->size < (int32_t)sizeof(TestConfigExtra))
        return;
    own_copy(view);
    if (view->allocated)
        ((TestConfigExtra *)view->data)->Gain *= 100.0f;
}
#endif

/* ---- the channels ---- */

#ifndef EXT_XML_LEAN
EXPORT const struct structs_type *__cdecl Ex_Get_Channel_Hw_Type(int, int, const ChannelConfig *record)
{
    return record && (record->Type & 1) ? &digital_type : &analogue_type;
}

EXPORT void __cdecl Ex_Decorate_Channel_Hw(int, int index, DecoratedBuffer *view)
{
    if (view->size >= CHAN_RECORD_SIZE)
        *area_last_byte((ChannelConfig *)view->data) = (uint8_t)(index + 1);
}

EXPORT void __cdecl Ex_Undecorate_Channel_Hw(int, int, DecoratedBuffer *view)
{
    if (view->size < CHAN_RECORD_SIZE)
        return;
    own_copy(view);
    if (view->allocated)
        *area_last_byte((ChannelConfig *)view->data) = 0;
}

EXPORT void *__cdecl Ex_Get_Channel_Extra_Struct(int)
{
    return &g_extra_struct;
}

/* Moves what was read into the extension's buffer to the caller's extra data. */
EXPORT void __cdecl Ex_Decorate_Channel_Extra(int, int, ChannelConfig *, DecoratedBuffer *view)
{
    if (view->size >= (int32_t)sizeof g_extra_struct)
        memcpy(view->data, &g_extra_struct, sizeof g_extra_struct);
    memset(&g_extra_struct, 0, sizeof g_extra_struct);
}

EXPORT void __cdecl Ex_Undecorate_Channel_Extra(int, int, ChannelConfig *, DecoratedBuffer *) {}
#endif

EXPORT const struct structs_type *__cdecl Ex_Get_Channel_Extra_Type(int, int, const ChannelConfig *record)
{
    return record && !(record->Type & 1) ? &channel_extra_type : NULL;
}

EXPORT int __cdecl Ex_Get_Channel_Extra_Size(int, int, const ChannelConfig *, void *)
{
    return env_number(EXT_XML_EXTRA_SIZE, (int)sizeof(TestChannelExtra));
}

EXPORT int __cdecl Ex_Validate_Chan(const char *list, const ChannelConfig *, char *msg, int msgSize)
{
    return judge("Ex_Validate_Chan", list, msg, msgSize);
}

EXPORT int __cdecl Ex_Validate_Chan_Extra(const char *list, const ChannelConfig *, const void *, int, char *msg,
                                          int msgSize)
{
    return judge("Ex_Validate_Chan_Extra", list, msg, msgSize);
}

EXPORT int __cdecl Ex_ValidateChanWithConfig(int32_t v1, int32_t v2, int32_t v3, int32_t v4, int32_t v5, int32_t v6,
                                             int32_t v7, char *msg, int msgSize)
{
    char values[96];
    snprintf(values, sizeof values, "%ld %ld %ld %ld %ld %ld %ld", (long)v1, (long)v2, (long)v3, (long)v4, (long)v5,
             (long)v6, (long)v7);
    return judge("Ex_ValidateChanWithConfig", values, msg, msgSize);
}
