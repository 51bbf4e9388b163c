/* The XML document layer over Wine's MSXML 6.0: the sticky error and conversions
 * that fail, reading texts and pairs, lookups by name (also below a default
 * namespace) and by attribute, the indented save byte for byte, and paths longer
 * than the DOM's old 127-character cut. */
#include <gtest/gtest.h>

#include <windows.h>

#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "VNT_XMLDOC.h"
#include "test_support.h"

namespace {

// Runs the XML layer on real files in a scratch directory and checks returned nodes, texts, saved
// bytes and the error record. The fixture starts COM before a test and owns one document at a
// time, which load and fresh_root release and replace; the root element they return belongs to the
// test, which must release it. The error record is shared by all calls: after a failure most calls
// do nothing until xml_ClearError or a new document clears it. For that reason the order of calls
// within a test matters, and a test that goes on after an expected failure clears the record
// first.
class XmlDoc : public ::testing::Test {
protected:
    std::string dir_;
    IXMLDOMDocument *doc_ = nullptr;

    void SetUp() override
    {
        HRESULT hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
        ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        dir_ = scratch_dir("xmldoc");
    }
    void TearDown() override
    {
        if (doc_)
            doc_->Release();
        // The locale belongs to the whole process, and two tests switch it to a double-byte code
        // page; without this the tests after them would convert texts differently.
        setlocale(LC_ALL, "C");
        // The document is released above first, since COM objects must be gone before COM is shut
        // down on the thread.
        CoUninitialize();
        remove_tree(dir_);
    }
    /* A new document loaded from a file holding text. */
    IXMLDOMElement *load(const std::string &text, const char *name = "doc.xml")
    {
        const std::string path = dir_ + "\\" + name;
        write_text_file(path, text);
        // The pointer is about to be overwritten, so the previous document is released here. That
        // lets a test call load once per table row.
        if (doc_)
            doc_->Release();
        doc_ = xml_CreateDocument();
        // An ASSERT cannot be used in a function that returns a value, so failures are only
        // recorded here and callers check the returned root for null.
        EXPECT_NE(doc_, nullptr);
        EXPECT_EQ(xml_Load(doc_, path.c_str()), 0) << xml_ErrorText();
        return xml_RootElement(doc_);
    }
    // Gives an unsaved document with a single empty element. A test that needs just the document
    // releases the result at once; the document keeps its own reference to the element.
    IXMLDOMElement *fresh_root(const char *name = "root")
    {
        if (doc_)
            doc_->Release();
        doc_ = xml_CreateDocument();
        return xml_AddElement(doc_, name, doc_);
    }
    // Cuts off the source and area, which stand before the first " - ", so the tests compare the
    // message alone. The 3 is the length of that separator, which the joined text has even when
    // both parts are empty.
    std::string message()
    {
        std::string text = xml_ErrorText();
        return text.substr(text.find(" - ") + 3);
    }
};

/* A heap text from the layer as a string, freed. */
std::string taken(char *text)
{
    // A null text becomes a visible word, so a comparison can tell it from an empty text, which
    // xml_getText also returns.
    if (!text)
        return "(null)";
    std::string s = text;
    free(text);
    return s;
}

using Children = std::vector<std::pair<std::string, std::string>>;

/* The node's first max element children as (name, text) through xml_IterateChan. */
Children children_of(IXMLDOMNode *node, int max)
{
    std::vector<XmlPair> pairs((size_t)max);
    const int n = xml_IterateChan(node, pairs.data(), max);
    Children out;
    // On failure n is -1, so the loop does not run and the list comes back empty.
    for (int i = 0; i < n; i++)
        out.emplace_back(taken(pairs[i].name), taken(pairs[i].text));
    return out;
}

// Counts nodes of all kinds, texts and comments too, where children_of lists elements. A failed
// call leaves -1, which matches no expected count.
int child_count(IXMLDOMNode *node)
{
    IXMLDOMNodeList *list = nullptr;
    long n = -1;
    if (SUCCEEDED(node->get_childNodes(&list)) && list) {
        list->get_length(&n);
        list->Release();
    }
    return (int)n;
}

TEST_F(XmlDoc, AFirstFailureStopsEveryLaterCallAndKeepsItsMessage)
{
    IXMLDOMElement *root = load("<root><a>1</a><b>2</b></root>");
    ASSERT_NE(root, nullptr);
    IXMLDOMNode *a = xml_FindByName(root, "a");
    ASSERT_NE(a, nullptr);
    // The unfinished brackets make the name an invalid expression. This is the first failure,
    // whose code and message must outlast everything below.
    EXPECT_EQ(xml_FindByName(root, "a[["), nullptr);
    const int code = xml_GetError();
    ASSERT_LT(code, 0);
    // The code comes from the DOM, so the expected text is built from the code just read rather
    // than written out.
    const std::string first = "xml_FindByName('a[[') failed 0x" + [&] {
        char hex[16];
        snprintf(hex, sizeof hex, "%x", (unsigned)code);
        return std::string(hex);
    }();
    EXPECT_EQ(message(), first);

    XmlPair pairs[2] = {};
    const std::string save_path = dir_ + "\\stopped.xml";
    // The calls run while the table is being filled, in the order of its rows, and the error is
    // still set for each of them. The loop afterwards only reports the results.
    struct Guarded {
        const char *call;
        bool stopped;
    } calls[] = {
        {"xml_CreateElement", xml_CreateElement(doc_, "c") == nullptr},
        {"xml_AddElement", xml_AddElement(doc_, "c", root) == nullptr},
        {"xml_ReplaceElement", xml_ReplaceElement(doc_, "a", root) == nullptr},
        {"xml_FindByName", xml_FindByName(root, "a") == nullptr},
        {"xml_FindByAttribute", xml_FindByAttribute(root, "a", "id", "1") == nullptr},
        {"xml_FirstChild", xml_FirstChild(root) == nullptr},
        {"xml_RootElement", xml_RootElement(doc_) == nullptr},
        {"xml_getName", xml_getName(root) == nullptr},
        {"xml_getText", xml_getText(root) == nullptr},
        {"xml_getAttribute", xml_getAttribute(root, "id", 1) == nullptr},
        {"xml_IterateChan", xml_IterateChan(root, pairs, 2) == 0 && pairs[0].name == nullptr},
        {"xml_CreateAndAddTextNode", xml_CreateAndAddTextNode(doc_, "t", root) == -1},
        {"xml_CreateAndAddCommentNode", xml_CreateAndAddCommentNode(doc_, "c") == -1},
        {"xml_CreateAndAddAttributeNode", xml_CreateAndAddAttributeNode(doc_, "id", "1", root) == -1},
        {"xml_Indent", xml_Indent(doc_, root, 0) == 0},
        {"xml_Save", xml_Save(doc_, save_path.c_str()) == -1},
    };
    for (const Guarded &g : calls)
        EXPECT_TRUE(g.stopped) << g.call;
    EXPECT_EQ(child_count(root), 2); /* nothing was added */
    /* A stopped removal still takes over the caller's reference: the one left here
     * is the last. */
    a->AddRef();
    // The lookup gave one reference and AddRef a second. The stopped call uses up one, so the
    // Release below must return 0; a 1 would mean a leak on the failure path.
    EXPECT_EQ(xml_RemoveChild(root, a), -1);
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(child_count(root), 2);
    EXPECT_FALSE(file_is_there(save_path));
    EXPECT_EQ(xml_GetError(), code);
    EXPECT_EQ(message(), first);

    /* A new document starts clean. */
    root->Release();
    doc_->Release();
    doc_ = xml_CreateDocument();
    EXPECT_EQ(xml_GetError(), 0);
}

TEST_F(XmlDoc, TextsWithoutAWideFormFailAndStick)
{
    // SetUp makes no document, and the conversion gives null until there is one.
    EXPECT_EQ(BstrFromChar("before any document"), nullptr);
    IXMLDOMElement *root = fresh_root();
    ASSERT_NE(root, nullptr);
    // Switched after the root is made, so only the conversions below meet the double-byte rules.
    // There 0x81 opens a two-byte character, and the space after it cannot complete one.
    ASSERT_NE(setlocale(LC_ALL, ".932"), nullptr);
    const char bad[] = "a\x81\x20"; /* a lead byte without its trail byte */
    const std::string bad_path = dir_ + "\\" + bad;
    const std::string load_message = "VariantFromChar('" + bad_path + "') failed";
    struct Conversion {
        const char *call;
        int result;   /* 1: the call reported failure */
        const char *message;
    };
    // Runs one call by number and turns its own way of failing, -1 or null, into 1. The table
    // passes its result field as this number, 0 to 6, so a new row needs a new case here.
    auto run = [&](int which) -> int {
        switch (which) {
        case 0: return xml_CreateAndAddTextNode(doc_, bad, root) == -1;
        case 1: return xml_CreateAndAddPINode(doc_, bad, "data") == -1;
        case 2: return xml_CreateAndAddAttributeNode(doc_, "id", bad, root) == -1;
        case 3: return xml_CreateElement(doc_, bad) == nullptr;
        case 4: return xml_FindByName(root, bad) == nullptr;
        case 5: return xml_Load(doc_, bad_path.c_str()) == -1;
        case 6: return xml_Save(doc_, bad_path.c_str()) == -1;
        }
        return 0;
    };
    const Conversion cases[] = {
        {"text node", 0, "BstrFromChar('a\x81\x20') failed"},
        {"processing instruction", 1, "BstrFromChar('a\x81\x20') or BstrFromChar('5s') failed"},
        {"attribute", 2, "BstrFromChar('id') or VariantFromChar('a\x81\x20') failed"},
        {"element", 3, "BstrFromChar('a\x81\x20') failed"},
        {"lookup", 4, "BstrFromChar('a\x81\x20') failed"},
        {"load", 5, load_message.c_str()},
        {"save", 6, nullptr},
    };
    for (const Conversion &c : cases) {
        // Without this the error of the previous row would stop the call before it converted
        // anything, and the row would pass for the wrong reason.
        xml_ClearError();
        EXPECT_EQ(run(c.result), 1) << c.call;
        EXPECT_EQ(xml_GetError(), -1) << c.call;
        // The row for save has no message, so only its result and code are checked.
        if (c.message) {
            EXPECT_EQ(message(), c.message) << c.call;
        }
        /* It sticks: the next call does nothing. */
        EXPECT_EQ(xml_CreateAndAddTextNode(doc_, "good", root), -1) << c.call;
        EXPECT_EQ(xml_GetError(), -1) << c.call;
    }
    /* No placeholder text, no processing instruction, no attribute was stored. */
    EXPECT_EQ(child_count(root), 0);
    // The one child is the root element; a stored processing instruction would make it 2.
    EXPECT_EQ(child_count(doc_), 1);
    EXPECT_EQ(xml_getAttribute(root, "id", 1), nullptr);
    root->Release();
}

TEST_F(XmlDoc, ConversionsKeepWholeTexts)
{
    // The conversions need a document to exist; the element itself is not used.
    fresh_root()->Release();
    const std::string long_text(3000, 'x');
    BSTR wide = BstrFromChar(long_text.c_str());
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(SysStringLen(wide), 3000u);
    EXPECT_EQ(wcslen(wide), 3000u);
    BSTR second = BstrFromChar2("second");
    EXPECT_EQ(std::wstring(second), L"second");
    EXPECT_EQ(SysStringLen(BstrFromChar(long_text.c_str())), 3000u); /* the first stays whole */

    // The lengths lie on both sides of a cut at 127 characters. The drive prefix takes 3 of them,
    // so 127 means 124 letters after it.
    for (size_t length : {127u, 128u, 300u}) {
        const std::string path = "C:\\" + std::string(length - 3, 'p');
        VARIANT out, work;
        VariantInit(&out);
        VariantInit(&work);
        VariantFromChar(&out, path.c_str(), &work);
        ASSERT_EQ(V_VT(&out), VT_BSTR) << length;
        EXPECT_EQ(SysStringLen(V_BSTR(&out)), length);
        VariantClear(&work);
    }
}

TEST_F(XmlDoc, GetTextTakesTheFirstTextChildOnly)
{
    // Text inside a child element, CDATA and comments do not count as the node's text; a node
    // without a text child gives an empty text, not null and not an error.
    const struct {
        const char *xml, *expected;
    } cases[] = {
        {"<a><b>inner</b>after</a>", "after"},
        {"<a/>", ""},
        {"<a><![CDATA[data]]></a>", ""},
        {"<a><!--note-->text</a>", "text"},
        {"<a>one<b/>two</a>", "one"},
        {"<a>caf\xc3\xa9</a>", "caf\xe9"}, /* into the C locale's single bytes */
    };
    for (const auto &c : cases) {
        IXMLDOMElement *root = load(c.xml);
        ASSERT_NE(root, nullptr) << c.xml;
        EXPECT_EQ(taken(xml_getText(root)), c.expected) << c.xml;
        EXPECT_EQ(xml_GetError(), 0) << c.xml;
        // Released before the next row, because load then releases the document this element
        // belongs to.
        root->Release();
    }
}

TEST_F(XmlDoc, NarrowTextsAreSizedByTheConverter)
{
    /* Three characters, six bytes in the double-byte code page. */
    IXMLDOMElement *root = load("<a>\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86</a>");
    ASSERT_NE(root, nullptr);
    ASSERT_NE(setlocale(LC_ALL, ".932"), nullptr);
    // A buffer sized at one byte per character would hold three of these six bytes.
    EXPECT_EQ(taken(xml_getText(root)), "\x82\xa0\x82\xa2\x82\xa4");
    EXPECT_EQ(xml_GetError(), 0);
    root->Release();
}

TEST_F(XmlDoc, ADomTextWithoutANarrowFormIsAStickyError)
{
    /* U+0100 has no form in the C locale. */
    IXMLDOMElement *root = load("<a><b>x\xc4\x80</b><\xc4\x80/></a>");
    ASSERT_NE(root, nullptr);
    IXMLDOMNode *b = xml_FindByName(root, "b");
    ASSERT_NE(b, nullptr);
    // A failed text conversion gives an empty text, not null, so a caller learns of the failure
    // only from the error record.
    EXPECT_EQ(taken(xml_getText(b)), "");
    EXPECT_EQ(xml_GetError(), -1);
    EXPECT_EQ(message(), "xml_getText() failed 0xffffffff");
    EXPECT_EQ(xml_FindByName(root, "b"), nullptr);

    // The lookup of the last child would be stopped by the error that still stands from
    // xml_getText.
    xml_ClearError();
    IXMLDOMNode *odd = xml_LastChild(root);
    ASSERT_NE(odd, nullptr);
    // Unlike xml_getText, a name that cannot be converted comes back as null.
    EXPECT_EQ(xml_getName(odd), nullptr);
    EXPECT_EQ(xml_GetError(), -1);
    odd->Release();
    b->Release();
    root->Release();
}

TEST_F(XmlDoc, LoadTellsAMissingFileFromABrokenOne)
{
    doc_ = xml_CreateDocument();
    const std::string missing = dir_ + "\\missing.xml";
    // A missing file gives 1 and a file that cannot be parsed gives -1, so a caller can treat an
    // absent configuration differently. The error record is negative in both cases.
    EXPECT_EQ(xml_Load(doc_, missing.c_str()), 1);
    EXPECT_EQ(message(), "Xml Load Failed (" + missing + "), File Not Found");
    EXPECT_LT(xml_GetError(), 0);
    const std::string no_dir = dir_ + "\\nowhere\\config.xml";
    // A missing directory counts as a missing file. The error of the load before still stands
    // here, yet this load again reports 1: loading is not stopped by it.
    EXPECT_EQ(xml_Load(doc_, no_dir.c_str()), 1);

    const std::string broken = dir_ + "\\broken.xml";
    write_text_file(broken, "<root><open></root>");
    doc_->Release();
    doc_ = xml_CreateDocument();
    EXPECT_EQ(xml_Load(doc_, broken.c_str()), -1);
    EXPECT_LT(xml_GetError(), 0);
    // Only the start is compared, as the parser's own reason may follow the path.
    EXPECT_EQ(message().rfind("Xml Load Failed (" + broken + ")", 0), 0u) << message();
    EXPECT_EQ(xml_Load(nullptr, broken.c_str()), -1);
}

/* A configuration file rewritten between two reads must be read afresh each time:
 * the driver rereads its files while an editor or a saver rewrites them. The
 * lengths differ, so a copy kept of any earlier content shows. */
TEST_F(XmlDoc, ARewrittenFileIsReadAfresh)
{
    const std::string path = dir_ + "\\config.xml";
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        // The trailing dots make the length go up and down: round 6 gives 13 characters and round
        // 7 gives 7, so a leftover tail of the longer text would be seen.
        const std::string text = "round " + std::to_string(round) + std::string((size_t)(round % 7), '.');
        write_text_file(path, "<root>" + text + "</root>");
        if (doc_)
            doc_->Release();
        // A new document for each round, so an equal text can only come from the file and not from
        // a tree loaded earlier.
        doc_ = xml_CreateDocument();
        ASSERT_EQ(xml_Load(doc_, path.c_str()), 0) << xml_ErrorText();
        IXMLDOMElement *root = xml_RootElement(doc_);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(taken(xml_getText(root)), text);
        root->Release();
    }
}

