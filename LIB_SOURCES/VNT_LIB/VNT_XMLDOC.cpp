/* VNT_XMLDOC: the XML document layer over MSXML 6.0 (see the header for the
 * contract). Texts cross between the library's narrow form and the DOM's wide one
 * through the C runtime's multibyte conversion, sized by the converter itself; a
 * text that has no form on the other side is a failure that sticks (code -1), never
 * stored as something else.
 *
 * Wine's MSXML gives the same dummy parse error for a missing and for a malformed
 * file, so xml_Load asks the file system whether the file exists before it loads.
 * Wine also refuses setAttributeNode for "xmlns": namespace declarations go
 * through setAttribute.
 *
 * Module state: the two wide-string slots of BstrFromChar and BstrFromChar2, which
 * exist from the first document on. */
#include "VNT_XMLDOC.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

/* mingw-w64 has no header for MSXML 6.0's class. */
const CLSID CLSID_DOMDocument60_ = {0x88D96A05, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
const IID IID_IXMLDOMDocument_ = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

const HRESULT OBJECT_NOT_FOUND = (HRESULT)0x800C0006; /* the DOM's "file not found" */

struct XmlLayer {
    int documents;   /* a document has been created: the slots exist */
    BSTR slot[2];    /* the results of BstrFromChar and BstrFromChar2 */
};

XmlLayer g_layer;

const char *shown(const char *text)
{
    return text ? text : "";
}

bool stopped()
{
    return xml_GetError() < 0;
}

__attribute__((format(printf, 2, 3))) void record(int code, const char *format, ...)
{
    char message[XML_ERROR_PART_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    xml_SetError(code, message);
}

void conversion_failed(const char *text)
{
    record(-1, "BstrFromChar('%s') failed", shown(text));
}

/* A new BSTR of the whole text, or null when it has no wide form. */
BSTR wide_copy(const char *text)
{
    text = shown(text);
    size_t n = mbstowcs(NULL, text, 0);
    if (n == (size_t)-1 || n >= 0x7FFFFFFF)
        return NULL;
    BSTR wide = SysAllocStringLen(NULL, (UINT)n);
    if (wide && mbstowcs(wide, text, n + 1) != n) {
        SysFreeString(wide);
        wide = NULL;
    }
    return wide;
}

BSTR to_slot(int which, const char *text)
{
    if (!g_layer.documents)
        return NULL;
    BSTR wide = wide_copy(text);
    if (!wide)
        return NULL;
    SysFreeString(g_layer.slot[which]);
    g_layer.slot[which] = wide;
    return wide;
}

/* BstrFromChar's result, or null with the failure recorded. */
BSTR recorded_wide(const char *text)
{
    BSTR wide = to_slot(0, text);
    if (!wide)
        conversion_failed(text);
    return wide;
}

/* A heap copy of a DOM text, or null when it has no narrow form. */
char *narrow_copy(const wchar_t *wide)
{
    if (!wide)
        wide = L"";
    size_t n = wcstombs(NULL, wide, 0);
    if (n == (size_t)-1)
        return NULL;
    /* The sizing pass alone does not always notice a character without a narrow
     * form: the conversion itself must succeed too. */
    char *text = (char *)malloc(n + 1);
    if (text && wcstombs(text, wide, n + 1) != n) {
        free(text);
        text = NULL;
    }
    return text;
}

char *empty_text()
{
    char *text = (char *)malloc(1);
    if (text)
        text[0] = '\0';
    return text;
}

/* A plain element name matches by local name, whatever namespace the element is
 * in; anything else is the caller's own XPath expression. */
bool plain_name(const char *name)
{
    if (!name || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z') || name[0] == '_'))
        return false;
    for (const char *c = name; *c; c++)
        if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_' ||
              *c == '-' || *c == '.'))
            return false;
    return true;
}

std::string element_query(const char *name)
{
    if (plain_name(name))
        return std::string("*[local-name()='") + name + "']";
    return shown(name);
}

/* The first node the XPath query selects relative to node; null when there is
 * none (no failure) or the query fails (recorded as operation's, showing label). */
IXMLDOMNode *select_one(IXMLDOMNode *node, const std::string &query, const char *operation, const char *label)
{
    BSTR wide = BstrFromChar(query.c_str());
    if (!wide) {
        conversion_failed(label);
        return NULL;
    }
    IXMLDOMNode *found = NULL;
    HRESULT hr = node->selectSingleNode(wide, &found);
    if (FAILED(hr)) {
        record(hr, "%s('%s') failed 0x%x", operation, label, (unsigned)hr);
        return NULL;
    }
    return found;
}

/* -12, 7, 3.5: compared as numbers, as the channel ids are. */
bool plain_number(const char *text)
{
    const char *c = text;
    if (*c == '-')
        c++;
    if (*c < '0' || *c > '9')
        return false;
    while (*c >= '0' && *c <= '9')
        c++;
    if (*c == '.') {
        c++;
        if (*c < '0' || *c > '9')
            return false;
        while (*c >= '0' && *c <= '9')
            c++;
    }
    return *c == '\0';
}

enum Step { FIRST, LAST, NEXT, PREVIOUS };

/* The neighbouring node, or null (none, or the DOM refused: the HRESULT says). */
HRESULT step(IXMLDOMNode *node, Step which, IXMLDOMNode **out)
{
    *out = NULL;
    switch (which) {
    case FIRST: return node->get_firstChild(out);
    case LAST: return node->get_lastChild(out);
    case NEXT: return node->get_nextSibling(out);
    case PREVIOUS: return node->get_previousSibling(out);
    }
    return E_INVALIDARG;
}

IXMLDOMNode *recorded_step(IXMLDOMNode *node, Step which, const char *name)
{
    if (stopped() || !node)
        return NULL;
    IXMLDOMNode *out;
    HRESULT hr = step(node, which, &out);
    if (FAILED(hr)) {
        record(hr, "%s() failed 0x%x", name, (unsigned)hr);
        return NULL;
    }
    return out;
}

bool is_type(IXMLDOMNode *node, DOMNodeType wanted)
{
    DOMNodeType type;
    return SUCCEEDED(node->get_nodeType(&type)) && type == wanted;
}

/* parent.appendChild(child), the returned reference released. */
HRESULT append(IXMLDOMNode *parent, IXMLDOMNode *child)
{
    IXMLDOMNode *out = NULL;
    HRESULT hr = parent->appendChild(child, &out);
    if (out)
        out->Release();
    return hr;
}

/* A node made from text by the document's create call and appended to parent; a
 * text without a wide form or a refused node is recorded under the operation's
 * name, never stored as some other text. */
template <typename Node>
int add_new_node(IXMLDOMDocument *doc, HRESULT (STDMETHODCALLTYPE IXMLDOMDocument::*create)(BSTR, Node **),
                 IXMLDOMNode *parent, const char *text, const char *operation)
{
    if (stopped() || !doc || !parent)
        return -1;
    BSTR wide = recorded_wide(text);
    if (!wide)
        return -1;
    Node *node = NULL;
    HRESULT hr = (doc->*create)(wide, &node);
    if (SUCCEEDED(hr) && node) {
        hr = append(parent, node);
        node->Release();
    }
    if (FAILED(hr))
        record(hr, "%s('%s') failed 0x%x", operation, shown(text), (unsigned)hr);
    return (int)hr;
}

void free_pairs(XmlPair *pairs, int count)
{
    for (int i = 0; i < count; i++) {
        free(pairs[i].name);
        free(pairs[i].text);
        pairs[i].name = pairs[i].text = NULL;
    }
}

const char *save_failure(HRESULT hr)
{
    switch (hr) {
    case E_ACCESSDENIED: return "Access Denied";
    case E_OUTOFMEMORY: return "Out Of Memory";
    case E_INVALIDARG: return "Invalid filename";
    default: return "Error";
    }
}

/* The whole path as a string VARIANT (work holds it: the caller clears work), or
 * false with the failure recorded. */
bool path_variant(VARIANT *v, VARIANT *work, const char *path)
{
    VariantInit(v);
    VariantInit(work);
    VariantFromChar(v, path, work);
    if (V_VT(v) == VT_BSTR)
        return true;
    record(-1, "VariantFromChar('%s') failed", shown(path));
    return false;
}

bool file_is_absent(const wchar_t *path)
{
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
        return false;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

} // namespace

extern "C" {

/* ---- conversions ---- */

BSTR BstrFromChar(const char *text)
{
    return to_slot(0, text);
}

BSTR BstrFromChar2(const char *text)
{
    return to_slot(1, text);
}

VARIANT *VariantFromChar(VARIANT *out, const char *text, VARIANT *work)
{
    VariantClear(work);
    BSTR wide = wide_copy(text);
    if (wide) {
        V_VT(work) = VT_BSTR;
        V_BSTR(work) = wide;
    }
    *out = *work;
    return out;
}

/* ---- documents ---- */

IXMLDOMDocument *xml_CreateDocument(void)
{
    xml_ClearError();
    IXMLDOMDocument *doc = NULL;
    HRESULT hr = CoCreateInstance(CLSID_DOMDocument60_, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument_,
                                  (void **)&doc);
    if (FAILED(hr) || !doc) {
        record(hr, "CoCreateInstance of MSXML6 failed 0x%x", (unsigned)hr);
        return NULL;
    }
    if (FAILED(hr = doc->put_async(VARIANT_FALSE)) || FAILED(hr = doc->put_validateOnParse(VARIANT_FALSE)) ||
        FAILED(hr = doc->put_resolveExternals(VARIANT_FALSE))) {
        record(hr, "xml_CreateDocument() failed 0x%x", (unsigned)hr);
        doc->Release();
        return NULL;
    }
    for (BSTR &slot : g_layer.slot) {
        SysFreeString(slot);
        slot = NULL;
    }
    g_layer.documents = 1;
    return doc;
}

int xml_Load(IXMLDOMDocument *doc, const char *path)
{
    if (!doc)
        return -1;
    VARIANT v, work;
    if (!path_variant(&v, &work, path))
        return -1;
    if (file_is_absent(V_BSTR(&v))) {
        record(OBJECT_NOT_FOUND, "Xml Load Failed (%s), File Not Found", shown(path));
        VariantClear(&work);
        return 1;
    }
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = doc->load(v, &loaded);
    VariantClear(&work);
    if (hr != S_FALSE)
        return (int)hr;

    IXMLDOMParseError *parse_error = NULL;
    long code = 0;
    if (FAILED(doc->get_parseError(&parse_error)))
        parse_error = NULL;
    if (parse_error)
        parse_error->get_errorCode(&code);
    /* A document that did not load is an error whatever its parse error says. */
    const int error_code = code < 0 ? (int)code : -1;
    int result = -1;
    if (code == OBJECT_NOT_FOUND) {
        record(error_code, "Xml Load Failed (%s), File Not Found", shown(path));
        result = 1;
    } else {
        BSTR reason = NULL;
        char *text = NULL;
        if (parse_error && SUCCEEDED(parse_error->get_reason(&reason)) && reason)
            text = narrow_copy(reason);
        if (text)
            record(error_code, "Xml Load Failed (%s) %s 0x%8x", shown(path), text, (unsigned)code);
        else
            record(error_code, "Xml Load Failed (%s)", shown(path));
        free(text);
        SysFreeString(reason);
    }
    if (parse_error)
        parse_error->Release();
    return result;
}

int xml_Save(IXMLDOMDocument *doc, const char *path)
{
    if (stopped() || !doc)
        return -1;
    /* The DOM writes the file piece by piece: written in place, a save that fails
     * or a saver that is killed midway would leave a torn file that every later
     * read and merge of it refuses. The document goes to a file of this process
     * beside the old one, which it replaces only once it was written whole. */
    const std::string temp = std::string(shown(path)) + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    VARIANT v, work, tv, twork;
    if (!path_variant(&v, &work, path))
        return -1;
    if (!path_variant(&tv, &twork, temp.c_str())) {
        VariantClear(&work);
        return -1;
    }
    HRESULT hr = doc->save(tv);
    if (hr == S_OK && !MoveFileExW(V_BSTR(&tv), V_BSTR(&v), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD error = GetLastError();
        hr = error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    if (hr != S_OK)
        DeleteFileW(V_BSTR(&tv)); /* what a failed write left of it, if anything */
    VariantClear(&twork);
    VariantClear(&work);
    if (hr == S_OK)
        return 0;
    record(hr, "Save XML File (%s) failed, %s 0x%x", shown(path), save_failure(hr), (unsigned)hr);
    return (int)hr;
}

IXMLDOMElement *xml_RootElement(IXMLDOMDocument *doc)
{
    if (stopped() || !doc)
        return NULL;
    IXMLDOMElement *root = NULL;
    HRESULT hr = doc->get_documentElement(&root);
    if (hr != S_OK || !root) {
        if (root)
            root->Release();
        record(hr == S_OK ? 1 : (int)hr, "No Root element found");
        return NULL;
    }
    return root;
}

/* ---- navigation and reading ---- */

IXMLDOMNode *xml_FindByName(IXMLDOMNode *node, const char *name)
{
    if (stopped() || !node)
        return NULL;
    return select_one(node, element_query(name), "xml_FindByName", shown(name));
}

IXMLDOMNode *xml_FindByAttribute(IXMLDOMNode *node, const char *element, const char *attribute,
                                 const char *value)
{
    if (stopped() || !node)
        return NULL;
    value = shown(value);
    /* The value is data, never part of the expression: quoted unless a number, and
     * refused when no quoting can hold it. */
    const bool number = plain_number(value);
    const std::string literal = number ? value : std::string("'") + value + "'";
    const std::string shown_query = std::string(shown(element)) + "[@" + shown(attribute) + "=" + literal + "]";
    if (strchr(value, '\'') || strchr(value, '"')) {
        record(E_INVALIDARG, "xml_FindByAttribute('%s') failed 0x%x", shown_query.c_str(), (unsigned)E_INVALIDARG);
        return NULL;
    }
    const std::string query = element_query(element) + "[@" + shown(attribute) + "=" + literal + "]";
    return select_one(node, query, "xml_FindByAttribute", shown_query.c_str());
}

IXMLDOMNode *xml_FirstChild(IXMLDOMNode *node)
{
    return recorded_step(node, FIRST, "xml_FirstChild");
}

IXMLDOMNode *xml_LastChild(IXMLDOMNode *node)
{
    return recorded_step(node, LAST, "xml_LastChild");
}

IXMLDOMNode *xml_NextSibling(IXMLDOMNode *node)
{
    return recorded_step(node, NEXT, "xml_NextSibling");
}

IXMLDOMNode *xml_PreviousSibling(IXMLDOMNode *node)
{
    return recorded_step(node, PREVIOUS, "xml_PreviousSibling");
}

char *xml_getName(IXMLDOMNode *node)
{
    if (stopped() || !node)
        return NULL;
    BSTR name = NULL;
    HRESULT hr = node->get_nodeName(&name);
    if (FAILED(hr)) {
        record(hr, "xml_getName() failed 0x%x", (unsigned)hr);
        return NULL;
    }
    char *text = narrow_copy(name);
    SysFreeString(name);
    if (!text)
        record(-1, "xml_getName() failed 0x%x", (unsigned)-1);
    return text;
}

char *xml_getText(IXMLDOMNode *node)
{
    if (stopped() || !node)
        return NULL;
    /* Only the first text child counts: elements, CDATA sections and comments
     * before it are passed over, and a sibling that cannot be reached ends the walk
     * as if there were no text. */
    IXMLDOMNode *child;
    step(node, FIRST, &child);
    while (child && !is_type(child, NODE_TEXT)) {
        IXMLDOMNode *next;
        step(child, NEXT, &next);
        child->Release();
        child = next;
    }
    char *text = NULL;
    if (child) {
        VARIANT value;
        VariantInit(&value);
        HRESULT hr = child->get_nodeValue(&value);
        if (FAILED(hr))
            record(hr, "xml_getText() failed 0x%x", (unsigned)hr);
        else if (V_VT(&value) == VT_BSTR && !(text = narrow_copy(V_BSTR(&value))))
            record(-1, "xml_getText() failed 0x%x", (unsigned)-1);
        VariantClear(&value);
        child->Release();
    }
    return text ? text : empty_text();
}

IXMLDOMNode *xml_getAttribute(IXMLDOMNode *element, const char *name, int flag)
{
    if (stopped() || !element || !flag)
        return NULL;
    IXMLDOMNamedNodeMap *attributes = NULL;
    HRESULT hr = element->get_attributes(&attributes);
    if (FAILED(hr)) {
        record(hr, "xml_getAttribute('%s') failed 0x%x", shown(name), (unsigned)hr);
        return NULL;
    }
    if (!attributes)
        return NULL; /* a node that has no attributes at all */
    IXMLDOMNode *found = NULL;
    BSTR wide = recorded_wide(name);
    if (wide && FAILED(hr = attributes->getNamedItem(wide, &found)))
        record(hr, "xml_getAttribute('%s') failed 0x%x", shown(name), (unsigned)hr);
    attributes->Release();
    return found;
}

int xml_IterateChan(IXMLDOMNode *node, XmlPair *pairs, int max)
{
    if (stopped() || !node || !pairs)
        return 0;
    int count = 0;
    IXMLDOMNode *child;
    step(node, FIRST, &child);
    while (child && count < max) {
        char *name = NULL, *text = NULL;
        if (is_type(child, NODE_ELEMENT) && (name = xml_getName(child)) != NULL)
            text = xml_getText(child);
        if (!text || stopped()) {
            free(name);
            free(text);
            child->Release();
            free_pairs(pairs, count);
            record(-1, "xml_IterateChan() failed 0x%x", (unsigned)-1);
            return -1;
        }
        pairs[count].name = name;
        pairs[count].text = text;
        count++;
        IXMLDOMNode *next;
        step(child, NEXT, &next);
        child->Release();
        child = next;
    }
    if (child)
        child->Release();
    return count;
}

/* ---- building and changing ---- */

IXMLDOMElement *xml_CreateElement(IXMLDOMDocument *doc, const char *name)
{
    if (stopped() || !doc)
        return NULL;
    BSTR wide = recorded_wide(name);
    if (!wide)
        return NULL;
    IXMLDOMElement *element = NULL;
    HRESULT hr = doc->createElement(wide, &element);
    if (FAILED(hr)) {
        record(hr, "xml_CreateElement('%s') failed 0x%x", shown(name), (unsigned)hr);
        return NULL;
    }
    return element;
}

IXMLDOMElement *xml_AddElement(IXMLDOMDocument *doc, const char *name, IXMLDOMNode *parent)
{
    IXMLDOMElement *element = xml_CreateElement(doc, name);
    if (element && xml_AppendChildToParent(element, parent) != S_OK) {
        element->Release();
        element = NULL;
    }
    return element;
}

IXMLDOMElement *xml_ReplaceElement(IXMLDOMDocument *doc, const char *name, IXMLDOMNode *parent)
{
    if (stopped() || !parent)
        return NULL;
    IXMLDOMElement *element = xml_CreateElement(doc, name);
    if (!element)
        return NULL;
    IXMLDOMNode *old = xml_FindByName(parent, name);
    HRESULT hr = S_OK;
    if (old) {
        IXMLDOMNode *out = NULL;
        hr = parent->replaceChild(element, old, &out);
        if (out)
            out->Release();
        old->Release();
        if (FAILED(hr))
            record(hr, "xml_ReplaceElement('%s') failed 0x%x", shown(name), (unsigned)hr);
    } else if (!stopped()) {
        hr = xml_AppendChildToParent(element, parent);
    }
    if (stopped() || hr != S_OK) {
        element->Release();
        return NULL;
    }
    return element;
}

int xml_AppendChildToParent(IXMLDOMNode *child, IXMLDOMNode *parent)
{
    if (stopped() || !child || !parent)
        return -1;
    HRESULT hr = append(parent, child);
    if (FAILED(hr))
        record(hr, "xml_AppendChildToParent() failed 0x%x", (unsigned)hr);
    return (int)hr;
}

int xml_InsertBefore(IXMLDOMNode *node, IXMLDOMNode *reference)
{
    if (stopped() || !node || !reference)
        return -1;
    IXMLDOMNode *parent = NULL;
    HRESULT hr = reference->get_parentNode(&parent);
    if (hr != S_OK || !parent) {
        record(FAILED(hr) ? (int)hr : E_FAIL, "xml_InsertBefore() failed 0x%x", (unsigned)(FAILED(hr) ? hr : E_FAIL));
        return 0;
    }
    VARIANT before;
    VariantInit(&before);
    V_VT(&before) = VT_DISPATCH;
    V_DISPATCH(&before) = reference; /* borrowed: the VARIANT is never cleared */
    IXMLDOMNode *out = NULL;
    hr = parent->insertBefore(node, before, &out);
    if (out)
        out->Release();
    parent->Release();
    if (FAILED(hr))
        record(hr, "xml_InsertBefore() failed 0x%x", (unsigned)hr);
    return 0;
}

int xml_InsertTextBefore(IXMLDOMDocument *doc, const char *text, IXMLDOMNode *reference)
{
    if (stopped() || !doc || !reference)
        return -1;
    BSTR wide = recorded_wide(text);
    if (!wide)
        return -1;
    IXMLDOMText *node = NULL;
    HRESULT hr = doc->createTextNode(wide, &node);
    if (FAILED(hr)) {
        record(hr, "xml_InsertBefore('%s') failed 0x%x", shown(text), (unsigned)hr);
        return (int)hr;
    }
    xml_InsertBefore(node, reference);
    node->Release();
    return stopped() ? xml_GetError() : 0;
}

int xml_CreateAndAddTextNode(IXMLDOMDocument *doc, const char *text, IXMLDOMNode *parent)
{
    return add_new_node(doc, &IXMLDOMDocument::createTextNode, parent, text, "xml_CreateAndAddTextNode");
}

int xml_CreateAndAddCDATANode(IXMLDOMDocument *doc, const char *text, IXMLDOMNode *parent)
{
    return add_new_node(doc, &IXMLDOMDocument::createCDATASection, parent, text, "xml_CreateAndAddCDATANode");
}

int xml_CreateAndAddCommentNode(IXMLDOMDocument *doc, const char *text)
{
    return add_new_node(doc, &IXMLDOMDocument::createComment, doc, text, "xml_CreateAndAddCommentNode");
}

int xml_CreateAndAddPINode(IXMLDOMDocument *doc, const char *target, const char *data)
{
    if (stopped() || !doc)
        return -1;
    BSTR wide_target = BstrFromChar(target), wide_data = BstrFromChar2(data);
    if (!wide_target || !wide_data) {
        record(-1, "BstrFromChar('%s') or BstrFromChar('5s') failed", shown(target));
        return -1;
    }
    IXMLDOMProcessingInstruction *node = NULL;
    HRESULT hr = doc->createProcessingInstruction(wide_target, wide_data, &node);
    if (SUCCEEDED(hr)) {
        hr = append(doc, node);
        node->Release();
    }
    if (FAILED(hr))
        record(hr, "xml_CreateAndAddPINode('%s','%s') failed 0x%x", shown(target), shown(data), (unsigned)hr);
    return (int)hr;
}

int xml_CreateAndAddAttributeNode(IXMLDOMDocument *doc, const char *name, const char *value,
                                  IXMLDOMElement *element)
{
    if (stopped() || !doc || !element)
        return -1;
    VARIANT v, work;
    VariantInit(&v);
    VariantInit(&work);
    BSTR wide = BstrFromChar(name);
    VariantFromChar(&v, value, &work);
    if (!wide || V_VT(&v) != VT_BSTR) {
        record(-1, "BstrFromChar('%s') or VariantFromChar('%s') failed", shown(name), shown(value));
        VariantClear(&work);
        return -1;
    }
    HRESULT hr;
    if (strcmp(shown(name), "xmlns") == 0 || strncmp(shown(name), "xmlns:", 6) == 0) {
        hr = element->setAttribute(wide, v);
    } else {
        IXMLDOMAttribute *attribute = NULL;
        hr = doc->createAttribute(wide, &attribute);
        if (SUCCEEDED(hr))
            hr = attribute->put_value(v);
        if (SUCCEEDED(hr)) {
            IXMLDOMAttribute *old = NULL;
            hr = element->setAttributeNode(attribute, &old);
            if (old)
                old->Release();
        }
        if (attribute)
            attribute->Release();
    }
    VariantClear(&work);
    if (FAILED(hr))
        record(hr, "xml_CreateAndAddAttributeNode('%s','%s') failed 0x%x", shown(name), shown(value),
               (unsigned)hr);
    return (int)hr;
}

int xml_RemoveChild(IXMLDOMNode *parent, IXMLDOMNode *child)
{
    if (!child)
        return -1;
    /* The caller hands its reference over, also when the guard stops the removal. */
    HRESULT hr = -1;
    if (!stopped() && parent) {
        IXMLDOMNode *out = NULL;
        hr = parent->removeChild(child, &out);
        if (out)
            out->Release();
        if (FAILED(hr))
            record(hr, "xml_RemoveChild() failed 0x%x", (unsigned)hr);
    }
    child->Release();
    return (int)hr;
}

int xml_ReleaseNode(IXMLDOMDocument *doc, IXMLDOMNode *node)
{
    if (!doc || !node)
        return 1;
    node->Release();
    return 0;
}

int xml_Indent(IXMLDOMDocument *doc, IXMLDOMNode *node, int depth)
{
    if (stopped() || !doc || !node)
        return 0;
    const std::string indentation = "\n" + std::string(depth > 0 ? (size_t)depth : 0, '\t');
    if (depth != 0)
        xml_InsertTextBefore(doc, indentation.c_str(), node);
    int count = 0;
    IXMLDOMNode *child;
    step(node, FIRST, &child);
    while (child) {
        if (is_type(child, NODE_ELEMENT)) {
            xml_Indent(doc, child, depth + 1);
            count++;
        }
        IXMLDOMNode *next;
        step(child, NEXT, &next);
        child->Release();
        child = next;
    }
    if (count > 0)
        xml_CreateAndAddTextNode(doc, indentation.c_str(), node);
    return count;
}

} // extern "C"
