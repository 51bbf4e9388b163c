/* The type descriptions that cryva_ex exports, taken from the loaded library as
 * the XML paths take them: every stored value of the device configuration and of
 * the four hardware areas to text and back, and the hardware type inside the
 * channel layout. */
#include <gtest/gtest.h>

#include <windows.h>
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "VNT_CHANTYPES.h"
#include "cryva_ex.h"
#include "device_config.h"
#include "hw_areas.h"
#include "test_support.h"

namespace {

// Loads cryva_ex.dll, asks its two getters for type descriptions and runs them through the structs
// text functions. The fixture loads the library anew for each test, so a description must not be
// used after TearDown. Tables of Stored values pair raw bytes at a fixed offset with their text,
// and expect_values checks each pair in both directions, which pins the binary layout as well as
// the key names. The other tests check refused texts, the choice of hardware type by channel kind,
// and whole channels converted through a layout built around the library's type.
const char *const MT = "test_cryva_ex_types";

class ExTypes : public ::testing::Test {
protected:
    HMODULE module = nullptr;
    ExGetConfigTypeFn config_type = nullptr;
    ExGetChannelHwTypeFn hw_type = nullptr;

    void SetUp() override
    {
        module = LoadLibraryA(test_bin_path("cryva_ex.dll").c_str());
        // A fatal failure here skips the test body, so the tests may use both function pointers
        // without checking them.
        ASSERT_NE(module, nullptr) << GetLastError();
        config_type = reinterpret_cast<ExGetConfigTypeFn>((void *)GetProcAddress(module, "Ex_Get_Config_Type"));
        hw_type = reinterpret_cast<ExGetChannelHwTypeFn>((void *)GetProcAddress(module, "Ex_Get_Channel_Hw_Type"));
        ASSERT_NE(config_type, nullptr);
        ASSERT_NE(hw_type, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when the load failed, with `module` still null.
        if (module)
            FreeLibrary(module);
    }
    // The kind goes into the record too, because the library picks the type by the record's Type
    // and not by the kind argument. The result is null for a kind without a hardware area.
    const structs_type *area_type(uint8_t kind) const
    {
        ChannelConfig record;
        memset(&record, 0, sizeof record);
        record.Type = kind;
        return hw_type(kind, 0, &record);
    }
};

std::string text_of(const structs_type *type, const char *path, const void *data)
{
    char *text = structs_get_string(type, path, data, MT);
    // A failed read becomes a text that matches no expected value, so the comparison fails and
    // shows errno instead of crashing on a null pointer.
    if (text == NULL)
        return "<null errno " + std::to_string(errno) + ">";
    std::string out = text;
    // The text belongs to the caller and is released under the same tag it was requested with,
    // once it has been copied.
    typed_mem_free(MT, text);
    return out;
}

/* One stored value of a field: its bytes, the text they read as. */
struct Stored {
    const char *key;
    // Counted from the start of the structure or area under test, not of the channel record. The
    // size of `bytes` is the field's full width.
    size_t offset;
    std::vector<unsigned char> bytes;
    std::string text;
};

// Lowest byte first: le(1000, 4) gives E8 03 00 00 and le(350, 2) gives 5E 01. The width must not
// exceed 4, the size of the shifted value.
std::vector<unsigned char> le(uint32_t v, size_t width)
{
    std::vector<unsigned char> b;
    for (size_t i = 0; i < width; i++)
        b.push_back((unsigned char)(v >> (8 * i)));
    return b;
}

// Pads with zeros up to the width: "A" in 3 gives 41 00 00. A text that fills the width, such as
// "COM123" in 6, gets no NUL.
std::vector<unsigned char> chars(const char *text, size_t width)
{
    std::vector<unsigned char> b(width, 0);
    memcpy(b.data(), text, strnlen(text, width));
    return b;
}

std::vector<unsigned char> float_bytes(float f)
{
    std::vector<unsigned char> b(4);
    memcpy(b.data(), &f, 4);
    return b;
}

/* Each stored value reads as its text, and its text written into a record whose
 * bytes are all 0xC3 stores exactly those bytes and changes nothing else. */
void expect_values(const structs_type *type, size_t size, const std::vector<Stored> &values)
{
    for (const Stored &v : values) {
        SCOPED_TRACE(std::string(v.key) + " = " + v.text);
        // Reading starts from a zeroed record that holds only this one value.
        std::vector<unsigned char> record(size, 0);
        memcpy(record.data() + v.offset, v.bytes.data(), v.bytes.size());
        EXPECT_EQ(text_of(type, v.key, record.data()), v.text);

        // The fill makes stray writes visible, and also a missing pad: storing "A" in a three-byte
        // field must give 41 00 00, not 41 00 C3.
        std::vector<unsigned char> fresh(size, 0xC3);
        char ebuf[128] = "";
        // A refusal ends this function, so the remaining values go unchecked, but the calling test
        // carries on with its next table.
        ASSERT_EQ(structs_set_string(type, v.key, v.text.c_str(), fresh.data(), ebuf, sizeof ebuf), 0) << ebuf;
        std::vector<unsigned char> expected(size, 0xC3);
        memcpy(expected.data() + v.offset, v.bytes.data(), v.bytes.size());
        EXPECT_EQ(fresh, expected);
    }
}

} // namespace

TEST_F(ExTypes, DeviceConfigEveryStoredValue)
{
    const structs_type *type = config_type(NULL, 0);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->size, sizeof(DeviceConfig));
    std::vector<std::string> keys;
    // The field table ends at an entry with a null name.
    for (const structs_field *f = (const structs_field *)type->args[0].v; f->name != NULL; f++)
        keys.push_back(f->name);
    // The order is part of the check, and it is not the byte order: Ethernet Address starts at
    // byte 22 but is listed before Excitation Frequency at byte 21.
    EXPECT_EQ(keys, (std::vector<std::string>{"ScanRate", "Model", "Communication", "Com Port", "GPIB Board",
                                              "GPIB Address", "Baud Rate", "Parity", "Ethernet Address",
                                              "Excitation Frequency"}));