TEST_F(XmlDoc, PlainNamesFindElementsBelowADefaultNamespace)
{
    IXMLDOMElement *root = load("<Configs xmlns=\"http://www.velmorquist.com/cryva\"><Config>"
                                "<ScanRate>1000</ScanRate></Config></Configs>");
    ASSERT_NE(root, nullptr);
    IXMLDOMNode *config = xml_FindByName(root, "Config");
    ASSERT_NE(config, nullptr);
    IXMLDOMNode *rate = xml_FindByName(config, "ScanRate");
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(taken(xml_getText(rate)), "1000");
    // A name that is absent gives null with the error record still clear, so the calls after it go
    // on working.
    EXPECT_EQ(xml_FindByName(config, "Model"), nullptr);
    EXPECT_EQ(xml_GetError(), 0); /* not found is no failure */
    rate->Release();
    config->Release();
    root->Release();

    root = load("<Channels xmlns=\"http://www.velmorquist.com/cryva_ai\"><Channel id=\"1\"><Tag>T1</Tag></Channel>"
                "<Channel id=\"2\"><Tag>T2</Tag></Channel></Channels>");
    IXMLDOMNode *second = xml_FindByAttribute(root, "Channel", "id", "2");
    ASSERT_NE(second, nullptr);
    // The search starts at the node passed in: from the second Channel it must give T2, although
    // T1 comes earlier in the document.
    IXMLDOMNode *tag = xml_FindByName(second, "Tag");
    EXPECT_EQ(taken(xml_getText(tag)), "T2");
    tag->Release();
    second->Release();
    root->Release();
}

