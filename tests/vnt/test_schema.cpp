/* The schema writers: the simple type of every leaf family, the leaf walk's bounds
 * and its failure text, the two schemas byte for byte where no extension library
 * adds types, the groups, references and extra leaves that a device type's library
 * adds (the mixed analogue-input kind among them), and the failures (no path
 * separator, an unwritable schema directory, COM that cannot start) with their
 * 1465 result and event report. That the written schemas accept the files the
 * savers write, and refuse wrong ones, is checked by xmllint in schema_validate.sh
 * over the schemas that schema_samples.exe writes. */
#include <gtest/gtest.h>

#include <windows.h>

#include <errno.h>
#include <locale.h>
#include <regex>
#include <string>
#include <vector>

#include "VNT_CHANTYPES.h"
#include "VNT_CONFIG.h"
#include "VNT_EVENTLOG.h"
#include "VNT_SCHEMA.h"
#include "VNT_SECDIR.h"
#include "VNT_XML.h"
#include "VNT_XMLDOC.h"
#include "structs_type_boolean.h"
#include "structs_type_float.h"
#include "structs_type_int.h"
#include "structs_type_string.h"
#include "structs_type_struct.h"
#include "test_support.h"

namespace {

// Registry key below HKEY_LOCAL_MACHINE that holds WriteXML, the setting that decides whether the
// writers produce a schema.
const char PRODUCT_KEY[] = "SOFTWARE\\Velmorquist\\Vantorel";

// Texts of the reported events, in order, collected by keep_event while it is installed as the
// sink. Tests clear it before a call to count that call's reports.
std::vector<std::string> g_events;
// Stands in for the event log. A null text is stored as an empty string, so the report still
// counts.
void keep_event(const char *, WORD, WORD, DWORD, PSID, const char *text)
{
    g_events.push_back(text ? text : "");
}

/* Every value of attribute `attribute` of the elements `element`, in file order. */
std::vector<std::string> values_of(const std::string &text, const std::string &element, const char *attribute)
{
    std::vector<std::string> out;
    // The attribute must follow the element name directly after one space. This is what lets a
    // search for the "name" of xs:group find the definitions and one for "ref" find the
    // references. Both arguments go into the pattern as they are, so they must not hold regex
    // characters.
    const std::regex pattern("<" + element + " " + attribute + "=\"([^\"]*)\"");
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

/* The text between the first occurrence of `from` and the next `to` after it. */
std::string between(const std::string &text, const std::string &from, const std::string &to)
{
    // The result includes `from` and leaves out `to`. Without `from` it is empty, so a later find
    // in it fails; without `to` it runs to the end of the text.
    size_t start = text.find(from);
    if (start == std::string::npos)
        return "";
    // Searching behind `from` keeps an end mark that occurs inside `from` itself from ending the
    // slice at once.
    size_t end = text.find(to, start + from.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

/* ---- the prefix, the namespaces and the schema locations ---- */

struct NameCase {
    const char *dir;
    int kind;
    // Expected return of the two functions that take a kind. The ones for the configuration must
    // succeed in all cases, even with a bad kind.
    int result;
    const char *prefix, *config_uri, *channel_uri, *config_location, *channel_location;
};

TEST(SchemaNames, PrefixNamespacesAndLocations)
{
    // For "temp_mon_12" the prefix is "temp_mon", and its first five characters "temp_" go into
    // the names. The kind is then added with its own underscore, so kind 3 gives "temp__do" with
    // two. "plain" has no underscore and stays whole. Kind 7 has no name and is refused.
    const NameCase cases[] = {
        {"C:\\cfg\\CURRENT_CONFIG\\lsci_1", 0, 0, "lsci", "http://www.velmorquist.com/lsci",
         "http://www.velmorquist.com/lsci_ai", "http://www.velmorquist.com/lsci ../SCHEMA/lsci.xsd",
         "http://www.velmorquist.com/lsci_ai ../SCHEMA/lsci_ai.xsd"},
        /* cut at the last '_', then five letters name namespaces and files */
        {"C:\\cfg\\temp_mon_12", 3, 0, "temp_mon", "http://www.velmorquist.com/temp_",
         "http://www.velmorquist.com/temp__do", "http://www.velmorquist.com/temp_ ../SCHEMA/temp_.xsd",
         "http://www.velmorquist.com/temp__do ../SCHEMA/temp__do.xsd"},
        {"plain", 4, 0, "plain", "http://www.velmorquist.com/plain", "http://www.velmorquist.com/plain_ci",
         "http://www.velmorquist.com/plain ../SCHEMA/plain.xsd",
         "http://www.velmorquist.com/plain_ci ../SCHEMA/plain_ci.xsd"},
        {"C:\\cfg\\cryva_2", 6, 0, "cryva", "http://www.velmorquist.com/cryva", "http://www.velmorquist.com/cryva_dc",
         "http://www.velmorquist.com/cryva ../SCHEMA/cryva.xsd",
         "http://www.velmorquist.com/cryva_dc ../SCHEMA/cryva_dc.xsd"},
        {"C:\\cfg\\cryva_2", 7, -1, "cryva", "http://www.velmorquist.com/cryva", "", "", ""},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " kind " + std::to_string(c.kind));
        char prefix[64], config_uri[128], channel_uri[128], config_location[128], channel_location[128];
        // Fatal on failure, because the calls below all work on this prefix.
        ASSERT_EQ(xsd_dir_prefix(c.dir, prefix, sizeof prefix), 0);
        EXPECT_STREQ(prefix, c.prefix);
        EXPECT_EQ(xsd_config_namespace(prefix, config_uri, sizeof config_uri), 0);
        EXPECT_STREQ(config_uri, c.config_uri);
        EXPECT_EQ(xsd_config_schema_location(prefix, config_location, sizeof config_location), 0);
        EXPECT_EQ(xsd_channel_namespace(prefix, c.kind, channel_uri, sizeof channel_uri), c.result);
        EXPECT_EQ(xsd_channel_schema_location(prefix, c.kind, channel_location, sizeof channel_location), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(config_location, c.config_location);
            EXPECT_STREQ(channel_uri, c.channel_uri);
            EXPECT_STREQ(channel_location, c.channel_location);
        } else {
            EXPECT_EQ(errno, EINVAL);
        }
    }
    // Eight bytes cannot hold a namespace. The preset "x" shows that the failing call empties the
    // buffer and does not leave the old text or a cut one.
    char small[8] = "x";
    errno = 0;
    EXPECT_EQ(xsd_config_namespace("lsci", small, sizeof small), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(xsd_dir_prefix(NULL, small, sizeof small), -1);
    EXPECT_EQ(errno, EINVAL);
}

/* ---- the leaves ---- */

class SchemaLeaves : public ::testing::Test {
protected:
    // Both are COM references that this fixture owns. sequence_ is the document's root element and
    // the parent under which the tests have leaves written.
    IXMLDOMDocument *doc_ = nullptr;
    IXMLDOMElement *sequence_ = nullptr;

    void SetUp() override
    {
        // The document is a COM object, so COM has to be started on this thread before fresh()
        // creates one.
        HRESULT hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
        ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        fresh();
    }
    void TearDown() override
    {
        // The references must be given back while COM is still running, so this comes before
        // CoUninitialize.
        release();
        CoUninitialize();
    }
    void release()
    {
        if (sequence_)
            sequence_->Release();
        if (doc_)
            doc_->Release();
        // Cleared so that release() can be called again without a second Release; fresh() calls it
        // before the first document even exists.
        sequence_ = nullptr;
        doc_ = nullptr;
    }
    // Replaces the document with a new one holding an empty xs:sequence. Tests with several cases
    // call it for each, otherwise the leaves of earlier cases would still be in the text they
    // compare.
    void fresh()
    {
        release();
        doc_ = xml_CreateDocument();
        ASSERT_NE(doc_, nullptr);
        sequence_ = xml_AddElement(doc_, "xs:sequence", doc_);
        ASSERT_NE(sequence_, nullptr) << xml_ErrorText();
    }
    /* The sequence as the DOM writes it, without the layout it adds (no value
     * here holds a line break or tab). */
    std::string xml()
    {
        BSTR text = NULL;
        EXPECT_EQ(sequence_->get_xml(&text), S_OK);
        std::string out;
        // Copies by the string's own length and narrows each character, which is enough for the
        // ASCII text expected here. If no text came back the loop does nothing and the result is
        // empty.
        for (UINT i = 0; text && i < SysStringLen(text); i++)
            if (text[i] != '\r' && text[i] != '\n' && text[i] != '\t')
                out += (char)text[i];
        SysFreeString(text);
        return out;
    }
};

/* A leaf type of a family: only the family name, the size and the parameters
 * matter to a schema. */
struct structs_type family_type(const char *family, size_t size, const void *arg0 = NULL, const void *arg2 = NULL)
{
    // Starts as a copy of a working type, so the members that are not set below remain valid. The
    // copy's own parameters are overwritten, args[1] with null.
    struct structs_type type = structs_type_uint8;
    type.size = size;
    type.name = family;
    type.args[0].v = arg0;
    type.args[1].v = NULL;
    type.args[2].v = arg2;
    return type;
}

// Passes a plain integer through a parameter that is declared as a pointer. The result is a number
// for the type's args, not an address.
const void *number(uintptr_t n)
{
    return (const void *)n;
}

// One leaf type and what must be written for it. An empty `simple` stands for a type that cannot
// be described: its element is still written, with an empty xs:simpleType.
struct FamilyCase {
    struct structs_type type;
    std::string simple; /* the content of the leaf's xs:simpleType */
};

// An empty base leaves the attribute out, giving "<xs:restriction/>". That is expected for a known
// family with parameters that fit no schema type, and differs from an unknown family, which gets
// no restriction at all.
std::string restriction(const std::string &base, const std::string &content = "")
{
    const std::string open = "<xs:restriction" + (base.empty() ? std::string() : " base=\"" + base + "\"");
    return content.empty() ? open + "/>" : open + ">" + content + "</xs:restriction>";
}

std::string max_length(int n)
{
    return restriction("xs:string", "<xs:maxLength value=\"" + std::to_string(n) + "\"/>");
}

// The words are compared as part of one string, so they must be listed in the order in which the
// writer emits them.
std::string enumeration(std::initializer_list<const char *> words)
{
    std::string content;
    for (const char *w : words)
        content += std::string("<xs:enumeration value=\"") + w + "\"/>";
    return restriction("xs:string", content);
}

TEST_F(SchemaLeaves, EachFamilyGetsItsSimpleType)
{
    const struct structs_id two_words[] = {{"Fast", 0, 0}, {"Slow", 1, 0}, STRUCTS_ID_END};
    // The parameter matters, not just the size: the two "float" types of 8 bytes differ only in
    // args[0], yet 1 gives xs:double and 2 gives no base. In the same way an "int" of 4 bytes with
    // parameter 8 gets no base, while structs_type_int gets xs:int.
    const FamilyCase cases[] = {
        {*chan_analog_fields[3].type, enumeration({"AI", "DI", "AO", "DO", "CI"})},      /* Type */
        {*chan_analog_fields[0].type, enumeration({"Off", "On"})},                       /* Enable */
        {*chan_digital_fields[9].type, enumeration({"Low", "High"})},                    /* EventState */
        {family_type("bitfield", 0, number(3), two_words), enumeration({"Fast", "Slow"})}, /* args[2] */
        {family_type("id", 1, two_words), enumeration({"Fast", "Slow"})},
        {structs_type_boolean_char, enumeration({"Off", "On"})}, /* whatever words it reads */
        {structs_type_boolean_int_onoff, enumeration({"Off", "On"})},
        {*chan_analog_fields[1].type, max_length(15)},  /* Tag */
        {*chan_analog_fields[2].type, max_length(32)},  /* Description */
        {*chan_analog_fields[11].type, max_length(8)},  /* Units */
        {chan_type_text32, max_length(32)},
        {family_type("linktagnstring", 20), max_length(20)},
        {chan_type_analogue_bytes, max_length(32)},
        {chan_type_digital_bytes, max_length(48)},
        {family_type("time", 8), max_length(19)},
        {family_type("stime", 4), max_length(9)},
        {structs_type_char, restriction("xs:byte")},
        {structs_type_short, restriction("xs:short")},
        {structs_type_int, restriction("xs:int")},
        {structs_type_long, restriction("xs:long")},
        {structs_type_int8, restriction("xs:byte")},
        {structs_type_int16, restriction("xs:short")},
        {structs_type_int32, restriction("xs:int")},
        {structs_type_int64, restriction("xs:long")},
        {family_type("int", 4, number(8)), restriction("")},
        {structs_type_uchar, restriction("xs:unsignedByte")},
        {structs_type_uint8, restriction("xs:unsignedByte")},
        {structs_type_uint16, restriction("xs:unsignedShort")},
        {structs_type_uint32, restriction("xs:unsignedInt")},
        {structs_type_uint64, restriction("xs:unsignedLong")},
        {structs_type_ulong, restriction("xs:unsignedLong")},
        {family_type("UInt", 2, number(5)), restriction("xs:unsignedShort")}, /* family without case */
        {structs_type_float, restriction("xs:float")},
        {family_type("float", 8, number(1)), restriction("xs:double")},
        {family_type("float", 8, number(2)), restriction("")},
        {family_type("var", 4), restriction("xs:string")},
        {structs_type_double, std::string()}, /* a family of its own: not described */
        {structs_type_hint, ""},
        {structs_type_string, ""},
    };
    for (const FamilyCase &c : cases) {
        SCOPED_TRACE(std::string(c.type.name) + " " + c.simple);
        fresh();
        // A layout with a single field at offset 0, closed by the end mark that stops the walk.
        const struct structs_field fields[] = {{"Leaf", &c.type, 1, 0}, STRUCTS_FIELD_END};
        // Gives the layout macro a structure to describe. No Holder object is ever made, since the
        // schema depends on types alone.
        struct Holder {
            unsigned char bytes[64];
        };
        const struct structs_type holder = STRUCTS_STRUCT_TYPE(Holder, fields);
        ASSERT_EQ(xsd_write_leaves(doc_, sequence_, &holder, 0, 0), 0) << xml_ErrorText();
        const std::string simple =
            c.simple.empty() ? "<xs:simpleType/>" : "<xs:simpleType>" + c.simple + "</xs:simpleType>";
        // Comparing the whole text also catches an additional attribute or a second element, which
        // a search for the expected part would miss.
        EXPECT_EQ(xml(), "<xs:sequence><xs:element name=\"Leaf\">" + simple + "</xs:element></xs:sequence>");
    }
}

// The layouts are walked in pieces, the common leaves first and the kind's own leaves from the
// tenth on. The cases pin down where a piece starts and ends, so that no leaf is lost or written
// twice.
TEST_F(SchemaLeaves, FirstAndMaximumBoundTheWalk)
{
    struct Bound {
        const struct structs_type *type;
        // `first` is the index of the first leaf written, and `max` the index at which the walk
        // stops, with 0 for no limit. For the common settings 1 and 3 give leaves 1 and 2,
        // SaveOutputs and SaveByTag; 9 and 9 give none. A null layout succeeds and writes nothing.
        int first, max;
        std::vector<std::string> names; /* first and last element names; empty: none */
        size_t count;
    };
    const Bound cases[] = {
        {&AnalogChannelLayout, 0, 9, {"Enable", "EventEnable"}, 9},
        {&DigitalChannelLayout, 0, 9, {"Enable", "EventEnable"}, 9},
        {&AnalogChannelLayout, 9, 0, {"LowEventLimit", "Analogue"}, 32},
        {&DigitalChannelLayout, 9, 0, {"EventState", "Digital"}, 10},
        {&DigitalChannelLayout, 9, 9, {}, 0},
        {&cfg_common_settings_type, 0, 0, {"AutoEnable", "SaveRate"}, 4},
        {&cfg_common_settings_type, 1, 3, {"SaveOutputs", "SaveByTag"}, 2},
        {NULL, 0, 0, {}, 0},
    };
    for (const Bound &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.max) + " " +
                     (c.type ? std::to_string(c.type->size) : "null"));
        fresh();
        ASSERT_EQ(xsd_write_leaves(doc_, sequence_, c.type, c.first, c.max), 0) << xml_ErrorText();
        const std::vector<std::string> names = values_of(xml(), "xs:element", "name");
        // Fatal on a mismatch, because front() and back() below must not be called on an empty
        // list.
        ASSERT_EQ(names.size(), c.count);
        if (c.count > 0) {
            EXPECT_EQ(names.front(), c.names[0]);
            EXPECT_EQ(names.back(), c.names[1]);
        }
    }
}

TEST_F(SchemaLeaves, FailureNamesTheLeafAndStopsTheWalk)
{
    /* A word without a wide form in this code page fails the second leaf. */
    ASSERT_NE(setlocale(LC_ALL, ".932"), nullptr);
    // In code page 932 the byte 0x81 starts a two-byte character and 0x20 cannot be its second
    // byte, so the conversion to wide characters fails.
    const struct structs_id bad_words[] = {{"a\x81\x20", 0, 0}, STRUCTS_ID_END};
    const struct structs_type bad_type = family_type("id", 1, bad_words);
    struct Three {
        uint8_t first, second, third;
    };
    // The bad type sits in the middle, so the test sees both that the leaf before it is written
    // and that the one after it is not.
    const struct structs_field fields[] = {
        STRUCTS_FIELD2(Three, first, "First", &structs_type_uint8),
        STRUCTS_FIELD2(Three, second, "Second", &bad_type),
        STRUCTS_FIELD2(Three, third, "Third", &structs_type_uint8),
        STRUCTS_FIELD_END,
    };
    const struct structs_type three = STRUCTS_STRUCT_TYPE(Three, fields);
    // Source and area become the start of the error text, "lsci_1Creating Schema", followed by " -
    // " and the leaf's name in angle brackets.
    xml_SetErrorSource("lsci_1");
    xml_SetErrorArea("Creating Schema");
    const int result = xsd_write_leaves(doc_, sequence_, &three, 0, 0);
    // The locale belongs to the whole process, so it is put back as soon as the call is over and
    // before anything else converts text.
    setlocale(LC_ALL, "C");
    EXPECT_LT(result, 0);
    EXPECT_EQ(result, xml_GetError());
    /* named once: the walk stopped at the failing leaf */
    EXPECT_STREQ(xml_ErrorText(),
                 "lsci_1Creating Schema - <Second> BstrFromChar('value') or VariantFromChar('a\x81\x20') failed");
    // "Second" is in the list because its element is added before its type is described. "Third"
    // is missing because the walk ended there.
    EXPECT_EQ(values_of(xml(), "xs:element", "name"), std::vector<std::string>({"First", "Second"}));

    /* Once the state is set, nothing more is written; without a document or parent
     * the call refuses as well. */
    fresh();
    // The error state is shared by the XML calls and outlasts a single one. While it is set, the
    // leaf writer returns -1 and adds nothing; it does not pass on the earlier -5.
    xml_SetError(-5, "earlier");
    EXPECT_EQ(xsd_write_leaves(doc_, sequence_, &DigitalChannelLayout, 0, 0), -1);
    EXPECT_EQ(xml(), "<xs:sequence/>");
    // Without this the two calls below would be refused because of the earlier error, and would
    // say nothing about a null document or parent.
    xml_ClearError();
    EXPECT_EQ(xsd_write_leaves(NULL, sequence_, &DigitalChannelLayout, 0, 0), -1);
    EXPECT_EQ(xsd_write_leaves(doc_, NULL, &DigitalChannelLayout, 0, 0), -1);
    EXPECT_EQ(xml(), "<xs:sequence/>");
}

/* ---- the writers ---- */

/* A configuration root with device directories, a VNT_BIN holding the schema test
 * library as "schm_ex.dll", and WriteXML set to XML. */
class SchemaWriters : public ::testing::Test {
protected:
    // root_ and bin_ lie inside scratch_, so TearDown removes the directories, the library copy
    // and the written schemas together.
    std::string scratch_, root_, bin_;

    void SetUp() override
    {
        // Settings left by an earlier run could change what the writers do, so the tree is emptied
        // before WriteXML is set and again at the end.
        reg_remove_product_trees();
        reg_set_string(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "WriteXML", "XML");
        scratch_ = scratch_dir("schema");
        root_ = scratch_ + "\\CURRENT_CONFIG";
        bin_ = scratch_ + "\\bin";
        // The two devices differ in their prefix: bin_ gets a library for "schm" and none for
        // "plain", so plain_1 shows the schemas without added types.
        make_dirs({root_, bin_, root_ + "\\plain_1", root_ + "\\schm_1"});
        ASSERT_TRUE(SetEnvironmentVariableA("VNT_BIN", bin_.c_str()));
        ASSERT_TRUE(CopyFileA(test_bin_path("ext_schema.dll").c_str(), (bin_ + "\\schm_ex.dll").c_str(), FALSE))
            << GetLastError();
        // A null value removes the variable. The three switches steer the test library, and the
        // tests below set them for single cases, so each test starts with them unset.
        SetEnvironmentVariableA("CRYVA_EXT_MIXED", NULL);
        SetEnvironmentVariableA("CRYVA_EXT_NO_HW", NULL);
        SetEnvironmentVariableA("CRYVA_EXT_HW_LARGE", NULL);
        g_events.clear();
        // Installed after the list is cleared, and taken out first in TearDown, so reports made
        // during the clean-up are not collected.
        event_seam_sink(keep_event);
    }
    void TearDown() override
    {
        event_seam_sink(NULL);
        remove_tree(scratch_);
        reg_remove_product_trees();
    }
    std::string dir(const char *name) const { return root_ + "\\" + name; }
    // Schemas are written to a SCHEMA directory beside the device directories, which agrees with
    // the "../SCHEMA/" in the schema locations.
    std::string schema(const char *file) const { return root_ + "\\SCHEMA\\" + file; }
    std::string expected(const char *file) const { return test_file_text(std::string(SCHEMA_DATA_DIR) + "\\" + file); }
};

// Stands for a device's configuration block. Passing it makes the writer add the device's leaves,
// and passing NULL with size 0 leaves them out.
const uint8_t SOME_CONFIG[64] = {1};

// Compares complete files with stored ones, so a change in order, layout or encoding is noticed
// too. A deliberate change of the writers' output needs new files in SCHEMA_DATA_DIR.
TEST_F(SchemaWriters, WithoutTypesOfTheLibraryByteForByte)
{
    ASSERT_EQ(xsd_write_config_schema("user", dir("plain_1").c_str(), SOME_CONFIG, sizeof SOME_CONFIG, NULL, 0), 0)
        << xml_ErrorText();
    EXPECT_EQ(test_file_text(schema("plain.xsd")), expected("plain.xsd"));
    ASSERT_EQ(xsd_write_channel_schema(NULL, dir("plain_1").c_str(), 3, NULL, 0, 16), 0) << xml_ErrorText();
    EXPECT_EQ(test_file_text(schema("plain_do.xsd")), expected("plain_do.xsd"));
    EXPECT_TRUE(g_events.empty());
}

// The two flags say which blocks are passed to the writer, and `names` which leaves must then
// appear, in that order.
struct ConfigCase {
    bool cfg, extra;
    std::vector<std::string> names; /* the Config sequence's elements */
};

// The device part and the extra part depend on their own block alone, so the four combinations are
// tried. The common settings are there in each of them.
TEST_F(SchemaWriters, ConfigurationHoldsCommonThenDeviceThenExtraLeaves)
{
    const std::vector<std::string> common = {"AutoEnable", "SaveOutputs", "SaveByTag", "SaveRate"};
    const std::vector<std::string> device = {"ScanRate", "Mode", "Label", "Offset", "Logging", "Trim"};
    const std::vector<std::string> extra = {"Count", "Key"};
    // Puts the parts one after the other without changing their order, since the test compares
    // order as well as content.
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (auto &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const ConfigCase cases[] = {
        {false, false, common},
        {true, false, join({common, device})},
        {false, true, join({common, extra})},
        {true, true, join({common, device, extra})},
    };
    const uint8_t block[6] = {0};
    for (const ConfigCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.cfg) + std::to_string(c.extra));
        // Removes the previous case's file, so that the text read below must come from this call.
        DeleteFileA(schema("schm.xsd").c_str());
        ASSERT_EQ(xsd_write_config_schema(NULL, dir("schm_1").c_str(), c.cfg ? SOME_CONFIG : NULL,
                                          c.cfg ? (int)sizeof SOME_CONFIG : 0, c.extra ? block : NULL,
                                          c.extra ? (int)sizeof block : 0),
                  0)
            << xml_ErrorText();
        const std::string text = test_file_text(schema("schm.xsd"));
        std::vector<std::string> names = values_of(text, "xs:element", "name");
        // Guards names[0], names[1] and the begin() + 2 further down, which would reach past the
        // end of a shorter list.
        ASSERT_GE(names.size(), 2u) << text;
        EXPECT_EQ(names[0], "Configs");
        EXPECT_EQ(names[1], "Config");
        EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()), c.names);
        EXPECT_NE(text.find("xmlns:schm=\"http://www.velmorquist.com/schm\" "
                            "targetNamespace=\"http://www.velmorquist.com/schm\""),
                  std::string::npos);
    }
    /* the device's own types in their families */
    const std::string text = test_file_text(schema("schm.xsd"));
    // The file is the one left by the last case, which had both blocks, so device leaves and extra
    // leaves can be looked up in it. The slice ends at the first closing xs:element tag, so a
    // facet of a later leaf cannot satisfy the check.
    EXPECT_NE(between(text, "name=\"Mode\"", "</xs:element>").find("<xs:enumeration value=\"Slow\"/>"),
              std::string::npos);
    EXPECT_NE(between(text, "name=\"Key\"", "</xs:element>").find("<xs:maxLength value=\"8\"/>"), std::string::npos);
    EXPECT_NE(between(text, "name=\"Trim\"", "</xs:element>").find("base=\"xs:short\""), std::string::npos);
}