    std::vector<Stored> values = {
        {"ScanRate", 0, le(1000, 4), "1000"},
        {"ScanRate", 0, le(4294967295u, 4), "4294967295"},
        {"Communication", 6, {0}, "GPIB"},
        {"Communication", 6, {1}, "RS232"},
        {"Communication", 6, {2}, "Ethernet"},
        {"Com Port", 7, chars("COM1", 6), "COM1"},
        {"Com Port", 7, chars("COM123", 6), "COM123"}, /* fills the field: no NUL */
        {"GPIB Board", 13, {0}, "0"},
        {"GPIB Board", 13, {3}, "3"},
        {"GPIB Address", 14, {12}, "12"},
        {"GPIB Address", 14, {30}, "30"},
        {"Parity", 20, {0}, "none, 8 bits"},
        {"Parity", 20, {1}, "even, 7 bits"},
        {"Parity", 20, {2}, "odd, 7 bits"},
        {"Ethernet Address", 22, chars("lakeshore-350.local", 33), "lakeshore-350.local"},
        {"Ethernet Address", 22, chars("192.0.2.117", 33), "192.0.2.117"},
        {"Ethernet Address", 22, chars(std::string(32, 'h').c_str(), 33), std::string(32, 'h')},
        {"Excitation Frequency", 21, {1}, "9.8Hz"},
        {"Excitation Frequency", 21, {2}, "13.7Hz"},
        {"Excitation Frequency", 21, {3}, "16.2Hz"},
    };
    /* the model number and the baud rate as the dialogs store them, including the
     * ones the dialogs keep without offering them */
    for (uint32_t model : {218u, 340u, 350u, 370u, 330u})
        values.push_back({"Model", 4, le(model, 2), std::to_string(model)});
    // 57600 is stored as 00 E1 00 00, which a signed 16-bit field could not hold.
    for (uint32_t baud : {300u, 1200u, 2400u, 4800u, 9600u, 19200u, 57600u})
        values.push_back({"Baud Rate", 16, le(baud, 4), std::to_string(baud)});
    expect_values(type, sizeof(DeviceConfig), values);
}

