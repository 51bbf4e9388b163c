/* XML configuration reading through the real readers as the driver calls them
 * (cfg_read_config, cfg_read_channels) for a device directory whose extension
 * library is the XML test library (tests/tools/ext_xml.cpp): "config.xml" and the
 * channel files with a default namespace on their root, the required-field rules,
 * the layout a Type chooses, the validation entries, the error text "source + area
 * + ' - ' + message" with its event report, and the checks that keep a failed
 * reading from leaving anything half-new behind.
 *
 * The ReadXML switch lives under the product's key, shared by every process of the
 * prefix: the fixture sets it and removes the maker's trees afterwards. */
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <errno.h>
#include <string.h>
#include <string>
#include <utility>
#include <vector>

#include "VNT_CHANFILE.h"
#include "VNT_CHANTYPES.h"
#include "VNT_CONFIG.h"
#include "VNT_EVENTLOG.h"
#include "VNT_SECDIR.h"
#include "VNT_XML.h"
#include "VNT_XMLREAD.h"
#include "ext_xml.h"
#include "plant_client.h"
#include "test_support.h"

namespace {

// Relative to HKEY_LOCAL_MACHINE, where SetUp stores the ReadXML value. That is state of the
// machine rather than of this process, which is why both SetUp and TearDown remove the trees.
const char PRODUCT_KEY[] = "SOFTWARE\\Velmorquist\\Vantorel";

/* What the test library describes; a channel's extra data and the configuration's
 * extra block are both {float, 32-bit} here. */
typedef ExtXmlConfig TestConfig;
// Eight bytes with no padding, the size that appears in the expected messages of the size test
// ("of 8 bytes does not fit 6 bytes"). A change of this layout changes those texts too.
struct TestExtra {
    // Filled from Gain when the block belongs to the configuration, and from Setpoint when it
    // belongs to a channel.
    float value;
    // Filled from Count in the configuration and from Ramp in a channel.
    uint32_t number;
};

// One report as the sink received it. The strings are copies, so a test can look at them after the
// reporting call has returned and its buffers are gone.
struct SeenEvent {
    std::string source, text;
    WORD type;
    DWORD id;
};
// Global because the sink is a plain function without a context argument. Entries pile up until
// someone clears them, so a test that counts events must start from an empty list; SetUp and
// expect_config_error both leave one behind.
std::vector<SeenEvent> g_events;

// Installed through event_seam_sink in SetUp. The unnamed WORD and the PSID are dropped; no test
// here looks at them.
void event_sink(const char *source, WORD type, WORD, DWORD id, PSID, const char *text)
{
    g_events.push_back({source, text, type, id});
}

/* Element name and text, in file order; a text of "-" in an edit removes the element. */
using Fields = std::vector<std::pair<std::string, std::string>>;

// Derives one test's channel from a base list such as ANALOG. The list is taken by value, so the
// shared constant stays as it is. With ANALOG, {"Units", "-"} drops that element, {"Type", "DI"}
// would replace the text in place, and {"Gain", "2.5"} is added at the end because ANALOG has no
// Gain.
Fields edit(Fields fields, const Fields &changes)
{
    for (const auto &change : changes) {
        // Finds the first entry of that name; if a list held a name twice, the later one would
        // stay unchanged.
        auto it = fields.begin();
        while (it != fields.end() && it->first != change.first)
            ++it;
        // Removing a name that is not in the list does nothing. Because "-" means removal, it
        // cannot be used as an element's text.
        if (change.second == "-") {
            if (it != fields.end())
                fields.erase(it);
        } else if (it != fields.end()) {
            it->second = change.second;
        } else {
            fields.push_back(change);
        }
    }
    return fields;
}

// Texts go in as they are, without XML escaping, so a field text must not contain "<" or "&" or
// the document stops being well-formed.
std::string elements(const Fields &fields)
{
    std::string out;
    for (const auto &f : fields)
        out += "<" + f.first + ">" + f.second + "</" + f.first + ">";
    return out;
}

// The id is the number written in the file and counts from 1, while the readers' start argument
// counts from 0: channel(3, ...) is the record at index 2.
std::string channel(int id, const Fields &fields)
{
    return "<Channel id=\"" + std::to_string(id) + "\">" + elements(fields) + "</Channel>";
}

/* The two files as the writers lay them out, with a default namespace. */
std::string config_document(const std::string &inside)
{
    // The argument is markup already put together, not text, and it lands inside a single Config
    // element. A test that needs a document without that element has to write the whole document
    // itself.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--Created Automatically by Quilvane Suite.-->\n"
           "<Configs xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns=\"http://www.velmorquist.com/xmlt\" "
           "xsi:schemaLocation=\"http://www.velmorquist.com/xmlt ../SCHEMA/xmlt.xsd\">\n\t<Config>" +
           inside + "</Config>\n</Configs>\n";
}

// Here the Channel elements are direct children of the root, with no level in between as in the
// configuration. The same root serves the ai, ao, di and do files of these tests.
std::string channels_document(const std::string &inside)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--Created Automatically by Quilvane Suite.-->\n"
           "<Channels xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns=\"http://www.velmorquist.com/xmlt_ai\" "
           "xsi:schemaLocation=\"http://www.velmorquist.com/xmlt_ai ../SCHEMA/xmlt_ai.xsd\">" +
           inside + "</Channels>\n";
}

/* An enabled analogue channel with every unconditional field and nothing else on. */
const Fields ANALOG = {
    {"Enable", "On"},        {"Tag", "TT-101"},           {"Description", "Cold plate"}, {"Type", "AI"},
    {"ErrorAlarmEnable", "Off"}, {"EventEnable", "Off"},  {"Units", "K"},                {"MaximumUnits", "300"},
    {"MinimumUnits", "0"},   {"ReferenceEnable", "Off"},  {"SigChangeEnable", "Off"},    {"ScalingEnable", "Off"},
    {"LowAlarmEnable", "Off"}, {"HighAlarmEnable", "Off"},
};
/* The same for a digital channel. */
const Fields DIGITAL = {
    {"Enable", "On"},           {"Tag", "SW-1"},         {"Description", "Valve"},   {"Type", "DI"},
    {"ErrorAlarmEnable", "Off"}, {"EventEnable", "Off"}, {"LowStateText", "Closed"}, {"HighStateText", "Open"},
    {"AlarmEnable", "Off"},
};