// One kind with one setting of the test library. `groups` and `last_leaves` belong together by
// index.
struct ChannelCase {
    const char *label;
    int kind;
    const char *mixed;   /* CRYVA_EXT_MIXED, null: unset */
    bool no_hw;          /* the library gives no hardware type */
    const char *container;
    std::vector<std::string> groups; /* group names; each group's last leaf follows */
    std::vector<std::string> last_leaves;
};

// A channel schema defines the leaves of a kind as named groups and refers to them from the
// Channel element. Usually there is one group; analogue inputs of a library that answers "1" get
// an analogue and a digital one, as alternatives.
TEST_F(SchemaWriters, ChannelGroupsFollowTheKindAndTheMixedEntry)
{
    // The mixed answer counts for kind 0 only: di and ao are given "1" too and keep a single group
    // in a sequence. An answer of "2" is not taken as yes. With no hardware type the last leaf is
    // the plain "Analogue" or "Digital" and not a member such as "Analogue.Input".
    const ChannelCase cases[] = {
        {"ai mixed", 0, "1", false, "xs:choice", {"Channel_a", "Channel_d"}, {"Analogue.Input", "Digital.Line"}},
        {"ai", 0, NULL, false, "xs:sequence", {"Channel_a"}, {"Analogue.Input"}},
        {"ai answer 2", 0, "2", false, "xs:sequence", {"Channel_a"}, {"Analogue.Input"}},
        {"ai plain bytes", 0, "1", true, "xs:choice", {"Channel_a", "Channel_d"}, {"Analogue", "Digital"}},
        {"di", 1, "1", false, "xs:sequence", {"Channel_d"}, {"Digital.Line"}},
        {"ao", 2, "1", false, "xs:sequence", {"Channel_a"}, {"Analogue.Input"}},
        {"do", 3, NULL, false, "xs:sequence", {"Channel_d"}, {"Digital.Line"}},
        {"ci", 4, NULL, false, "xs:sequence", {"Channel_c"}, {"Analogue.Input"}},
    };
    for (const ChannelCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Set anew for each case, and a null value removes the variable, so no case inherits the
        // setting of the one before.
        SetEnvironmentVariableA("CRYVA_EXT_MIXED", c.mixed);
        SetEnvironmentVariableA("CRYVA_EXT_NO_HW", c.no_hw ? "1" : NULL);
        const std::string kind = channel_kind_name(c.kind);
        const std::string file = "schm_" + kind + ".xsd";
        DeleteFileA(schema(file.c_str()).c_str());
        // The last argument, 5, is the number of channels and comes back below as maxOccurs="5".
        ASSERT_EQ(xsd_write_channel_schema(NULL, dir("schm_1").c_str(), c.kind, NULL, 3, 5), 0) << xml_ErrorText();
        const std::string text = test_file_text(schema(file.c_str()));
        EXPECT_EQ(values_of(text, "xs:group", "name"), c.groups) << text;
        std::vector<std::string> refs;
        for (const std::string &g : c.groups)
            refs.push_back("schm_" + kind + ":" + g);
        // References carry the namespace prefix, for example "schm_ai:Channel_a", while
        // definitions have the bare name. Comparing the full lists also shows that each group is
        // referred to once and in the same order.
        EXPECT_EQ(values_of(text, "xs:group", "ref"), refs);
        for (size_t i = 0; i < c.groups.size(); i++) {
            // Cuts out the definition of one group, so that leaves of the other group or of the
            // Channel are not mixed in.
            const std::vector<std::string> leaves =
                values_of(between(text, "<xs:group name=\"" + c.groups[i] + "\"", "</xs:group>"), "xs:element", "name");
            ASSERT_FALSE(leaves.empty());
            /* each group from the tenth leaf of its own layout on */
            EXPECT_EQ(leaves.front(), c.groups[i] == "Channel_d" ? "EventState" : "LowEventLimit");
            EXPECT_EQ(leaves.back(), c.last_leaves[i]);
        }
        /* the Channel: the common part, the groups in their container, the extra
         * leaves, at most count channels and a required id */
        const std::string channels = text.substr(text.find("<xs:element name=\"Channels\""));
        // The leaves of the groups do not show up in this list, because the Channel element holds
        // references to them and not copies. The nine common leaves are followed directly by Scale
        // and Note.
        const std::vector<std::string> names = values_of(channels, "xs:element", "name");
        const std::vector<std::string> expected_names = {"Channels", "Channel", "Enable", "Tag", "Description",
                                                         "Type", "ErrorAlarmEnable", "ErrorAlarmDriveCommon",
                                                         "ErrorAlarmPriority", "ErrorAlarmDelay", "EventEnable",
                                                         "Scale", "Note"};
        EXPECT_EQ(names, expected_names);
        EXPECT_NE(channels.find("<xs:sequence minOccurs=\"1\" maxOccurs=\"5\">"), std::string::npos);
        // The search is for a container tag without attributes, so the outer sequence with
        // minOccurs is not taken for it. The slice ends at the first extra leaf, which proves that
        // the references come before the extra leaves.
        const std::string container = between(channels, "<" + std::string(c.container) + ">", "name=\"Scale\"");
        EXPECT_EQ(values_of(container, "xs:group", "ref"), refs) << channels;
        EXPECT_NE(channels.find("<xs:attribute name=\"id\" type=\"xs:integer\" use=\"required\"/>"),
                  std::string::npos);
    }
}