TEST_F(ExTypes, DeviceConfigRefusals)
{
    const structs_type *type = config_type(NULL, 0);
    ASSERT_NE(type, nullptr);
    // 33 characters would fill the field and leave no room for a NUL, and are refused; 32 pass in
    // the test above. Com Port differs: it takes 6 characters in its 6 bytes and refuses only the
    // seventh.
    const std::string too_long_address(33, 'e');
    struct Case {
        const char *key, *text, *message;
    } cases[] = {
        {"Parity", "odd", "invalid value \"odd\""},
        {"Communication", "rs232", "invalid value \"rs232\""},
        {"Excitation Frequency", "9.8 Hz", "invalid value \"9.8 Hz\""},
        {"Com Port", "COM1234", "string is too long for bounded length buffer"},
        {"Ethernet Address", too_long_address.c_str(), "string is too long for bounded length buffer"},
    };
    // The enumerated texts must match exactly, including case and spacing: "odd" does not stand
    // for "odd, 7 bits". Each refusal must return -1, give its message and leave the configuration
    // unchanged.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        DeviceConfig config;
        memset(&config, 0x5A, sizeof config);
        const DeviceConfig before = config;
        char ebuf[128] = "";
        errno = 0;
        EXPECT_EQ(structs_set_string(type, c.key, c.text, &config, ebuf, sizeof ebuf), -1);
        EXPECT_STREQ(ebuf, c.message);
        EXPECT_EQ(memcmp(&config, &before, sizeof config), 0);
    }
}

TEST_F(ExTypes, HardwareTypeByChannelKind)
{
    struct Case {
        uint8_t kind;
        size_t size;
    } cases[] = {{KIND_AI, 16}, {KIND_DI, 1}, {KIND_AO, 16}, {KIND_DO, 4}};
    for (const Case &c : cases) {
        const structs_type *t = area_type(c.kind);
        ASSERT_NE(t, nullptr) << (int)c.kind;
        EXPECT_STREQ(t->name, "structure");
        EXPECT_EQ(t->size, c.size);
    }
    // Kinds without a hardware area get a null type, and so does a call without a record.
    EXPECT_EQ(area_type(KIND_CI), nullptr);
    EXPECT_EQ(area_type(KIND_DC5), nullptr);
    EXPECT_EQ(hw_type(0, 0, NULL), nullptr);
    /* kind and index are the record's, never the answer's */
    ChannelConfig record;
    memset(&record, 0, sizeof record);
    record.Type = KIND_DO;
    EXPECT_EQ(hw_type(KIND_AI, 7, &record), area_type(KIND_DO));

    /* Every leaf's release is the allocator-free empty one, not an undecorate entry. */
    void *undecorate_hw = (void *)GetProcAddress(module, "Ex_Undecorate_Channel_Hw");
    void *undecorate_extra = (void *)GetProcAddress(module, "Ex_Undecorate_Config_Extra");
    for (const structs_type *t : {config_type(NULL, 0), area_type(KIND_AI), area_type(KIND_DI),
                                  area_type(KIND_AO), area_type(KIND_DO)}) {
        for (const structs_field *f = (const structs_field *)t->args[0].v; f->name != NULL; f++) {
            // The size is held both in the field entry and in its type, and the two must agree.
            EXPECT_EQ(f->size, f->type->size) << f->name;
            EXPECT_NE((void *)f->type->uninit, undecorate_hw) << f->name;
            EXPECT_NE((void *)f->type->uninit, undecorate_extra) << f->name;
        }
    }
}

