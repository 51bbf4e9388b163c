/* cryva_ex_types: the typed-structure descriptions that the extension library
 * exports: the device configuration record and the four views of a channel's
 * hardware area. The shared runtime library's XML configuration, schema, saver and
 * history paths convert these records to and from text through them.
 *
 * The records and their operations live in this image (it links its own copy of
 * the typed-structure library): a caller uses them only while it holds the library
 * loaded. Texts their operations allocate come from the process heap, which the
 * caller's copy of the allocator frees.
 *
 * Stored numbers are described as they are stored: the model number, the baud rate
 * and the excitation frequency (1 to 3) keep what the dialogs wrote, so a record
 * read from its text form is the record that was written. */
#include "cryva_ex.h"

#include <errno.h>
#include <string.h>

#include "device_config.h"
#include "hw_areas.h"
#include "structs_type_boolean.h"
#include "structs_type_float.h"
#include "structs_type_id.h"
#include "structs_type_int.h"
#include "structs_type_string.h"
#include "structs_type_struct.h"

namespace {

/* A text field that holds a NUL only when it is shorter than the field ("Com
 * Port", "Input"): a text of the full width is stored without one, a longer one
 * is refused. */
int fullwidth_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax)
{
    if (strlen(ascii) > type->size) {
        structs_message(ebuf, emax, "string is too long for bounded length buffer");
        errno = EINVAL;
        return -1;
    }
    strncpy((char *)data, ascii, type->size); /* pads with NULs: equal texts, equal bytes */
    return 0;
}

#define FULLWIDTH_STRING_TYPE(width)                                                                          \
    {                                                                                                         \
        (width), "fixedstring", STRUCTS_TYPE_PRIMITIVE, structs_bytes_init, structs_bytes_copy,              \
            structs_fixedstring_equal, structs_fixedstring_ascify, fullwidth_binify, structs_string_encode,  \
            structs_string_decode, structs_nothing_free,                                                      \
        {                                                                                                     \
            {NULL}, {NULL}, { NULL }                                                                          \
        }                                                                                                     \
    }

/* ---- DeviceConfig ---- */

const struct structs_id communication_ids[] = {
    {"GPIB", COMM_GPIB, 0}, {"RS232", COMM_RS232, 0}, {"Ethernet", COMM_ETHERNET, 0}, STRUCTS_ID_END};
const struct structs_id parity_ids[] = {
    {"none, 8 bits", PARITY_8_NONE, 0}, {"even, 7 bits", PARITY_7_EVEN, 0}, {"odd, 7 bits", PARITY_7_ODD, 0},
    STRUCTS_ID_END};
const struct structs_id excitation_ids[] = {{"9.8Hz", 1, 0}, {"13.7Hz", 2, 0}, {"16.2Hz", 3, 0}, STRUCTS_ID_END};

const struct structs_type communication_type = STRUCTS_ID_TYPE(communication_ids, 1);
const struct structs_type parity_type = STRUCTS_ID_TYPE(parity_ids, 1);
const struct structs_type excitation_type = STRUCTS_ID_TYPE(excitation_ids, 1);
const struct structs_type com_port_type = FULLWIDTH_STRING_TYPE(COM_PORT_SIZE);
const struct structs_type ethernet_type = STRUCTS_FIXEDSTRING_TYPE(ETHERNET_ADDRESS_SIZE);

#define CONNECTION(field) (uint16_t)(offsetof(DeviceConfig, connection) + offsetof(ConnectionSettings, field))

/* "Ethernet Address" comes before "Excitation Frequency" although it lies after it:
 * the XML order follows this table. */
const struct structs_field device_config_fields[] = {
    {"ScanRate", &structs_type_uint32, 4, (uint16_t)offsetof(DeviceConfig, scan_rate)},
    {"Model", &structs_type_uint16, 2, CONNECTION(model)},
    {"Communication", &communication_type, 1, CONNECTION(communication)},
    {"Com Port", &com_port_type, COM_PORT_SIZE, CONNECTION(com_port)},
    {"GPIB Board", &structs_type_uint8, 1, CONNECTION(gpib_board)},
    {"GPIB Address", &structs_type_uint8, 1, CONNECTION(gpib_address)},
    {"Baud Rate", &structs_type_uint32, 4, CONNECTION(baud_rate)},
    {"Parity", &parity_type, 1, CONNECTION(parity)},
    {"Ethernet Address", &ethernet_type, ETHERNET_ADDRESS_SIZE, CONNECTION(ethernet_address)},
    {"Excitation Frequency", &excitation_type, 1, CONNECTION(excitation_frequency)},
    STRUCTS_FIELD_END,
};
const struct structs_type device_config_type = STRUCTS_STRUCT_TYPE(DeviceConfig, device_config_fields);

/* ---- the hardware areas ---- */

/* The set-up and curve words (offsets 0 to 7) have no key and stay untouched. */
const struct structs_type input_type = FULLWIDTH_STRING_TYPE(HW_INPUT_SIZE);
const struct structs_field analog_input_fields[] = {
    {"Dwell Time", &structs_type_uint8, 1, (uint16_t)offsetof(AnalogInputHardware, dwell_time)},
    {"Pause Time", &structs_type_uint8, 1, (uint16_t)offsetof(AnalogInputHardware, pause_time)},
    {"Settle Time", &structs_type_uint8, 1, (uint16_t)offsetof(AnalogInputHardware, settle_time)},
    {"Window", &structs_type_uint8, 1, (uint16_t)offsetof(AnalogInputHardware, window)},
    {"Input", &input_type, HW_INPUT_SIZE, (uint16_t)offsetof(AnalogInputHardware, input)},
    STRUCTS_FIELD_END,
};
const struct structs_type analog_input_type = STRUCTS_STRUCT_TYPE(AnalogInputHardware, analog_input_fields);