// With "BIN" the writers return 0 and do not even create the directory, so callers need not check
// the setting themselves. The last call, with "BOTH", shows that the same arguments do write a
// schema once XML is wanted.
TEST_F(SchemaWriters, BinaryWritingWritesNoSchema)
{
    reg_set_string(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "WriteXML", "BIN");
    EXPECT_EQ(xsd_write_config_schema(NULL, dir("schm_1").c_str(), SOME_CONFIG, sizeof SOME_CONFIG, NULL, 0), 0);
    EXPECT_EQ(xsd_write_channel_schema(NULL, dir("schm_1").c_str(), 0, NULL, 0, 4), 0);
    EXPECT_FALSE(file_is_there(root_ + "\\SCHEMA"));
    reg_set_string(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "WriteXML", "BOTH");
    EXPECT_EQ(xsd_write_channel_schema(NULL, dir("schm_1").c_str(), 0, NULL, 0, 4), 0);
    EXPECT_TRUE(file_is_there(schema("schm_ai.xsd")));
}

// `config` picks the configuration writer or the channel writer. `switch_name` may be null, and
// then the library behaves as usual.
struct FailureCase {
    const char *label;
    bool config; /* which writer */
    const char *dir;
    const char *switch_name; /* of the test library, set for the case */
    const char *message_start; /* of the joined error text */
};