TEST_F(ExTypes, HardwareAreasEveryStoredValue)
{
    // The keys cover bytes 8 to 14. The set-up and curve words in bytes 0 to 7 have no key, nor
    // does the reserved byte 15.
    std::vector<Stored> ai = {
        {"Dwell Time", 8, {1}, "1"},   {"Dwell Time", 8, {200}, "200"}, {"Pause Time", 9, {3}, "3"},
        {"Pause Time", 9, {200}, "200"}, {"Settle Time", 10, {1}, "1"}, {"Settle Time", 10, {200}, "200"},
        {"Window", 11, {1}, "1"},      {"Window", 11, {100}, "100"},    {"Input", 12, chars("A", 3), "A"},
        {"Input", 12, chars("D2", 3), "D2"}, {"Input", 12, chars("C10", 3), "C10"}, /* 3: no NUL */
        {"Input", 12, chars("", 3), ""},
    };
    expect_values(area_type(KIND_AI), sizeof(AnalogInputHardware), ai);

    std::vector<Stored> ao = {
        {"Output Type", 0, {0}, "Analog Output"}, {"Output Type", 0, {1}, "Control Loop Parameter"},
        {"Bipolar", 1, {0}, "Off"}, {"Bipolar", 1, {1}, "On"}, {"PID Controlled", 2, {0}, "Off"},
        {"PID Controlled", 2, {1}, "On"}, {"100% Output Value", 4, float_bytes(300.0f), "300"},
        {"-100% Output Value", 8, float_bytes(-1.5f), "-1.5"},
    };
    for (uint32_t n = 1; n <= 4; n++)
        ao.push_back({"Output Number", 12, {(unsigned char)n}, std::to_string(n)});
    // Walks the whole name table, so a name's position in it must be the number stored in byte 3.
    for (uint32_t p = 0; p < HW_LOOP_PARAMETER_COUNT; p++)
        ao.push_back({"Loop Parameter", 3, {(unsigned char)p}, hw_loop_parameter_names[p]});
    expect_values(area_type(KIND_AO), sizeof(AnalogOutputHardware), ao);

    std::vector<Stored> di;
    for (uint32_t n = 1; n <= 8; n++)
        di.push_back({"Input Number", 0, {(unsigned char)n}, std::to_string(n)});
    expect_values(area_type(KIND_DI), sizeof(DigitalInputHardware), di);

    std::vector<Stored> dout = {
        {"Output Type", 0, {0}, "Digital Output"}, {"Output Type", 0, {1}, "Relay"},
        {"Alarm Type", 2, {0}, "None"}, {"Alarm Type", 2, {1}, "Low"}, {"Alarm Type", 2, {2}, "High"},
        {"Alarm Type", 2, {3}, "Both"}, {"Alarm Channel", 3, {1}, "1"}, {"Alarm Channel", 3, {16}, "16"},
    };
    for (uint32_t n = 1; n <= 8; n++)
        dout.push_back({"Output", 1, {(unsigned char)n}, std::to_string(n)});
    expect_values(area_type(KIND_DO), sizeof(DigitalOutputHardware), dout);

    /* An input name longer than its field is refused, never written past it. */
    AnalogInputHardware area;
    memset(&area, 0x11, sizeof area);
    char ebuf[64] = "";
    // "A123" is one character too long for the three-byte field. A write past its end would land
    // in reserved15 and change the 0x11 there.
    EXPECT_EQ(structs_set_string(area_type(KIND_AI), "Input", "A123", &area, ebuf, sizeof ebuf), -1);
    EXPECT_EQ(area.reserved15, 0x11);
}

/* A whole channel through the channel layout with the library's hardware type, as
 * the XML paths convert it: all fields to text, into a record whose area differs
 * only in the bytes no key covers, and back. */