TEST_F(XmlDoc, AttributeValuesNeverBecomePartOfTheExpression)
{
    IXMLDOMElement *root = load("<r><Channel id=\"1\" name=\"first\"/><Channel id=\"2\" name=\"x or 1=1\"/>"
                                "<Channel id=\"3\" name=\"abc\"/></r>");
    ASSERT_NE(root, nullptr);
    // Put unquoted into an expression, "x or 1=1" would be true for the first Channel and give id
    // 1, and "9 or 1=1" would find a node where none has that id. The row with the bracket would
    // close the condition and add all elements to the result.
    const struct {
        const char *attribute, *value;
        const char *expected_id; /* null: none found */
    } cases[] = {
        {"id", "3", "3"},
        {"name", "abc", "3"},
        {"name", "x or 1=1", "2"}, /* the text itself, not an expression */
        {"id", "9 or 1=1", nullptr},
        {"id", "1]|//*[1", nullptr},
        {"name", "missing", nullptr},
    };
    for (const auto &c : cases) {
        IXMLDOMNode *found = xml_FindByAttribute(root, "Channel", c.attribute, c.value);
        EXPECT_EQ(xml_GetError(), 0) << c.value << ": " << xml_ErrorText();
        if (!c.expected_id) {
            EXPECT_EQ(found, nullptr) << c.value;
            // A node found against expectation is still released, so a failed row leaks nothing
            // into the next.
            if (found)
                found->Release();
            continue;
        }
        ASSERT_NE(found, nullptr) << c.value;
        // The attribute comes back as a node of its own, with a reference to release, and its
        // value is read like an element's text.
        IXMLDOMNode *id = xml_getAttribute(found, "id", 1);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(taken(xml_getText(id)), c.expected_id) << c.value;
        id->Release();
        found->Release();
    }

    /* No quoting can hold a quote: refused, and it sticks. */
    EXPECT_EQ(xml_FindByAttribute(root, "Channel", "name", "it's"), nullptr);
    // This check comes last because its error would stop the lookups of the table. The message
    // shows the expression with the quote in it, as it was refused.
    EXPECT_EQ(xml_GetError(), (int)E_INVALIDARG);
    EXPECT_EQ(message(), "xml_FindByAttribute('Channel[@name='it's']') failed 0x80070057");
    root->Release();
}