// Feeds three destinations: the first four elements are the common settings, ScanRate to Mode
// belong to TestConfig, and Gain and Count to the extra block. "Yes" and the lower-case "off" are
// there to exercise other boolean words than On and Off. Two cases below replace "Slow" and ">3<"
// by searching for them, so each must stay unique in this string.
const char CONFIG_BODY[] = "<AutoEnable>On</AutoEnable><SaveOutputs>Yes</SaveOutputs><SaveByTag>off</SaveByTag>"
                           "<SaveRate>1500</SaveRate><ScanRate>2</ScanRate><Model>350</Model>"
                           "<Label>Cryostat A</Label><Mode>Slow</Mode><Gain>50</Gain><Count>3</Count>";

// Gives each test a fresh device directory and its extension library. Much of what it sets belongs
// to the whole process or machine (environment, current directory, registry, seams), so tests
// built on it must not run side by side in threads.
class XmlRead : public ::testing::Test {
protected:
    // Remembers the directory the process started in, since several tests move into the device
    // directory.
    CurrentDirectoryKeeper keep_cwd;
    // bin holds the extension library and is announced through VNT_BIN; dir is the device
    // directory. Its last part, xmlt_1, shows up at the head of the expected error texts, and the
    // part before the underscore matches the library's name, xmlt_ex.dll.
    std::string scratch, bin, dir;

    void SetUp() override
    {
        // Removing the trees before setting the switch clears what an interrupted earlier run may
        // have left, as its TearDown did not get to run.
        reg_remove_product_trees();
        reg_set_string(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "ReadXML", "ON");
        scratch = scratch_dir("xmlread");
        bin = scratch + "\\bin";
        dir = scratch + "\\CURRENT_CONFIG\\xmlt_1";
        // The directories must exist before library() copies the DLL into bin and before put()
        // writes into dir.
        make_dirs({bin, scratch + "\\CURRENT_CONFIG", dir});
        ASSERT_TRUE(SetEnvironmentVariableA("VNT_BIN", bin.c_str()));
        // NULL deletes the variable. They outlive a test within the process, so a refusal or a
        // size set by one test would otherwise still be in force in the next.
        for (const char *name : {EXT_XML_REJECT, EXT_XML_VIEW_SIZE, EXT_XML_EXTRA_SIZE})
            SetEnvironmentVariableA(name, NULL);
        // The decorating library is the default; a test that wants the lean one overwrites this
        // copy.
        library("ext_xml.dll");
        g_events.clear();
        event_seam_sink(event_sink);
    }
    void TearDown() override
    {
        event_seam_sink(NULL);
        xmlread_seam_com_init(NULL);
        // Must come before remove_tree: Windows does not delete a directory that is the current
        // directory of a running process, and some tests end inside dir.
        keep_cwd.restore();
        remove_tree(scratch);
        reg_remove_product_trees();
    }
    /* The device type's extension library: "ext_xml.dll" or "ext_xml_lean.dll". */
    void library(const char *file)
    {
        // FALSE lets the copy replace the library already there, which is how tests switch
        // libraries between two readings. Windows refuses to overwrite a DLL that is still loaded,
        // so a switch also depends on the previous reading having released it.
        ASSERT_TRUE(CopyFileA(test_bin_path(file).c_str(), (bin + "\\xmlt_ex.dll").c_str(), FALSE)) << GetLastError();
    }
    void put(const char *name, const std::string &text) { write_text_file(dir + "\\" + name, text); }
    /* A reading that failed with the configuration error and this text, reported
     * once to the event log. */
    void expect_config_error(int r, const std::string &text)
    {
        // Taken before the first check, because the comparisons and the string work that follow
        // may call Windows functions that change the last error.
        const DWORD last = GetLastError();
        EXPECT_EQ(r, -1);
        EXPECT_EQ(errno, XML_CONFIG_ERROR);
        EXPECT_EQ(last, (DWORD)XML_CONFIG_ERROR);
        EXPECT_EQ(xml_ErrorText(), text);
        // An assertion rather than an expectation, since the next line indexes the first event and
        // must not run on an empty list.
        ASSERT_EQ(g_events.size(), 1u);
        EXPECT_EQ(g_events[0].text, text);
        // Leaves the list empty for the next case of a loop, whose count would otherwise be 2.
        g_events.clear();
    }
    // Asks for all groups at once. out receives AutoEnable, SaveOutputs and SaveByTag in that
    // order, and rate the SaveRate.
    int read_all(TestConfig *cfg, int cfgSize, TestExtra *extra, int extraSize, uint8_t out[3], int32_t *rate)
    {
        return cfg_read_config(dir.c_str(), cfg, cfgSize, extra, extraSize, "extra", &out[0], &out[1], &out[2], rate);
    }
};

/* ---- the required-field rules ---- */

/* ",A,B," of the layout's names without the ones left out. */
std::string names_of(const structs_field *fields, const std::vector<std::string> &without)
{
    // The list starts with a comma and each name adds one behind it, so a search for ",Name," can
    // match a whole entry, including the first and the last. With no names the result is a lone
    // ",".
    std::string list = ",";
    // The layout table ends with an entry whose name is null.
    for (const structs_field *f = fields; f->name; f++) {
        bool left_out = false;
        for (const auto &w : without)
            left_out |= w == f->name;
        if (!left_out)
            list += std::string(f->name) + ",";
    }
    return list;
}

// Same format, but in the order of the test's own list and not of a layout. It gives the names an
// actual channel such as ANALOG would deliver.
std::string names_of(const Fields &fields)
{
    std::string list = ",";
    for (const auto &f : fields)
        list += f.first + ",";
    return list;
}