// Whatever goes wrong, a writer returns -1, sets errno and the Windows error to the same code, and
// reports a single event whose text is the stored error text.
TEST_F(SchemaWriters, FailuresAreTheConfigurationErrorAndReported)
{
    /* A file named SCHEMA keeps the directory from being made: the save fails. */
    write_text_file(root_ + "\\SCHEMA", "in the way");
    // This path is valid in itself. The table below keeps pointers into the string, so it has to
    // live as long as the cases do.
    const std::string blocked = dir("schm_1");
    const FailureCase cases[] = {
        {"no separator, config", true, "schm_1", NULL, "schm_1Creating Schema - Invalid Pathname"},
        {"no separator, channels", false, "schm_1", NULL, "schm_1Creating Schema - Invalid Pathname"},
        {"no schema directory, config", true, blocked.c_str(), NULL, "schm_1Creating Schema - Save XML File ("},
        {"no schema directory, channels", false, blocked.c_str(), NULL, "schm_1Creating Schema - Save XML File ("},
        /* the first failure's message stays, although the save would fail too */
        {"hardware type too large", false, blocked.c_str(), "CRYVA_EXT_HW_LARGE",
         "schm_1Creating Schema - Hardware type larger than the channel's hardware area"},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.label);
        g_events.clear();
        if (c.switch_name)
            SetEnvironmentVariableA(c.switch_name, "1");
        // Both error values are cleared, so the codes checked below must have been set by this
        // call and cannot be left from the case before.
        errno = 0;
        SetLastError(0);
        const int result = c.config
                               ? xsd_write_config_schema(NULL, c.dir, SOME_CONFIG, sizeof SOME_CONFIG, NULL, 0)
                               : xsd_write_channel_schema(NULL, c.dir, 0, NULL, 0, 4);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, XML_CONFIG_ERROR);
        EXPECT_EQ(GetLastError(), (DWORD)XML_CONFIG_ERROR);
        ASSERT_EQ(g_events.size(), 1u);
        // rfind with position 0 tests for a prefix. The start is enough, because the text about a
        // failed save goes on after the opening bracket.
        EXPECT_EQ(g_events[0].rfind(c.message_start, 0), 0u) << g_events[0];
        EXPECT_EQ(g_events[0], xml_ErrorText());
        if (c.switch_name)
            SetEnvironmentVariableA(c.switch_name, NULL);
    }
    /* A writer reports only its own failure: the next good one succeeds. */
    DeleteFileA((root_ + "\\SCHEMA").c_str());
    g_events.clear();
    // The file that blocked the directory is gone, and the same device now succeeds. The error
    // state of the failed calls must not carry over, although the leaf writer refuses to work
    // while one is set.
    EXPECT_EQ(xsd_write_channel_schema(NULL, blocked.c_str(), 0, NULL, 0, 4), 0) << xml_ErrorText();
    EXPECT_TRUE(g_events.empty());
}