TEST_F(XmlDoc, IterateChanFillsPairsAndFreesThemWhenItFails)
{
    IXMLDOMElement *root = load("<Channel><Tag>T1</Tag><Enable>On</Enable><Units>K</Units></Channel>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(children_of(root, 3), (Children{{"Tag", "T1"}, {"Enable", "On"}, {"Units", "K"}}));
    // The limit of 2 leaves out Units without an error.
    EXPECT_EQ(children_of(root, 2), (Children{{"Tag", "T1"}, {"Enable", "On"}}));

    /* Whitespace between the children (an indented tree) is no element. */
    EXPECT_EQ(xml_Indent(doc_, root, 0), 3);
    XmlPair filled[3] = {};
    // After indenting, the first child is the whitespace before Tag and no longer an element.
    IXMLDOMNode *first = xml_FirstChild(root);
    ASSERT_NE(first, nullptr);
    /* A text has no attributes: not found, no failure. */
    EXPECT_EQ(xml_getAttribute(first, "id", 1), nullptr);
    EXPECT_EQ(xml_GetError(), 0);
    // The removal takes over the reference in first, so it is not released here.
    xml_RemoveChild(root, first); /* now the element Tag comes first, then a text */
    // Tag is read into the first pair, then the whitespace behind it fails the call. The texts
    // already stored must be freed and their pointers cleared, or a caller would free them again
    // or use them.
    EXPECT_EQ(xml_IterateChan(root, filled, 3), -1);
    EXPECT_EQ(xml_GetError(), -1);
    EXPECT_EQ(message(), "xml_IterateChan() failed 0xffffffff");
    for (const XmlPair &p : filled) {
        EXPECT_EQ(p.name, nullptr);
        EXPECT_EQ(p.text, nullptr);
    }
    root->Release();
}

TEST_F(XmlDoc, AnIndentedDocumentSavesByteForByte)
{
    doc_ = xml_CreateDocument();
    // Nodes are written in the order they are added, so the declaration must come before the
    // comment and the root.
    ASSERT_EQ(xml_CreateAndAddPINode(doc_, "xml", "version='1.0' encoding='UTF-8'"), 0);
    ASSERT_EQ(xml_CreateAndAddCommentNode(doc_, "Created Automatically by Quilvane Suite."), 0);
    IXMLDOMElement *root = xml_AddElement(doc_, "Configs", doc_);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(xml_CreateAndAddAttributeNode(doc_, "xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance", root),
              0);
    EXPECT_EQ(xml_CreateAndAddAttributeNode(doc_, "xmlns", "http://www.velmorquist.com/cryva", root), 0)
        << xml_ErrorText();
    IXMLDOMElement *config = xml_AddElement(doc_, "Config", root);
    IXMLDOMElement *rate = xml_AddElement(doc_, "ScanRate", config);
    EXPECT_EQ(xml_CreateAndAddTextNode(doc_, "1000", rate), 0);
    IXMLDOMElement *model = xml_AddElement(doc_, "Model", config);
    EXPECT_EQ(xml_CreateAndAddCDATANode(doc_, "340", model), 0);
    // The result counts the child elements of the node passed in: 1 for Config, although ScanRate
    // and Model below it are indented as well.
    EXPECT_EQ(xml_Indent(doc_, root, 0), 1);
    const std::string path = dir_ + "\\config.xml";
    ASSERT_EQ(xml_Save(doc_, path.c_str()), 0) << xml_ErrorText();

    // One tab stands for each level. Elements holding text or CDATA stay on one line, since
    // whitespace added inside them would change their value.
    EXPECT_EQ(test_file_text(path),
              "<?xml version='1.0' encoding='UTF-8'?>\n"
              "<!--Created Automatically by Quilvane Suite.-->\n"
              "<Configs xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns=\"http://www.velmorquist.com/cryva\">\n"
              "\t<Config>\n"
              "\t\t<ScanRate>1000</ScanRate>\n"
              "\t\t<Model><![CDATA[340]]></Model>\n"
              "\t</Config>\n"
              "</Configs>\n");
    model->Release();
    rate->Release();
    config->Release();
    root->Release();
}

TEST_F(XmlDoc, ReplaceElementTakesThePlaceOfItsNamesake)
{
    IXMLDOMElement *root = load("<r><a>old</a><b/></r>");
    ASSERT_NE(root, nullptr);
    // The new element starts empty in the old one's place, so "old" is gone before "new" is added.
    // For c there is no namesake, and it goes to the end.
    IXMLDOMElement *a = xml_ReplaceElement(doc_, "a", root);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(xml_CreateAndAddTextNode(doc_, "new", a), 0);
    IXMLDOMElement *c = xml_ReplaceElement(doc_, "c", root);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(children_of(root, 4), (Children{{"a", "new"}, {"b", ""}, {"c", ""}}));
    c->Release();
    a->Release();
    root->Release();
}

TEST_F(XmlDoc, LongPathsAreSavedAndLoadedWhole)
{
    /* Below a directory whose own name reaches past 127 characters, so a path cut
     * there would name a file in the scratch directory. */
    const std::string sub = dir_ + "\\" + std::string(140, 'd');
    make_dirs({sub});
    const std::string path = sub + "\\config.xml";
    ASSERT_GT(path.size(), 127u);
    IXMLDOMElement *root = fresh_root("Configs");
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(xml_Save(doc_, path.c_str()), 0) << xml_ErrorText();
    EXPECT_TRUE(file_is_there(path));
    EXPECT_FALSE(file_is_there(path.substr(0, 127)));
    root->Release();

    // Loading into a new document shows that the content comes from the file and not from the tree
    // just saved.
    doc_->Release();
    doc_ = xml_CreateDocument();
    EXPECT_EQ(xml_Load(doc_, path.c_str()), 0);
    root = xml_RootElement(doc_);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(taken(xml_getName(root)), "Configs");
    root->Release();
}

TEST_F(XmlDoc, SaveFailuresNameThePath)
{
    fresh_root()->Release();
    const std::string path = dir_ + "\\nowhere\\config.xml";
    // The directory was not created, so the save must fail. Its result is the error code itself,
    // not -1, and the message repeats it in hexadecimal.
    EXPECT_EQ(xml_Save(doc_, path.c_str()), (int)E_FAIL);
    EXPECT_EQ(message(), "Save XML File (" + path + ") failed, Error 0x80004005");
    EXPECT_EQ(xml_GetError(), (int)E_FAIL);
}

/* A save goes through a file beside its target: the target is replaced whole and
 * nothing else stays in the directory, after a failed save neither. */
TEST_F(XmlDoc, ASaveReplacesTheFileAndLeavesNothingBesideIt)
{
    const std::string path = dir_ + "\\config.xml";
    for (const char *name : {"first", "second"}) {
        fresh_root(name)->Release();
        ASSERT_EQ(xml_Save(doc_, path.c_str()), 0) << xml_ErrorText();
    }
    // The document was not indented, so the line end after the root element comes from the save.
    // Nothing of the first save is left.
    EXPECT_EQ(test_file_text(path), "<second/>\n");
    xml_ClearError();
    fresh_root("third")->Release();
    // The failing save goes to another directory, so the listing below also shows that it left no
    // file of its own here.
    EXPECT_EQ(xml_Save(doc_, (dir_ + "\\nowhere\\config.xml").c_str()), (int)E_FAIL);
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir_ + "\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do
        if (strcmp(found.cFileName, ".") != 0 && strcmp(found.cFileName, "..") != 0)
            names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    EXPECT_EQ(names, std::vector<std::string>{"config.xml"});
}

TEST_F(XmlDoc, RootElementOfAnEmptyDocument)
{
    doc_ = xml_CreateDocument();
    // An empty document gives null with the positive code 1, unlike the negative codes of failed
    // calls.
    EXPECT_EQ(xml_RootElement(doc_), nullptr);
    EXPECT_EQ(message(), "No Root element found");
    EXPECT_EQ(xml_GetError(), 1);
    EXPECT_EQ(xml_ReleaseNode(doc_, nullptr), 1);
}

} // namespace