// Drives the check directly with a list of names and a record, without any file. The record
// supplies the type and the flags that decide which names are needed; the list says which were
// read.
TEST(RequiredFields, TheRecordsTypeAndFlagsDecideWhatMustBeThere)
{
    using namespace AnalogChannelFlags;
    namespace D = DigitalChannelFlags;
    // The order of bits differs between the two flag sets: the case "its own error alarm bit" puts
    // the analogue ErrorAlarmEnable on a digital record and expects no demand for error alarm
    // fields. The limits 10 and 5 are refused while 5 and 5 pass, so the comparison is strictly
    // greater.
    struct Case {
        const char *label;
        int type;
        uint32_t flags;
        float low, high; /* event limits */
        std::string list;
        const char *message; /* null: complete */
    } cases[] = {
        {"disabled needs only Enable", KIND_AI, 0, 0, 0, ",Enable,", nullptr},
        {"Enable itself", KIND_AI, 0, 0, 0, ",", "<Enable> Required"},
        {"enabled analogue without Units", KIND_AI, Enable, 0, 0, names_of(chan_analog_fields, {"Units"}),
         "<Units> Required"},
        {"analogue: the conditional fields only when switched on", KIND_CI, Enable, 0, 0, names_of(ANALOG), nullptr},
        {"scaling on asks for Gain", KIND_AO, Enable | ScalingEnable, 0, 0, names_of(ANALOG), "<Gain> Required"},
        {"crossed event limits", KIND_AI, Enable | EventEnable, 10, 5, names_of(chan_analog_fields, {}),
         "LowEventLimiit > HighEventLimit"},
        {"equal event limits", KIND_AI, Enable | EventEnable, 5, 5, names_of(chan_analog_fields, {}), nullptr},
        {"high warning on asks for its limit", KIND_AI, Enable | HighAlarmEnable | HighWarningEnable, 0, 0,
         names_of(chan_analog_fields, {"HighWarningLimit"}), "<HighWarningLimit> Required"},
        {"low alarm on asks for its text", KIND_AI, Enable | LowAlarmEnable, 0, 0,
         names_of(chan_analog_fields, {"LowAlarmText"}), "<LowAlarmText> Required"},
        {"analogue error alarm without delay", KIND_AI, Enable | ErrorAlarmEnable, 0, 0,
         names_of(chan_analog_fields, {"ErrorAlarmDelay"}), "<ErrorAlarmDelay> Required"},
        {"digital error alarm without delay", KIND_DI, D::Enable | D::ErrorAlarmEnable, 0, 0,
         names_of(chan_digital_fields, {"ErrorAlarmDelay"}), "<ErrorAlarmDelay> Required"},
        {"digital: its own error alarm bit", KIND_DO, D::Enable | ErrorAlarmEnable, 0, 0, names_of(DIGITAL),
         nullptr},
        {"digital event on asks for its state", KIND_DI, D::Enable | D::EventEnable, 0, 0, names_of(DIGITAL),
         "<EventState> Required"},
        {"digital alarm on", KIND_DO, D::Enable | D::AlarmEnable, 0, 0, names_of(DIGITAL),
         "<AlarmDriveCommon> Required"},
        {"digital alarm complete", KIND_DO, D::Enable | D::AlarmEnable, 0, 0, names_of(chan_digital_fields, {}),
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ChannelConfig record;
        // Zeroed first so that the fields a case does not set cannot influence the outcome.
        memset(&record, 0, sizeof record);
        record.Type = (uint8_t)c.type;
        record.ChannelFlags = c.flags;
        // The digital cases carry 0 for both limits, so for them these two lines write nothing but
        // zeros into the record.
        record.analog.LowEventLimit = c.low;
        record.analog.HighEventLimit = c.high;
        // Plants a known error state. A complete record must leave it untouched, which the checks
        // below see as code 0 and the text "before"; a refusal must replace both.
        xml_SetError(0, "before");
        EXPECT_EQ(cfg_check_required_fields(c.list.c_str(), &record), c.message ? -1 : 0);
        EXPECT_EQ(xml_GetError(), c.message ? -1 : 0);
        std::string text = xml_ErrorText();
        // Cuts off the source and area, whatever they are at this point, by skipping the first " -
        // " and its three characters.
        EXPECT_EQ(text.substr(text.find(" - ") + 3), c.message ? c.message : "before");
    }
    /* A name counts only as a whole entry of the list. */
    EXPECT_EQ(cfg_require_field(",LowAlarmEnable,", "AlarmEnable"), -1);
    EXPECT_EQ(cfg_require_field(",LowAlarmEnable,AlarmEnable,", "AlarmEnable"), 0);
    // The closing comma matters as much as the opening one: this entry begins with the wanted name
    // and still does not count.
    EXPECT_EQ(cfg_require_field(",AlarmEnableX,", "AlarmEnable"), -1);
}

/* ---- config.xml ---- */

TEST_F(XmlRead, ConfigXmlFillsEveryGroupAskedFor)
{
    put("config.xml", config_document(CONFIG_BODY));
    // The same file is read through both libraries. The decorating one turns ScanRate 2 into 2000
    // and Gain 50 into 0.5; the lean one hands over the numbers as written.
    struct Case {
        const char *library;
        uint32_t scan_rate; /* decorated: seconds become milliseconds */
        float gain;         /* decorated: percent becomes a fraction */
    } cases[] = {{"ext_xml.dll", 2000, 0.5f}, {"ext_xml_lean.dll", 2, 50.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.library);
        library(c.library);
        TestConfig cfg;
        // A non-zero fill, so that a zero found afterwards must have been written by the reading
        // and was not simply there before.
        memset(&cfg, 0x5A, sizeof cfg);
        TestExtra extra = {1.0f, 99};
        // 9 is neither of the two boolean results, and -1 is not the SaveRate in the file, so an
        // output that was not written stands out.
        uint8_t out[3] = {9, 9, 9};
        int32_t rate = -1;
        ASSERT_EQ(read_all(&cfg, sizeof cfg, &extra, sizeof extra, out, &rate), 0) << xml_ErrorText();
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out[1], 1); /* any word of the boolean pairs */
        EXPECT_EQ(out[2], 0);
        EXPECT_EQ(rate, 1500);
        // The reader keeps its own copy of the common settings besides what it hands to the
        // caller; both must agree with the file.
        const CommonSettings *common = cfg_common_settings();
        EXPECT_EQ(common->AutoEnable, 1u);
        EXPECT_EQ(common->SaveRate, 1500u);
        EXPECT_EQ(cfg.ScanRate, c.scan_rate);
        EXPECT_EQ(cfg.Model, 350);
        EXPECT_STREQ(cfg.Label, "Cryostat A");
        // The word "Slow" is stored as its number.
        EXPECT_EQ(cfg.Mode, 2);
        EXPECT_EQ(cfg.rest[0], 0); /* the plain record starts from zeros */
        EXPECT_FLOAT_EQ(extra.value, c.gain);
        EXPECT_EQ(extra.number, 3u);
        EXPECT_TRUE(g_events.empty());
    }

    /* The driver's two calls on the current directory; a group not asked for is
     * left alone. */
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    TestConfig cfg;
    memset(&cfg, 0, sizeof cfg);
    // Takes no directory and so depends on the SetCurrentDirectoryA above. The lean library of the
    // loop's last case is still in place.
    ASSERT_EQ(cfg_read_device_config(&cfg, sizeof cfg), 0) << xml_ErrorText();
    EXPECT_EQ(cfg.Model, 350);
    uint8_t save_outputs = 9, save_by_tag = 9;
    int32_t rate = 0;
    ASSERT_EQ(cfg_read_save_settings(&save_outputs, &save_by_tag, &rate), 0);
    EXPECT_EQ(save_outputs, 1);
    EXPECT_EQ(save_by_tag, 0);
    EXPECT_EQ(rate, 1500);
    /* A missing configuration field is no error; it stays zero. */
    put("config.xml", config_document("<Model>218</Model>"));
    // Filled again so that the zero ScanRate checked below comes from this reading. The file has
    // no save settings either, and that is no error because this call does not ask for them.
    memset(&cfg, 0x5A, sizeof cfg);
    ASSERT_EQ(cfg_read_device_config(&cfg, sizeof cfg), 0) << xml_ErrorText();
    EXPECT_EQ(cfg.Model, 218);
    EXPECT_EQ(cfg.ScanRate, 0u);
}