/* ---- COM on the writer's thread ---- */

/* Points this program's import of CoInitializeEx at a stand-in for as long as it
 * lives, so a writer meets a thread on which COM cannot start. */
class ComStartRefused {
public:
    // Looks for the import slot by address: the loader has put the resolved address of
    // CoInitializeEx into this program's import table, so the entry equal to GetProcAddress's
    // answer is the right one. Calls made from other modules do not go through this table and are
    // not changed.
    ComStartRefused()
    {
        BYTE *self = (BYTE *)GetModuleHandleA(NULL);
        const FARPROC real = GetProcAddress(GetModuleHandleA("ole32.dll"), "CoInitializeEx");
        // A loaded module starts with its DOS header, whose e_lfanew is the offset of the NT
        // headers; the import directory is found from there. The addresses in these tables are
        // relative to the module's base, hence the additions to `self`.
        const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)(self + ((IMAGE_DOS_HEADER *)self)->e_lfanew);
        const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        // The outer loop goes through the imported libraries and the inner one through the
        // functions of each. A zero entry ends either list, and both loops stop once slot_ is set.
        for (auto *d = (IMAGE_IMPORT_DESCRIPTOR *)(self + imports.VirtualAddress); d->Name && !slot_; d++)
            for (auto *t = (IMAGE_THUNK_DATA *)(self + d->FirstThunk); t->u1.Function && !slot_; t++)
                if ((FARPROC)t->u1.Function == real)
                    slot_ = (void **)&t->u1.Function;
        EXPECT_NE(slot_, nullptr) << "no import of CoInitializeEx";
        if (slot_) {
            // The real address must be saved before the slot is overwritten, since the destructor
            // puts it back.
            saved_ = *slot_;
            put((void *)&refuse);
        }
    }
    // Restores the real function, so COM can start again for whatever runs after the object's
    // scope. If no slot was found, nothing was changed and nothing is undone.
    ~ComStartRefused()
    {
        if (slot_)
            put(saved_);
    }

