/* An extension library for the schema writers' tests: small type descriptions of a
 * device configuration, its extra block, the hardware areas and a channel's extra
 * data, in the families a device type uses, with names that are valid XML names so
 * that the schemas written from them can be checked by a schema validator.
 *
 * The tests copy it under the name "<prefix>_ex.dll" into a temporary VNT_BIN.
 * Switches (environment variables, read at each call):
 *   CRYVA_EXT_MIXED     the answer of Ex_Get_Mixed_Channel_Type (0 when unset);
 *   CRYVA_EXT_NO_HW     set: Ex_Get_Channel_Hw_Type gives no type (the plain bytes);
 *   CRYVA_EXT_HW_LARGE  set: it gives a type larger than any channel's hardware area. */
#include <windows.h>

#include <stdlib.h>

#include "VNT_CHANNEL.h"
#include "structs.h"
#include "structs_type_boolean.h"
#include "structs_type_fixeddata.h"
#include "structs_type_float.h"
#include "structs_type_id.h"
#include "structs_type_int.h"
#include "structs_type_string.h"
#include "structs_type_struct.h"

namespace {

bool switch_set(const char *name)
{
    char text[16] = "";
    return GetEnvironmentVariableA(name, text, sizeof text) > 0;
}

int switch_number(const char *name)
{
    char text[16] = "0";
    GetEnvironmentVariableA(name, text, sizeof text);
    return atoi(text);
}

#pragma pack(push, 1)
struct TestConfig {
    uint32_t scan_rate;
    uint8_t mode;
    char label[12];
    float offset;
    uint8_t logging;
    int16_t trim;
};
struct TestExtra {
    uint16_t count;
    uint8_t key[4];
};
struct TestAnalogueHw {
    uint8_t range;
    char input[6];
};
struct TestDigitalHw {
    uint8_t line;
};
struct TestLargeHw {
    char text[40];
};
struct TestChannelExtra {
    float scale;
    char note[8];
};
#pragma pack(pop)

const struct structs_id mode_ids[] = {{"Fast", 0, 0}, {"Slow", 1, 0}, STRUCTS_ID_END};
const struct structs_type mode_type = STRUCTS_ID_TYPE(mode_ids, 1);
const struct structs_type label_type = STRUCTS_FIXEDSTRING_TYPE(12);
const struct structs_type key_type = STRUCTS_FIXEDDATA_TYPE(4);
const struct structs_type input_type = STRUCTS_FIXEDSTRING_TYPE(6);
const struct structs_type note_type = STRUCTS_FIXEDSTRING_TYPE(8);

const struct structs_field config_fields[] = {
    STRUCTS_FIELD2(TestConfig, scan_rate, "ScanRate", &structs_type_uint32),
    STRUCTS_FIELD2(TestConfig, mode, "Mode", &mode_type),
    STRUCTS_FIELD2(TestConfig, label, "Label", &label_type),
    STRUCTS_FIELD2(TestConfig, offset, "Offset", &structs_type_float),
    STRUCTS_FIELD2(TestConfig, logging, "Logging", &structs_type_boolean_char_onoff),
    STRUCTS_FIELD2(TestConfig, trim, "Trim", &structs_type_int16),
    STRUCTS_FIELD_END,
};
const struct structs_type config_type = STRUCTS_STRUCT_TYPE(TestConfig, config_fields);

const struct structs_field extra_fields[] = {
    STRUCTS_FIELD2(TestExtra, count, "Count", &structs_type_uint16),
    STRUCTS_FIELD2(TestExtra, key, "Key", &key_type),
    STRUCTS_FIELD_END,
};
const struct structs_type extra_type = STRUCTS_STRUCT_TYPE(TestExtra, extra_fields);

const struct structs_field analogue_fields[] = {
    STRUCTS_FIELD2(TestAnalogueHw, range, "Range", &structs_type_uint8),
    STRUCTS_FIELD2(TestAnalogueHw, input, "Input", &input_type),
    STRUCTS_FIELD_END,
};
const struct structs_type analogue_type = STRUCTS_STRUCT_TYPE(TestAnalogueHw, analogue_fields);

const struct structs_field digital_fields[] = {
    STRUCTS_FIELD2(TestDigitalHw, line, "Line", &structs_type_uint8),
    STRUCTS_FIELD_END,
};
const struct structs_type digital_type = STRUCTS_STRUCT_TYPE(TestDigitalHw, digital_fields);

const struct structs_type large_text_type = STRUCTS_FIXEDSTRING_TYPE(40);
const struct structs_field large_fields[] = {
    STRUCTS_FIELD2(TestLargeHw, text, "Text", &large_text_type),
    STRUCTS_FIELD_END,
};
const struct structs_type large_type = STRUCTS_STRUCT_TYPE(TestLargeHw, large_fields);

const struct structs_field channel_extra_fields[] = {
    STRUCTS_FIELD2(TestChannelExtra, scale, "Scale", &structs_type_float),
    STRUCTS_FIELD2(TestChannelExtra, note, "Note", &note_type),
    STRUCTS_FIELD_END,
};
const struct structs_type channel_extra_type = STRUCTS_STRUCT_TYPE(TestChannelExtra, channel_extra_fields);

} // namespace

extern "C" {

__declspec(dllexport) const struct structs_type *__cdecl Ex_Get_Config_Type(const void *, int)
{
    return &config_type;
}

__declspec(dllexport) const struct structs_type *__cdecl Ex_Get_Config_Extra_Type(const void *, int, const void *,
                                                                                  int)
{
    return &extra_type;
}

/* By the record's Type, as a device type's library answers: the analogue area for
 * an even Type, the digital one for an odd Type. */
__declspec(dllexport) const struct structs_type *__cdecl Ex_Get_Channel_Hw_Type(int, int, const ChannelConfig *record)
{
    if (!record || switch_set("CRYVA_EXT_NO_HW"))
        return NULL;
    if (switch_set("CRYVA_EXT_HW_LARGE"))
        return &large_type;
    return record->Type % 2 == 0 ? &analogue_type : &digital_type;
}

__declspec(dllexport) const struct structs_type *__cdecl Ex_Get_Channel_Extra_Type(int, int, const ChannelConfig *)
{
    return &channel_extra_type;
}

__declspec(dllexport) int __cdecl Ex_Get_Mixed_Channel_Type(void)
{
    return switch_number("CRYVA_EXT_MIXED");
}

} // extern "C"