// Checks each refusal for two things: the exact text, and that the outputs still hold their
// starting values afterwards.
TEST_F(XmlRead, ConfigErrorsNameTheirFieldAndLeaveTheCallersBlocksAlone)
{
    // Two of the documents are made by swapping text inside CONFIG_BODY: "Slow" becomes "Medium",
    // and ">3<" becomes ">many<", which hits the Count. In the refused device case the names
    // between the commas are those found in the file: Label was not written, so it is missing from
    // ",ScanRate,Model,Mode,".
    struct Case {
        const char *label;
        std::string document;
        const char *reject; /* the validation entry that refuses */
        std::string message;
        bool prefix; /* the message continues with the family's words */
    } cases[] = {
        {"no Config element", "<Configs xmlns=\"urn:x\"><Other/></Configs>", nullptr, "<Config> tag not found",
         false},
        {"a save setting missing",
         config_document("<AutoEnable>On</AutoEnable><SaveOutputs>On</SaveOutputs><SaveByTag>On</SaveByTag>"), nullptr,
         "<SaveRate> tag not found", false},
        {"a boolean word refused", config_document("<AutoEnable>Maybe</AutoEnable>"),
         nullptr, "<AutoEnable> invalid Boolean value", false},
        {"a device field refused",
         config_document(std::string(CONFIG_BODY).replace(std::string(CONFIG_BODY).find("Slow"), 4, "Medium")),
         nullptr, "<Mode> invalid value \"Medium\"", false},
        {"an extra field refused",
         config_document(std::string(CONFIG_BODY).replace(std::string(CONFIG_BODY).find(">3<"), 3, ">many<")),
         nullptr, "<Count> ", true},
        {"the device refused with the names read",
         config_document("<AutoEnable>On</AutoEnable><SaveOutputs>On</SaveOutputs><SaveByTag>On</SaveByTag>"
                         "<SaveRate>1</SaveRate><ScanRate>2</ScanRate><Model>1</Model><Mode>Fast</Mode>"),
         "Ex_Validate_Device", "Ex_Validate_Device refused ,ScanRate,Model,Mode,", false},
        {"the extra block refused", config_document(CONFIG_BODY), "Ex_Validate_Device_Extra",
         "Ex_Validate_Device_Extra refused ,Gain,Count,", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        put("config.xml", c.document);
        // For a null entry this removes the variable, so the refusal of one case does not carry
        // over into the next.
        SetEnvironmentVariableA(EXT_XML_REJECT, c.reject);
        TestConfig cfg;
        memset(&cfg, 0x5A, sizeof cfg);
        TestExtra extra = {1.0f, 99};
        uint8_t out[3] = {9, 9, 9};
        int32_t rate = -1;
        int r = read_all(&cfg, sizeof cfg, &extra, sizeof extra, out, &rate);
        // Directory name, then the area of the configuration, then the separator before the
        // message.
        const std::string head = "xmlt_1Dev/Proc Config - ";
        if (c.prefix) {
            EXPECT_EQ(r, -1);
            // rfind with position 0 can match at the start only, so a result of 0 means the text
            // begins with the expected words.
            EXPECT_EQ(std::string(xml_ErrorText()).rfind(head + c.message, 0), 0u) << xml_ErrorText();
            // expect_config_error does not run on this path, so the event has to be cleared here.
            g_events.clear();
        } else {
            expect_config_error(r, head + c.message);
        }
        /* Nothing of a failed file reaches the settings, the configuration or its
         * extra block, not even the settings read before the error. */
        EXPECT_EQ(out[0], 9);
        EXPECT_EQ(out[1], 9);
        EXPECT_EQ(out[2], 9);
        EXPECT_EQ(rate, -1);
        // Four bytes of the 0x5A fill read as one 32-bit number: the field was not touched.
        EXPECT_EQ(cfg.ScanRate, 0x5A5A5A5Au);
        EXPECT_EQ(cfg.rest[0], 0x5A);
        EXPECT_EQ(extra.number, 99u);
    }
}

TEST_F(XmlRead, CommonSettingsStartFromZeroForEveryFile)
{
    put("config.xml", config_document("<SaveOutputs>On</SaveOutputs><SaveByTag>On</SaveByTag><SaveRate>1500</SaveRate>"));
    uint8_t save_outputs = 0, save_by_tag = 0;
    int32_t rate = 0;
    // NULL stands for a group or setting that is not wanted. AutoEnable is absent from the file,
    // and the reading still succeeds because its pointer is NULL.
    ASSERT_EQ(cfg_read_config(dir.c_str(), NULL, 0, NULL, 0, NULL, NULL, &save_outputs, &save_by_tag, &rate), 0);
    EXPECT_EQ(rate, 1500);
    /* The next file's first setting is refused: the caller gets nothing of it, and
     * nothing of the last file's settings either; its own values stay. */
    put("config.xml", config_document("<SaveOutputs>Perhaps</SaveOutputs><SaveByTag>On</SaveByTag><SaveRate>7</SaveRate>"));
    save_outputs = 9;
    save_by_tag = 9;
    rate = -1;
    // SaveOutputs is refused, so this reading fails before the SaveRate of 7 can be delivered.
    EXPECT_EQ(cfg_read_config(dir.c_str(), NULL, 0, NULL, 0, NULL, NULL, &save_outputs, &save_by_tag, &rate), -1);
    EXPECT_EQ(save_outputs, 9);
    EXPECT_EQ(save_by_tag, 9);
    EXPECT_EQ(rate, -1);
    // If the reader's own settings were not reset per file, the 1500 of the first file would still
    // be found here.
    const CommonSettings zero = {0, 0, 0, 0};
    EXPECT_EQ(memcmp(cfg_common_settings(), &zero, sizeof zero), 0);
}

// Has the signature of CoInitializeEx and takes its place through xmlread_seam_com_init, so a COM
// failure can be produced at will.
HRESULT com_out_of_memory(LPVOID, DWORD)
{
    return E_OUTOFMEMORY;
}

// The reader needs COM on the calling thread, which may or may not have it already; both a thread
// with an apartment and a failing initialisation are covered.
TEST_F(XmlRead, ComOnTheReadingThread)
{
    put("config.xml", config_document(CONFIG_BODY));
    put("ai.xml", channels_document(channel(1, ANALOG)));
    /* A thread already in the single-threaded apartment reads, and stays there. */
    ASSERT_EQ(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED), S_OK);
    TestConfig cfg;
    EXPECT_EQ(cfg_read_device_config_at(dir.c_str(), &cfg, sizeof cfg, NULL, 0, NULL), 0) << xml_ErrorText();
    // S_FALSE says that COM is still initialised on this thread in the same mode. Had the reader
    // released more than it took, the answer would be S_OK.
    EXPECT_EQ(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED), S_FALSE);
    // Two releases for two successful calls; S_FALSE counts as a success that has to be balanced
    // as well.
    CoUninitialize();
    CoUninitialize();

    /* COM that cannot be initialised is a failure with its code, never a reading
     * that succeeded without reading anything. */
    xmlread_seam_com_init(com_out_of_memory);
    memset(&cfg, 0x5A, sizeof cfg);
    // Cleared so that a value left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(cfg_read_device_config_at(dir.c_str(), &cfg, sizeof cfg, NULL, 0, NULL), -1);
    // The HRESULT itself is passed on, as a signed number in errno and unsigned in the last error,
    // and not XML_CONFIG_ERROR.
    EXPECT_EQ(errno, (int)E_OUTOFMEMORY);
    EXPECT_EQ(GetLastError(), (DWORD)E_OUTOFMEMORY);
    EXPECT_EQ(cfg.Model, 0x5A5A);
    ChannelConfig record;
    errno = 0;
    EXPECT_EQ(cfg_read_channels(dir.c_str(), KIND_AI, &record, 0, 1, NULL, 0, NULL), -1);
    EXPECT_EQ(errno, (int)E_OUTOFMEMORY);
    // Unlike a configuration error, this failure leaves no entry in the event log.
    EXPECT_TRUE(g_events.empty());
}