private:
    void **slot_ = nullptr;
    void *saved_ = nullptr;
    // Has the signature and calling convention of the function it replaces, because callers reach
    // it through the same slot. E_OUTOFMEMORY is 0x8007000e, the number the test expects in the
    // event text.
    static HRESULT WINAPI refuse(LPVOID, DWORD) { return E_OUTOFMEMORY; }
    // A separate void function, because a fatal assertion returns from the function it stands in
    // and cannot be used in a constructor or destructor.
    void put(void *value)
    {
        DWORD old;
        // Import tables can be write-protected, so the page is made writable for the one store and
        // then gets its former protection back.
        ASSERT_TRUE(VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &old));
        *slot_ = value;
        VirtualProtect(slot_, sizeof *slot_, old, &old);
    }
};

// A failed COM start is treated like the other failures: the usual result and codes, and one event
// that names the call and its HRESULT.
TEST_F(SchemaWriters, ComThatCannotStartIsAFailure)
{
    {
        // Lives in an inner block, so the import is restored before the last check and before
        // TearDown.
        ComStartRefused refused;
        for (bool config : {true, false}) {
            SCOPED_TRACE(config ? "config" : "channels");
            g_events.clear();
            errno = 0;
            const int result = config ? xsd_write_config_schema(NULL, dir("schm_1").c_str(), SOME_CONFIG,
                                                                sizeof SOME_CONFIG, NULL, 0)
                                      : xsd_write_channel_schema(NULL, dir("schm_1").c_str(), 0, NULL, 0, 4);
            EXPECT_EQ(result, -1);
            EXPECT_EQ(errno, XML_CONFIG_ERROR);
            EXPECT_EQ(GetLastError(), (DWORD)XML_CONFIG_ERROR);
            ASSERT_EQ(g_events.size(), 1u);
            EXPECT_EQ(g_events[0], "schm_1Creating Schema - CoInitializeEx failed 0x8007000e");
        }
    }
    // The writers gave up before they prepared the output, so not even the directory was made.
    EXPECT_FALSE(file_is_there(root_ + "\\SCHEMA"));
}