const struct structs_id ao_output_type_ids[] = {
    {"Analog Output", AO_ANALOG_OUTPUT, 0}, {"Control Loop Parameter", AO_LOOP_PARAMETER, 0}, STRUCTS_ID_END};
const struct structs_type ao_output_type = STRUCTS_ID_TYPE(ao_output_type_ids, 1);

/* The dialog's names of the loop parameters, in value order. */
struct LoopParameterIds {
    struct structs_id ids[HW_LOOP_PARAMETER_COUNT + 1];
    LoopParameterIds()
    {
        for (uint32_t i = 0; i < HW_LOOP_PARAMETER_COUNT; i++)
            ids[i] = {hw_loop_parameter_names[i], i, 0};
        ids[HW_LOOP_PARAMETER_COUNT] = STRUCTS_ID_END;
    }
};
const LoopParameterIds loop_parameter_ids;
const struct structs_type loop_parameter_type = STRUCTS_ID_TYPE(loop_parameter_ids.ids, 1);

const struct structs_field analog_output_fields[] = {
    {"Output Type", &ao_output_type, 1, (uint16_t)offsetof(AnalogOutputHardware, output_type)},
    {"Bipolar", &structs_type_boolean_char_onoff, 1, (uint16_t)offsetof(AnalogOutputHardware, bipolar)},
    {"PID Controlled", &structs_type_boolean_char_onoff, 1, (uint16_t)offsetof(AnalogOutputHardware, pid_controlled)},
    {"Loop Parameter", &loop_parameter_type, 1, (uint16_t)offsetof(AnalogOutputHardware, loop_parameter)},
    {"100% Output Value", &structs_type_float, 4, (uint16_t)offsetof(AnalogOutputHardware, output_100)},
    {"-100% Output Value", &structs_type_float, 4, (uint16_t)offsetof(AnalogOutputHardware, output_minus_100)},
    {"Output Number", &structs_type_uint8, 1, (uint16_t)offsetof(AnalogOutputHardware, output_number)},
    STRUCTS_FIELD_END,
};
const struct structs_type analog_output_type = STRUCTS_STRUCT_TYPE(AnalogOutputHardware, analog_output_fields);

/* Only the leading bytes of the digital areas are described, and the structures'
 * sizes say so: initialising or copying one never touches the bytes behind, which
 * no key covers. */
const struct structs_field digital_input_fields[] = {
    {"Input Number", &structs_type_uint8, 1, (uint16_t)offsetof(DigitalInputHardware, input_number)},
    STRUCTS_FIELD_END,
};
struct DigitalInputDescribed {
    unsigned char bytes[EX_DI_HARDWARE_SIZE];
};
const struct structs_type digital_input_type = STRUCTS_STRUCT_TYPE(DigitalInputDescribed, digital_input_fields);

const struct structs_id do_output_type_ids[] = {
    {"Digital Output", DO_DIGITAL_OUTPUT, 0}, {"Relay", DO_RELAY, 0}, STRUCTS_ID_END};
const struct structs_id alarm_type_ids[] = {{"None", DO_ALARM_NONE, 0}, {"Low", DO_ALARM_LOW, 0},
                                            {"High", DO_ALARM_HIGH, 0}, {"Both", DO_ALARM_BOTH, 0},
                                            STRUCTS_ID_END};
const struct structs_type do_output_type = STRUCTS_ID_TYPE(do_output_type_ids, 1);
const struct structs_type alarm_type = STRUCTS_ID_TYPE(alarm_type_ids, 1);
const struct structs_field digital_output_fields[] = {
    {"Output Type", &do_output_type, 1, (uint16_t)offsetof(DigitalOutputHardware, output_type)},
    {"Output", &structs_type_uint8, 1, (uint16_t)offsetof(DigitalOutputHardware, output)},
    {"Alarm Type", &alarm_type, 1, (uint16_t)offsetof(DigitalOutputHardware, alarm_type)},
    {"Alarm Channel", &structs_type_uint8, 1, (uint16_t)offsetof(DigitalOutputHardware, alarm_channel)},
    STRUCTS_FIELD_END,
};
struct DigitalOutputDescribed {
    unsigned char bytes[EX_DO_HARDWARE_SIZE];
};
const struct structs_type digital_output_type = STRUCTS_STRUCT_TYPE(DigitalOutputDescribed, digital_output_fields);

} // namespace

extern "C" {

const struct structs_type *Ex_Get_Config_Type(const void *, int)
{
    return &device_config_type;
}

const struct structs_type *Ex_Get_Channel_Hw_Type(int, int, const ChannelConfig *record)
{
    if (record == NULL)
        return NULL;
    switch (record->Type) {
    case KIND_AI: return &analog_input_type;
    case KIND_DI: return &digital_input_type;
    case KIND_AO: return &analog_output_type;
    case KIND_DO: return &digital_output_type;
    default: return NULL; /* the callers fall back to the plain bytes */
    }
}

} /* extern "C" */