/* ---- the channel files ---- */

TEST_F(XmlRead, ChannelFileReadsRecordsHardwareAndExtraData)
{
    const Fields first = edit(ANALOG, {{"ScalingEnable", "On"}, {"Gain", "2.5"}, {"Offset", "-1"},
                                       {"Analogue.Range", "3"}, {"Analogue.Filter", "Fast"},
                                       {"Setpoint", "4.5"}, {"Ramp", "10"}});
    const Fields third = {{"Enable", "Off"}, {"Setpoint", "7.25"}}; /* no Type: the kind's */
    // Channel 3 stands before channel 1 on purpose: the id decides where a record goes, not the
    // position in the file.
    put("ai.xml", channels_document(channel(3, third) + channel(1, first)));
    ChannelConfig records[3];
    memset(records, 0xA5, sizeof records);
    TestExtra extra[3];
    memset(extra, 0xEE, sizeof extra);
    // Start index 0 and three channels; the size given for the extra data is that of the whole
    // array, 3 * 8 = 24 bytes.
    ASSERT_EQ(cfg_read_channels(dir.c_str(), KIND_AI, records, 0, 3, extra, sizeof extra, "extra"), 0)
        << xml_ErrorText();

    EXPECT_EQ(records[0].Type, KIND_AI);
    EXPECT_EQ(records[0].ChannelFlags, AnalogChannelFlags::Enable | AnalogChannelFlags::ScalingEnable);
    EXPECT_STREQ(chan_tag_get(&records[0]), "TT-101");
    EXPECT_STREQ(chan_description_get(&records[0]), "Cold plate");
    EXPECT_STREQ(chan_units_get(&records[0]), "K");
    EXPECT_FLOAT_EQ(records[0].analog.Gain, 2.5f);
    EXPECT_FLOAT_EQ(records[0].analog.Offset, -1.0f);
    EXPECT_FLOAT_EQ(records[0].analog.MaximumUnits, 300.0f);
    EXPECT_EQ(records[0].analog.Analogue[0], 3);
    // The word "Fast" is stored as 2 in the second byte of the hardware area, after Range in the
    // first.
    EXPECT_EQ(records[0].analog.Analogue[1], 2);
    EXPECT_EQ(records[0].analog.Analogue[15], 1); /* decorated: index + 1 */
    /* Channel 2 is not in the file: a disabled record of the kind. */
    ChannelConfig disabled;
    memset(&disabled, 0, sizeof disabled);
    disabled.Type = KIND_AI;
    // The whole record is compared, so apart from Type it must be zero. The hardware area of a
    // missing channel is therefore not decorated either: byte 15 is 0 here, not 2.
    EXPECT_EQ(memcmp(&records[1], &disabled, sizeof disabled), 0);
    EXPECT_EQ(records[2].Type, KIND_AI);
    EXPECT_EQ(records[2].ChannelFlags, 0u);
    EXPECT_EQ(records[2].analog.Analogue[15], 3);
    /* Extra data one channel after the other, the missing channel's decorated from
     * nothing. */
    EXPECT_FLOAT_EQ(extra[0].value, 4.5f);
    // Only the low 16 bits are compared with the Ramp of 10.
    EXPECT_EQ(extra[0].number & 0xFFFF, 10u);
    EXPECT_FLOAT_EQ(extra[1].value, 0.0f);
    EXPECT_FLOAT_EQ(extra[2].value, 7.25f);
    EXPECT_TRUE(g_events.empty());

    /* The lean library: the hardware area as plain bytes, the extra data in place;
     * the driver's call on the current directory, from channel 3 on. */
    library("ext_xml_lean.dll");
    // The 32 hexadecimal digits give 16 bytes in order, so byte 1 is 1 and byte 15 is 0x0f, or 15.
    // The file holds no channel 1, which does no harm as the readings below start at channel 3.
    put("ai.xml", channels_document(channel(3, edit(third, {{"Analogue", "000102030405060708090a0b0c0d0e0f"}}))));
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    // Start index 2 with a count of 1 is channel id 3, and it arrives in records[0]: the start
    // moves through the file, not through the caller's array.
    ASSERT_EQ(cfg_read_channel_records(KIND_AI, records, 2, 1), 0) << xml_ErrorText();
    EXPECT_EQ(records[0].analog.Analogue[1], 1);
    EXPECT_EQ(records[0].analog.Analogue[15], 15);
    memset(extra, 0xEE, sizeof extra);
    // Room for exactly one channel's extra data, 8 bytes, although the array has three entries.
    ASSERT_EQ(cfg_read_channels(dir.c_str(), KIND_AI, records, 2, 1, extra, sizeof extra[0], "extra"), 0)
        << xml_ErrorText();
    EXPECT_FLOAT_EQ(extra[0].value, 7.25f);
    EXPECT_EQ(extra[1].number, 0xEEEEEEEEu); /* beyond extraSize */
}