// Thread body that starts COM as a single-threaded apartment and then calls a writer. The exit
// code tells the outcomes apart: 0 for success, 1 if the writer failed or disturbed the thread's
// COM state, 2 if COM did not start at all.
DWORD WINAPI write_in_apartment(LPVOID arg)
{
    const char *dir = (const char *)arg;
    if (FAILED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED)))
        return 2;
    int result = xsd_write_channel_schema(NULL, dir, 3, NULL, 0, 4);
    /* still initialised as the thread started it: a second start only counts */
    HRESULT again = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    // Each successful start needs its own CoUninitialize, also one that returned S_FALSE. This
    // call balances the second start and the next one balances the thread's first.
    if (SUCCEEDED(again))
        CoUninitialize();
    CoUninitialize();
    // S_FALSE says that COM was already running on this thread in this mode. If the writer had
    // shut down the thread's COM, the second start would have returned S_OK.
    return result == 0 && again == S_FALSE ? 0 : 1;
}

// A program may have started COM on its thread in its own mode before it calls a writer. The
// writer has to work with that and leave it as it was.
TEST_F(SchemaWriters, ThreadStartedInAnotherModeIsAccepted)
{
    const std::string device = dir("schm_1");
    // A thread of its own is needed because the mode is chosen per thread. The path is passed as a
    // pointer into `device`, which therefore has to outlive the thread; the wait below sees to
    // that.
    HANDLE thread = CreateThread(NULL, 0, write_in_apartment, (LPVOID)device.c_str(), 0, NULL);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    // Preset to 9, which the thread never returns, so an exit code that could not be fetched is
    // not taken for success.
    DWORD code = 9;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    EXPECT_EQ(code, 0u) << xml_ErrorText();
    EXPECT_TRUE(file_is_there(schema("schm_do.xsd")));
}

} // namespace