TEST_F(ExTypes, ChannelWithHardwareAreaRoundTrip)
{
    struct Case {
        uint8_t kind;
        // Listed by hand, because the walk over the layout below meets the area as one field and
        // needs its keys to build paths such as "Analogue.Window".
        std::vector<std::string> area_keys;
    } cases[] = {
        {KIND_AI, {"Dwell Time", "Pause Time", "Settle Time", "Window", "Input"}},
        {KIND_AO, {"Output Type", "Bipolar", "PID Controlled", "Loop Parameter", "100% Output Value",
                   "-100% Output Value", "Output Number"}},
        {KIND_DI, {"Input Number"}},
        {KIND_DO, {"Output Type", "Output", "Alarm Type", "Alarm Channel"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((int)c.kind);
        ChannelConfig original;
        memset(&original, 0, sizeof original);
        original.Type = c.kind;
        chan_tag_set(&original, "T-7");
        original.ChannelFlags = 0x1;
        // Odd kinds keep their area in the digital part of the record, even ones in the analog
        // part.
        unsigned char *area = (c.kind & 1) ? original.digital.Digital : original.analog.Analogue;
        if (c.kind == KIND_AI) {
            // The four times and the window differ from one another, so two swapped fields would
            // show in the final comparison.
            AnalogInputHardware hw = {0x00612345u, 0x000000C2u, 10, 20, 30, 40, {'B', '1', 0}, 0};
            memcpy(area, &hw, sizeof hw);
        } else if (c.kind == KIND_AO) {
            AnalogOutputHardware hw = {1, 1, 0, 19, 2.5f, -2.5f, 3, {0, 0, 0}};
            memcpy(area, &hw, sizeof hw);
        } else {
            // For a digital output this reads as Relay, output 2, alarm type Both, alarm channel
            // 4. A digital input has a key for the first byte only, so the others go back to zero;
            // the copy could not receive them.
            area[0] = 1;
            area[1] = 2;
            area[2] = 3;
            area[3] = 4;
            if (c.kind == KIND_DI)
                area[1] = area[2] = area[3] = 0;
        }

        ChanLayout own;
        const structs_type *layout = chan_layout_build(&own, c.kind, area_type(c.kind));
        ASSERT_NE(layout, nullptr);
        const char *area_name = (c.kind & 1) ? "Digital" : "Analogue";
        /* the copy starts with the original's unkeyed bytes (the set-up and curve
         * words of an analog input) and nothing else */
        ChannelConfig copy;
        memset(&copy, 0, sizeof copy);
        unsigned char *copy_area = (c.kind & 1) ? copy.digital.Digital : copy.analog.Analogue;
        // Without these 8 bytes the final comparison would fail, since no text carries them
        // across.
        if (c.kind == KIND_AI)
            memcpy(copy_area, area, 8);
        for (const structs_field *f = (const structs_field *)layout->args[0].v; f->name != NULL; f++) {
            std::vector<std::string> paths;
            // The structure field is the hardware area and is converted key by key; every other
            // field is converted whole under its own name.
            if (f->type->tclass == STRUCTS_TYPE_STRUCTURE) {
                for (const std::string &k : c.area_keys)
                    paths.push_back(std::string(area_name) + "." + k);
            } else {
                paths.push_back(f->name);
            }
            for (const std::string &path : paths) {
                std::string text = text_of(layout, path.c_str(), &original);
                char ebuf[128] = "";
                ASSERT_EQ(structs_set_string(layout, path.c_str(), text.c_str(), &copy, ebuf, sizeof ebuf), 0)
                    << path << " = " << text << ": " << ebuf;
            }
        }
        // Compares whole records, so a byte that no key covers must already be equal on both
        // sides.
        EXPECT_EQ(memcmp(&copy, &original, sizeof copy), 0);
    }
    /* The shared layouts never hold the library's types. */
    EXPECT_EQ(chan_analog_fields[CHAN_ANALOG_LAYOUT_FIELDS - 1].type, &chan_type_analogue_bytes);
    // Checked after layouts were built for all four kinds. A library type left in these shared
    // tables would point into memory that is gone once TearDown frees the library.
    EXPECT_EQ(chan_digital_fields[CHAN_DIGITAL_LAYOUT_FIELDS - 1].type, &chan_type_digital_bytes);
}