TEST_F(XmlRead, TheTypeChoosesTheLayout)
{
    library("ext_xml_lean.dll");
    // The channels are switched off, so they may leave out nearly everything; what remains is the
    // Type, or its absence, and one text that exists in the expected layout alone.
    struct Case {
        const char *label;
        int kind;
        Fields fields;
        int type;
        const char *text; /* a text of the chosen layout */
    } cases[] = {
        {"no Type in the ao file", KIND_AO, {{"Enable", "Off"}, {"Units", "mA"}}, KIND_AO, "mA"},
        {"no Type in the do file", KIND_DO, {{"Enable", "Off"}, {"HighStateText", "Energised"}}, KIND_DO,
         "Energised"},
        {"DI in the ai file", KIND_AI, {{"Enable", "Off"}, {"Type", "DI"}, {"HighStateText", "Open"}}, KIND_DI,
         "Open"},
        {"AO in the ai file", KIND_AI, {{"Enable", "Off"}, {"Type", "AO"}, {"Units", "V"}}, KIND_AO, "V"},
        {"CI in the di file", KIND_DI, {{"Enable", "Off"}, {"Type", "CI"}, {"Units", "Hz"}}, KIND_CI, "Hz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The kind picks the file name, while a Type inside the file may still make the record
        // another kind.
        put((std::string(channel_kind_name(c.kind)) + ".xml").c_str(), channels_document(channel(1, c.fields)));
        ChannelConfig record;
        memset(&record, 0xA5, sizeof record);
        ASSERT_EQ(cfg_read_channels(dir.c_str(), c.kind, &record, 0, 1, NULL, 0, NULL), 0) << xml_ErrorText();
        EXPECT_EQ(record.Type, c.type);
        // The digital kinds have odd numbers, so the lowest bit tells which half of the record to
        // read the text from.
        EXPECT_STREQ((c.type & 1) ? record.digital.HighStateText : chan_units_get(&record), c.text);
    }
}

TEST_F(XmlRead, ChannelErrorsCarryTheChannelsLabel)
{
    // The names come in the order of the layout, not of the file: ANALOG writes MaximumUnits
    // before MinimumUnits, and here they are the other way round. Units is left out because the
    // case that uses this list removes it.
    const std::string analog_names = ",Enable,Tag,Description,Type,ErrorAlarmEnable,EventEnable,MinimumUnits,"
                                     "MaximumUnits,ReferenceEnable,SigChangeEnable,ScalingEnable,LowAlarmEnable,"
                                     "HighAlarmEnable,";
    // A label is made of the directory name, the kind and the channel's number, as in "xmlt_1ai
    // Channel #1". A missing first channel is reported for the directory alone. The texts are
    // compared exactly, including the number of spaces around the field name.
    struct Case {
        const char *label;
        int kind;
        std::string channels;
        const char *reject;
        std::string text; /* the whole error text, or its start when prefix */
        bool prefix;
    } cases[] = {
        {"no first channel", KIND_AI, channel(2, ANALOG), nullptr, "xmlt_1 - Channel id=1 Not Found", false},
        {"an enabled channel without Units", KIND_AI, channel(1, edit(ANALOG, {{"Units", "-"}})), nullptr,
         "xmlt_1ai Channel #1 - <Units> Required", false},
        {"crossed event limits", KIND_AI,
         channel(1, edit(ANALOG, {{"EventEnable", "On"}, {"LowEventLimit", "10"}, {"HighEventLimit", "5"}})), nullptr,
         "xmlt_1ai Channel #1 - LowEventLimiit > HighEventLimit", false},
        {"the second channel", KIND_AO, channel(1, ANALOG) + channel(2, edit(ANALOG, {{"Type", "-"}})), nullptr,
         "xmlt_1ao Channel #2 - <Type> Required", false},
        {"a digital error alarm without its delay", KIND_DI,
         channel(1, edit(DIGITAL, {{"ErrorAlarmEnable", "On"}, {"ErrorAlarmDriveCommon", "Off"},
                                   {"ErrorAlarmPriority", "2"}})),
         nullptr, "xmlt_1di Channel #1 - <ErrorAlarmDelay> Required", false},
        {"a Type outside the five words", KIND_AI, channel(1, edit(ANALOG, {{"Type", "XY"}})), nullptr,
         "xmlt_1do Channel #1 -  <Type> invalid value \"XY\"", false},
        {"a layout field refused", KIND_AI, channel(1, edit(ANALOG, {{"Gain", "lots"}})), nullptr,
         "xmlt_1ai Channel #1 -  <Gain> ", true},
        {"a hardware field refused", KIND_AI, channel(1, edit(ANALOG, {{"Analogue.Filter", "Medium"}})), nullptr,
         "xmlt_1ai Channel #1 -  <Analogue.Filter> invalid value \"Medium\"", false},
        {"an extra field refused", KIND_AI, channel(1, edit(ANALOG, {{"Ramp", "steep"}})), nullptr,
         "xmlt_1ai Channel #1 - <Ramp>  ", true},
        {"the library's judgement replaces a missing field", KIND_AI, channel(1, edit(ANALOG, {{"Units", "-"}})),
         "Ex_Validate_Chan", "xmlt_1ai Channel #1 - Ex_Validate_Chan refused " + analog_names, false},
        {"the extra data refused", KIND_AI, channel(1, edit(ANALOG, {{"Setpoint", "1"}})), "Ex_Validate_Chan_Extra",
         "xmlt_1ai Channel #1 - Ex_Validate_Chan_Extra refused ,Enable,Tag,Description,Type,ErrorAlarmEnable,"
         "EventEnable,Units,MinimumUnits,MaximumUnits,ReferenceEnable,SigChangeEnable,ScalingEnable,LowAlarmEnable,"
         "HighAlarmEnable,Setpoint,",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        put((std::string(channel_kind_name(c.kind)) + ".xml").c_str(), channels_document(c.channels));
        SetEnvironmentVariableA(EXT_XML_REJECT, c.reject);
        ChannelConfig records[2];
        TestExtra extra[2];
        // Two channels are requested although most files here hold one; a missing second channel
        // is no error, so the failure must come from the case itself.
        int r = cfg_read_channels(dir.c_str(), c.kind, records, 0, 2, extra, sizeof extra, "extra");
        if (c.prefix) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(errno, XML_CONFIG_ERROR);
            EXPECT_EQ(std::string(xml_ErrorText()).rfind(c.text, 0), 0u) << xml_ErrorText();
            g_events.clear();
        } else {
            expect_config_error(r, c.text);
        }
    }
}

TEST_F(XmlRead, AFailedReadingIsReportedOnceToTheEventLog)
{
    // Without channel 1 the reading that starts there has to fail.
    put("ai.xml", channels_document(channel(2, ANALOG)));
    ChannelConfig record;
    EXPECT_EQ(cfg_read_channels(dir.c_str(), KIND_AI, &record, 0, 1, NULL, 0, NULL), -1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_FALSE(g_events[0].source.empty());
    EXPECT_EQ(g_events[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(g_events[0].id, (DWORD)EVENT_REPORT_ID);
    EXPECT_EQ(g_events[0].text, "xmlt_1 - Channel id=1 Not Found");
    /* A broken file: the load failure, with the directory, as the text. */
    put("ai.xml", "<Channels><Channel id=\"1\">");
    g_events.clear();
    EXPECT_EQ(cfg_read_channels(dir.c_str(), KIND_AI, &record, 0, 1, NULL, 0, NULL), -1);
    EXPECT_EQ(std::string(xml_ErrorText()).rfind("xmlt_1 - Xml Load Failed (" + dir + "\\ai.xml)", 0), 0u)
        << xml_ErrorText();
    EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(XmlRead, ChannelsReachTheCallerOnlyWhenEveryChannelWasRead)
{
    // The first channel is complete and the second fails, so the error arises when one good record
    // has already been read.
    put("ai.xml", channels_document(channel(1, edit(ANALOG, {{"Setpoint", "3"}})) +
                                    channel(2, edit(ANALOG, {{"Units", "-"}}))));
    // The copy records the fill pattern, against which the caller's array is compared byte by byte
    // after the failure.
    ChannelConfig records[2], before[2];
    memset(records, 0xA5, sizeof records);
    memcpy(before, records, sizeof records);
    TestExtra extra[2];
    memset(extra, 0xEE, sizeof extra);
    EXPECT_EQ(cfg_read_channels(dir.c_str(), KIND_AI, records, 0, 2, extra, sizeof extra, "extra"), -1);
    EXPECT_EQ(memcmp(records, before, sizeof records), 0);
    EXPECT_EQ(extra[0].number, 0xEEEEEEEEu);
}

/* The driver's reload at start-up and reconfigure: the section of the kind takes
 * the records of "ai.xml", not of the binary file beside it, and a file that fails
 * later leaves the section and its stamp as they were. */
TEST_F(XmlRead, TheReloadTakesTheXmlFileIntoTheSection)
{
    plant::PlantProcess plant;
    plant::ChannelGroupLayout group;
    group.prefix = "XA";
    group.kind = KIND_AI;
    group.count = 2;
    plant.create_channel_group(group);
    ChannelPrefix code;
    // The two letters are copied without a terminating zero.
    memcpy(code.code, "XA", 2);
    ChannelDataHeader *header = secdir_data_header(&code);
    ASSERT_NE(header, nullptr);

    ChannelConfig binary;
    memset(&binary, 0, sizeof binary);
    chan_tag_set(&binary, "BIN1");
    // The binary file is laid out as 8 leading bytes followed by two records tagged BIN1. If the
    // reload took this file, that tag would turn up in the section instead of TT-101.
    std::vector<uint8_t> file(8, 0);
    file.insert(file.end(), (uint8_t *)&binary, (uint8_t *)&binary + sizeof binary);
    file.insert(file.end(), (uint8_t *)&binary, (uint8_t *)&binary + sizeof binary);
    write_file(dir + "\\ai", file);
    put("ai.xml", channels_document(channel(1, ANALOG)));
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    // Success is the number of bytes taken over: two records of 216 bytes make 432.
    ASSERT_EQ(cfg_reload_channel_file(KIND_AI, header), 2 * 216) << xml_ErrorText();
    // Reads a record back out of the section itself: the records start at byte 128, so record 0 is
    // at 128 and record 1 at 128 + 216 = 344. The bytes are copied into a ChannelConfig so that
    // the result does not depend on their alignment.
    auto section_record = [&](int i) {
        ChannelConfig c;
        std::vector<uint8_t> bytes = plant.read("qd_XA_conf", 128 + 216 * i, 216);
        memcpy(&c, bytes.data(), sizeof c);
        return c;
    };
    ChannelConfig first = section_record(0), second = section_record(1);
    EXPECT_STREQ(chan_tag_get(&first), "TT-101");
    EXPECT_EQ(second.ChannelFlags, 0u); /* not in the file: disabled */
    // A copy, not a reference; otherwise the comparison at the end would set the header against
    // itself.
    const Timestamp loaded = header->config_time;

    /* The file changes and now fails its checks. */
    put("ai.xml", channels_document(channel(1, edit(ANALOG, {{"Units", "-"}}))));
    // Changing the time of a file needs no more than the right to write its attributes.
    HANDLE f = CreateFileA((dir + "\\ai.xml").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    FILETIME later;
    GetSystemTimeAsFileTime(&later);
    ULARGE_INTEGER u = {{later.dwLowDateTime, later.dwHighDateTime}};
    // File times count in units of 100 nanoseconds, so 50,000,000 of them are 5 seconds. Adding to
    // the 64-bit value carries from the low into the high half, which adding to dwLowDateTime
    // would not.
    u.QuadPart += 50000000ULL; /* five seconds on: surely another stamp */
    later.dwLowDateTime = u.LowPart;
    later.dwHighDateTime = u.HighPart;
    EXPECT_TRUE(SetFileTime(f, NULL, NULL, &later));
    CloseHandle(f);
    // Starts the count anew, so that the one event expected next belongs to this reload.
    g_events.clear();
    expect_config_error(cfg_reload_channel_file(KIND_AI, header), "xmlt_1ai Channel #1 - <Units> Required");
    first = section_record(0);
    EXPECT_STREQ(chan_tag_get(&first), "TT-101");
    EXPECT_EQ(memcmp(&header->config_time, &loaded, sizeof loaded), 0);
}

TEST_F(XmlRead, SizesFromTheLibraryAreCheckedAgainstWhatIsLeft)
{
    // The library reports its own sizes, and the environment variables let a case bend them. The
    // size -8 needs a refusal of its own: a plain test for "more than the 8 bytes left" would let
    // it through.
    struct Case {
        const char *label;
        const char *library;
        const char *variable, *value;
        bool channels;
        int size; /* cfgSize, or extraSize for the channels */
        // 0 means that the case passes no extra block at all.
        int config_extra_size;
        std::string text;
    } cases[] = {
        {"extra data longer than what is left", "ext_xml.dll", EXT_XML_EXTRA_SIZE, "100", true, 8, 0,
         "xmlt_1ai Channel #1 - Extra data of 100 bytes exceeds the 8 bytes left"},
        {"a negative extra size", "ext_xml.dll", EXT_XML_EXTRA_SIZE, "-8", true, 8, 0,
         "xmlt_1ai Channel #1 - Extra data of -8 bytes exceeds the 8 bytes left"},
        {"an extra type larger than what is left", "ext_xml_lean.dll", nullptr, nullptr, true, 6, 0,
         "xmlt_1ai Channel #1 - Channel extra type \"structure\" of 8 bytes does not fit 6 bytes"},
        {"a configuration type larger than the configuration", "ext_xml_lean.dll", nullptr, nullptr, false, 16, 0,
         "xmlt_1Dev/Proc Config - Configuration type \"structure\" of 704 bytes does not fit 16 bytes"},
        {"a configuration type larger than its view", "ext_xml.dll", EXT_XML_VIEW_SIZE, "100", false, 704, 0,
         "xmlt_1Dev/Proc Config - Configuration type \"structure\" of 704 bytes does not fit 100 bytes"},
        {"a view of no bytes", "ext_xml.dll", EXT_XML_VIEW_SIZE, "0", false, 704, 0,
         "xmlt_1Dev/Proc Config - Decorated configuration size 0 refused"},
        {"an extra block type larger than the block", "ext_xml.dll", nullptr, nullptr, false, 704, 4,
         "xmlt_1Dev/Proc Config - Extra block type \"structure\" of 8 bytes does not fit 4 bytes"},
    };
    put("config.xml", config_document(CONFIG_BODY));
    put("ai.xml", channels_document(channel(1, edit(ANALOG, {{"Setpoint", "1"}}))));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        library(c.library);
        // Both are cleared for each case, as a case sets at most one and must not inherit the
        // other from an earlier one.
        SetEnvironmentVariableA(EXT_XML_EXTRA_SIZE, NULL);
        SetEnvironmentVariableA(EXT_XML_VIEW_SIZE, NULL);
        if (c.variable)
            SetEnvironmentVariableA(c.variable, c.value);
        // Larger than the largest size any case names, 704, and filled with a pattern that shows
        // whether a refused reading wrote to its beginning.
        std::vector<uint8_t> buffer(800, 0x5A);
        int r;
        if (c.channels) {
            ChannelConfig record;
            r = cfg_read_channels(dir.c_str(), KIND_AI, &record, 0, 1, buffer.data(), c.size, "extra");
        } else {
            std::vector<uint8_t> extra(16, 0x5A);
            r = cfg_read_config(dir.c_str(), buffer.data(), c.size, c.config_extra_size ? extra.data() : NULL,
                                c.config_extra_size, "extra", NULL, NULL, NULL, NULL);
        }
        expect_config_error(r, c.text);
        EXPECT_EQ(buffer[0], 0x5A);
    }
}

TEST_F(XmlRead, ChannelValidationWithConfigAsksTheDirectorysLibrary)
{
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    // Seven plain numbers, among them a negative one and the largest 32-bit signed value, so that
    // a lost sign or a shortened argument would show in the refusal text below.
    EXPECT_EQ(cfg_validate_chan_with_config(1, -2, 3, 4, 5, 6, 0x7FFFFFFF), 0);
    EXPECT_TRUE(g_events.empty());
    SetEnvironmentVariableA(EXT_XML_REJECT, "Ex_ValidateChanWithConfig");
    // With the area emptied, the text is the directory name followed directly by " - " and the
    // message.
    xml_SetErrorArea("");
    errno = 0;
    expect_config_error(cfg_validate_chan_with_config(1, -2, 3, 4, 5, 6, 0x7FFFFFFF),
                        "xmlt_1 - Ex_ValidateChanWithConfig refused 1 -2 3 4 5 6 2147483647");
    /* A directory whose name has no library: nothing to ask. */
    const std::string other = scratch + "\\CURRENT_CONFIG\\nolib_2";
    make_dirs({other});
    ASSERT_TRUE(SetCurrentDirectoryA(other.c_str()));
    // The refusal set above is still in the environment, so 0 can only mean that no library was
    // asked.
    EXPECT_EQ(cfg_validate_chan_with_config(1, 2, 3, 4, 5, 6, 7), 0);
}

} // namespace
