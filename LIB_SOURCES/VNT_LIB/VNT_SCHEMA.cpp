/* VNT_SCHEMA: writes the XML Schema files of "config.xml" and of the channel XML
 * files from the typed-structure types; see VNT_SCHEMA.h. Called by the device and
 * channel savers after they wrote the XML form.
 *
 * A schema describes every leaf of a type as an element of its own whose simple
 * type follows the leaf type's family, so a file that a saver wrote from the same
 * types validates against it, and a text no reader would take does not.
 *
 * The documents are built through the XML layer (VNT_XMLDOC), whose first failure
 * sticks: the writers run their whole sequence of calls and look at the error state
 * once at the end, as the savers do. */
#include "VNT_SCHEMA.h"

#include "VNT_CHANTYPES.h"
#include "VNT_CONFIG.h"
#include "VNT_EVENTLOG.h"
#include "VNT_EXTLIB.h"
#include "VNT_SECDIR.h"
#include "VNT_UTIL.h"
#include "VNT_XML.h"
#include "VNT_XMLDOC.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

/* The extension library's type entries the writers ask (cdecl, plain C names). */
typedef const struct structs_type *(__cdecl *ConfigTypeFn)(const void *cfg, int size);
typedef const struct structs_type *(__cdecl *ConfigExtraTypeFn)(const void *cfg, int size, const void *extra,
                                                               int extraSize);
typedef const struct structs_type *(__cdecl *ChannelTypeFn)(int kind, int channel, const ChannelConfig *record);

const char LEAF_MEMORY[] = "TEMPORARY";
const int KIND_COUNT = 7;           /* ai .. dc */
const size_t NAME_TEXT_SIZE = 128;  /* element names, group names and references */
const size_t PATH_TEXT_SIZE = MAX_PATH + 32;

/* ---- texts ---- */

bool kind_is_valid(int kind)
{
    return kind >= 0 && kind < KIND_COUNT;
}

/* The last path component of dir (dir itself without a separator). */
const char *last_component(const char *dir)
{
    const char *slash = strrchr(dir, '\\');
    return slash ? slash + 1 : dir;
}

/* ---- the simple type of one leaf ---- */

IXMLDOMElement *add_child(IXMLDOMDocument *doc, const char *name, IXMLDOMNode *parent)
{
    return xml_AddElement(doc, name, parent);
}

/* parent gets a child element with one attribute; the caller releases the child. */
IXMLDOMElement *add_child_with(IXMLDOMDocument *doc, const char *name, IXMLDOMNode *parent, const char *attribute,
                               const char *value)
{
    IXMLDOMElement *child = add_child(doc, name, parent);
    xml_CreateAndAddAttributeNode(doc, attribute, value, child);
    return child;
}

void release(IXMLDOMDocument *doc, IXMLDOMNode *node)
{
    xml_ReleaseNode(doc, node);
}

/* An "xs:restriction" under simple, with "base" when base is not null; the caller
 * releases it. */
IXMLDOMElement *add_restriction(IXMLDOMDocument *doc, IXMLDOMNode *simple, const char *base)
{
    return base ? add_child_with(doc, "xs:restriction", simple, "base", base)
                : add_child(doc, "xs:restriction", simple);
}

/* A restriction of xs:string to one "xs:enumeration" per word of an id list. */
void write_enumeration(IXMLDOMDocument *doc, IXMLDOMNode *simple, const struct structs_id *ids)
{
    IXMLDOMElement *restriction = add_restriction(doc, simple, "xs:string");
    for (const struct structs_id *id = ids; id && id->id; id++)
        release(doc, add_child_with(doc, "xs:enumeration", restriction, "value", id->id));
    release(doc, restriction);
}

void write_max_length(IXMLDOMDocument *doc, IXMLDOMNode *simple, size_t length)
{
    char value[24];
    snprintf(value, sizeof value, "%u", (unsigned)length);
    IXMLDOMElement *restriction = add_restriction(doc, simple, "xs:string");
    release(doc, add_child_with(doc, "xs:maxLength", restriction, "value", value));
    release(doc, restriction);
}

/* The built-in type of an integer size class (0..3 the C types, 4..7 the sized
 * ones, in the same widths); null above 7. */
const char *integer_base(uint32_t size_class, bool is_unsigned)
{
    static const char *const signed_bases[] = {"xs:byte", "xs:short", "xs:int", "xs:long"};
    static const char *const unsigned_bases[] = {"xs:unsignedByte", "xs:unsignedShort", "xs:unsignedInt",
                                                 "xs:unsignedLong"};
    if (size_class > 7)
        return NULL;
    return (is_unsigned ? unsigned_bases : signed_bases)[size_class & 3];
}

void write_simple_type(IXMLDOMDocument *doc, IXMLDOMNode *simple, const struct structs_type *leaf)
{
    static const struct structs_id off_on[] = {{"Off", 0, 0}, {"On", 1, 0}, {NULL, 0, 0}};
    const char *family = leaf->name ? leaf->name : "";
    if (_stricmp(family, "id") == 0) {
        write_enumeration(doc, simple, (const struct structs_id *)leaf->args[0].v);
    } else if (_stricmp(family, "bitfield") == 0) {
        write_enumeration(doc, simple, (const struct structs_id *)leaf->args[2].v);
    } else if (_stricmp(family, "boolean") == 0) {
        write_enumeration(doc, simple, off_on);
    } else if (_stricmp(family, "chanconfignstring") == 0) {
        /* a split text has type size 0 (the core must never clear the pieces'
         * neighbours) and keeps its maximum length as a parameter */
        write_max_length(doc, simple, leaf->args[1].u);
    } else if (_stricmp(family, "fixedstring") == 0 || _stricmp(family, "linktagnstring") == 0) {
        write_max_length(doc, simple, leaf->size);
    } else if (_stricmp(family, "fixeddata") == 0) {
        write_max_length(doc, simple, leaf->size * 2); /* two hexadecimal digits a byte */
    } else if (_stricmp(family, "time") == 0) {
        write_max_length(doc, simple, 19);
    } else if (_stricmp(family, "stime") == 0) {
        write_max_length(doc, simple, 9);
    } else if (_stricmp(family, "int") == 0 || _stricmp(family, "uint") == 0) {
        const bool is_unsigned = _stricmp(family, "uint") == 0;
        release(doc, add_restriction(doc, simple, integer_base(leaf->args[0].u, is_unsigned)));
    } else if (_stricmp(family, "float") == 0) {
        const uint32_t width = leaf->args[0].u;
        release(doc, add_restriction(doc, simple, width == 0 ? "xs:float" : width == 1 ? "xs:double" : NULL));
    } else if (_stricmp(family, "var") == 0) {
        release(doc, add_restriction(doc, simple, "xs:string"));
    }
    /* any other family: the simple type stays empty */
}

/* ---- documents ---- */

/* The platform XML component on this thread: 1 started here (stop it at the end),
 * 0 started before in another mode (leave it), -1 it cannot be started (hr kept). */
int com_start(HRESULT *hr)
{
    *hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
    if (SUCCEEDED(*hr))
        return 1;
    return *hr == RPC_E_CHANGED_MODE ? 0 : -1;
}

/* A schema document: declaration, comment and the root "xs:schema" with its
 * namespaces (the target namespace under the prefix name ns_name). The caller
 * releases the root. Local elements are qualified, because the files put every
 * element into the target namespace (their default namespace). */
IXMLDOMElement *new_schema(IXMLDOMDocument *doc, const char *ns_name, const char *ns_uri)
{
    char attribute[NAME_TEXT_SIZE];
    snprintf(attribute, sizeof attribute, "xmlns:%s", ns_name);
    xml_CreateAndAddPINode(doc, "xml", "version='1.0' encoding='UTF-8' standalone='yes'");
    xml_CreateAndAddCommentNode(doc, XSD_COMMENT);
    IXMLDOMElement *root = add_child(doc, "xs:schema", doc);
    xml_CreateAndAddAttributeNode(doc, "xmlns:xs", XSD_NS_SCHEMA, root);
    xml_CreateAndAddAttributeNode(doc, "xmlns:xsi", XSD_NS_INSTANCE, root);
    xml_CreateAndAddAttributeNode(doc, attribute, ns_uri, root);
    xml_CreateAndAddAttributeNode(doc, "targetNamespace", ns_uri, root);
    xml_CreateAndAddAttributeNode(doc, "elementFormDefault", "qualified", root);
    return root;
}

/* "xs:element" name under parent with an "xs:complexType" holding an "xs:sequence"
 * (with the occurrence bounds when min_occurs is not null). The caller releases
 * the element and the sequence; *complex gets the complex type when asked for. */
IXMLDOMElement *add_complex_element(IXMLDOMDocument *doc, IXMLDOMNode *parent, const char *name,
                                    const char *min_occurs, const char *max_occurs, IXMLDOMElement **complex,
                                    IXMLDOMElement **sequence)
{
    IXMLDOMElement *element = add_child_with(doc, "xs:element", parent, "name", name);
    IXMLDOMElement *type = add_child(doc, "xs:complexType", element);
    *sequence = add_child(doc, "xs:sequence", type);
    if (min_occurs) {
        xml_CreateAndAddAttributeNode(doc, "minOccurs", min_occurs, *sequence);
        xml_CreateAndAddAttributeNode(doc, "maxOccurs", max_occurs, *sequence);
    }
    if (complex)
        *complex = type;
    else
        release(doc, type);
    return element;
}

/* Indents and saves the schema as SCHEMA\file beside dir; a dir without a
 * separator ends with "Invalid Pathname". */
void save_schema(IXMLDOMDocument *doc, IXMLDOMElement *root, const char *dir, const char *file)
{
    xml_Indent(doc, root, 0);
    const char *slash = strrchr(dir, '\\');
    if (!slash) {
        xml_SetError(-1, "Invalid Pathname");
        return;
    }
    char folder[PATH_TEXT_SIZE], path[PATH_TEXT_SIZE];
    if (text_format_bounded(folder, sizeof folder, "%.*s\\%s", (int)(slash - dir), dir, XSD_SCHEMA_DIR) == -1 ||
        text_format_bounded(path, sizeof path, "%s\\%s", folder, file) == -1) {
        xml_SetError(-1, "Invalid Pathname");
        return;
    }
    CreateDirectoryA(folder, NULL); /* mostly there already; a real failure fails the save */
    xml_Save(doc, path);
}

/* One writer's run, from its start to its report. */
struct SchemaRun {
    char prefix[MAX_PATH];           /* of the directory, uncut */
    char file[NAME_TEXT_SIZE];       /* the schema's name in SCHEMA */
    int com = -1;                    /* com_start's answer */
    HMODULE library = NULL;          /* the directory's extension library */
    IXMLDOMDocument *doc = NULL;
    IXMLDOMElement *root = NULL;     /* "xs:schema" */
};

const int CONFIG_SCHEMA = -1; /* the kind argument of run_open for config.xml's schema */

/* Starts a run for the configuration schema (kind CONFIG_SCHEMA) or the channel
 * schema of kind: error context, prefix, COM, library, and the new document with
 * its root. 0, or -1 with the failure recorded; run_close ends the run either way.
 * COM that cannot start is a failure like any other, so a saver never takes a
 * schema that was not written for one that was. */
int run_open(SchemaRun *run, const char *dir, int kind)
{
    xml_ClearError(); /* a writer reports only its own failures */
    xml_SetErrorSource(dir ? last_component(dir) : "");
    xml_SetErrorArea(XSD_ERROR_AREA);
    if (xsd_dir_prefix(dir, run->prefix, sizeof run->prefix) == -1) {
        xml_SetError(-1, "Invalid Pathname");
        return -1;
    }
    if (kind != CONFIG_SCHEMA && !kind_is_valid(kind)) {
        xml_SetError(-1, "Invalid channel kind");
        return -1;
    }
    HRESULT hr;
    run->com = com_start(&hr);
    if (run->com < 0) {
        char text[64];
        snprintf(text, sizeof text, "CoInitializeEx failed 0x%08x", (unsigned)hr);
        xml_SetError(-1, text);
        return -1;
    }
    run->library = ext_load_library(dir);

    char uri[NAME_TEXT_SIZE], ns_name[NAME_TEXT_SIZE];
    if (kind == CONFIG_SCHEMA) {
        xsd_config_namespace(run->prefix, uri, sizeof uri);
        snprintf(ns_name, sizeof ns_name, "%.5s", run->prefix);
    } else {
        xsd_channel_namespace(run->prefix, kind, uri, sizeof uri);
        snprintf(ns_name, sizeof ns_name, "%.5s_%s", run->prefix, channel_kind_name(kind));
    }
    snprintf(run->file, sizeof run->file, "%s.xsd", ns_name);
    run->doc = xml_CreateDocument();
    run->root = new_schema(run->doc, ns_name, uri);
    return xml_GetError() < 0 ? -1 : 0;
}

/* Saves what the run built (unless it failed), releases everything it holds and
 * reports: 0, or -1 with errno and the last error 1465. */
int run_close(SchemaRun *run, const char *dir)
{
    if (run->root) {
        save_schema(run->doc, run->root, dir, run->file);
        release(run->doc, run->root);
    }
    if (run->doc)
        run->doc->Release();
    if (run->com > 0)
        CoUninitialize();
    if (run->library)
        FreeLibrary(run->library);
    if (xml_GetError() >= 0)
        return 0;
    event_report(".", 1, xml_ErrorText());
    errno = XML_CONFIG_ERROR;
    SetLastError(XML_CONFIG_ERROR);
    return -1;
}

} // namespace

extern "C" {

/* ---- names ---- */

int xsd_dir_prefix(const char *dir, char *out, size_t size)
{
    if (!dir || !out || size == 0) {
        errno = EINVAL;
        return -1;
    }
    const char *name = last_component(dir);
    const char *cut = strrchr(name, '_');
    const int length = (int)(cut ? (size_t)(cut - name) : strlen(name));
    return text_format_bounded(out, size, "%.*s", length, name);
}

int xsd_config_namespace(const char *prefix, char *out, size_t size)
{
    if (!prefix) {
        errno = EINVAL;
        return -1;
    }
    return text_format_bounded(out, size, "%s/%.5s", XSD_NAMESPACE_HOST, prefix);
}

int xsd_channel_namespace(const char *prefix, int kind, char *out, size_t size)
{
    if (!prefix || !kind_is_valid(kind)) {
        errno = EINVAL;
        return -1;
    }
    return text_format_bounded(out, size, "%s/%.5s_%s", XSD_NAMESPACE_HOST, prefix, channel_kind_name(kind));
}

int xsd_config_schema_location(const char *prefix, char *out, size_t size)
{
    char uri[NAME_TEXT_SIZE];
    if (xsd_config_namespace(prefix, uri, sizeof uri) == -1)
        return -1;
    return text_format_bounded(out, size, "%s ../%s/%.5s.xsd", uri, XSD_SCHEMA_DIR, prefix);
}

int xsd_channel_schema_location(const char *prefix, int kind, char *out, size_t size)
{
    char uri[NAME_TEXT_SIZE];
    if (xsd_channel_namespace(prefix, kind, uri, sizeof uri) == -1)
        return -1;
    return text_format_bounded(out, size, "%s ../%s/%.5s_%s.xsd", uri, XSD_SCHEMA_DIR, prefix, channel_kind_name(kind));
}

/* ---- leaves ---- */

int xsd_write_leaves(IXMLDOMDocument *doc, IXMLDOMNode *parent, const struct structs_type *type, int first,
                     int max)
{
    if (xml_GetError() < 0 || !doc || !parent)
        return -1;
    if (!type)
        return xml_GetError();
    /* The leaves are listed over a zeroed value rather than none: a fixed layout
     * gives the same names either way, and an empty variable array simply has no
     * leaves instead of being followed through a null pointer. */
    void *value = calloc(1, type->size > 0 ? type->size : 1);
    char **names = NULL;
    int count = value ? structs_traverse(type, value, &names, LEAF_MEMORY) : -1;
    if (count < 0) {
        char text[80];
        snprintf(text, sizeof text, "Leaf list of type failed (errno %d)", value ? errno : ENOMEM);
        xml_SetError(-1, text);
        free(value);
        return xml_GetError();
    }
    const int listed = count;
    if (max > 0 && count > max)
        count = max;
    for (int i = first < 0 ? 0 : first; i < count; i++) {
        void *at = value;
        const struct structs_type *leaf = structs_find(type, names[i], &at, 0);
        if (!leaf) {
            xml_SetError(-1, "Leaf type not found");
        } else {
            IXMLDOMElement *element = add_child_with(doc, "xs:element", parent, "name", names[i]);
            IXMLDOMElement *simple = add_child(doc, "xs:simpleType", element);
            write_simple_type(doc, simple, leaf);
            release(doc, simple);
            release(doc, element);
        }
        if (xml_GetError() < 0) {
            char text[XML_ERROR_PART_SIZE];
            snprintf(text, sizeof text, "<%s> %s", names[i], xml_ErrorMessage());
            xml_SetError(xml_GetError(), text);
            break;
        }
    }
    for (int i = 0; i < listed; i++) /* also the leaves beyond the maximum */
        typed_mem_free(LEAF_MEMORY, names[i]);
    typed_mem_free(LEAF_MEMORY, names);
    free(value);
    return xml_GetError();
}

/* ---- the configuration schema ---- */

int xsd_write_config_schema(const char *user, const char *dir, const void *cfg, int cfgSize, const void *extra,
                            int extraSize)
{
    (void)user;
    if (cfg_write_xml_mode(dir) == CFG_WRITE_BINARY)
        return 0;
    SchemaRun run;
    if (run_open(&run, dir, CONFIG_SCHEMA) == 0) {
        ConfigTypeFn config_type = (ConfigTypeFn)(void *)ext_entry(run.library, EX_GET_CONFIG_TYPE);
        ConfigExtraTypeFn extra_type = (ConfigExtraTypeFn)(void *)ext_entry(run.library, EX_GET_CONFIG_EXTRA_TYPE);
        IXMLDOMDocument *doc = run.doc;
        IXMLDOMElement *configs_seq, *config_seq;
        IXMLDOMElement *configs = add_complex_element(doc, run.root, "Configs", "1", "2", NULL, &configs_seq);
        IXMLDOMElement *config = add_complex_element(doc, configs_seq, "Config", NULL, NULL, NULL, &config_seq);
        xsd_write_leaves(doc, config_seq, &cfg_common_settings_type, 0, 0);
        if (cfg && config_type)
            xsd_write_leaves(doc, config_seq, config_type(cfg, cfgSize), 0, 0);
        if (extra && extra_type)
            xsd_write_leaves(doc, config_seq, extra_type(cfg, cfgSize, extra, extraSize), 0, 0);
        release(doc, config_seq);
        release(doc, config);
        release(doc, configs_seq);
        release(doc, configs);
    }
    return run_close(&run, dir);
}

/* ---- the channel schema ---- */

int xsd_write_channel_schema(const char *user, const char *dir, int kind, const ChannelConfig *records, int first,
                             int count)
{
    (void)user;
    (void)records;
    (void)first;
    if (cfg_write_xml_mode(dir) == CFG_WRITE_BINARY)
        return 0;
    SchemaRun run;
    if (run_open(&run, dir, kind) == 0) {
        ChannelTypeFn hw_type = (ChannelTypeFn)(void *)ext_entry(run.library, EX_GET_CHANNEL_HW_TYPE);
        ChannelTypeFn extra_type = (ChannelTypeFn)(void *)ext_entry(run.library, EX_GET_CHANNEL_EXTRA_TYPE);
        ExGetMixedChannelTypeFn mixed =
            (ExGetMixedChannelTypeFn)(void *)ext_entry(run.library, EX_GET_MIXED_CHANNEL_TYPE);
        IXMLDOMDocument *doc = run.doc;

        /* An analogue-input kind whose device mixes analogue and digital channels
         * describes both; every other kind only its own. */
        const int last = kind == 0 && mixed && mixed() == 1 ? 1 : kind;
        char text[NAME_TEXT_SIZE];
        ChannelConfig blank;
        for (int g = kind; g <= last; g++) {
            snprintf(text, sizeof text, "Channel_%.1s", channel_kind_name(g));
            IXMLDOMElement *group = add_child_with(doc, "xs:group", run.root, "name", text);
            IXMLDOMElement *sequence = add_child(doc, "xs:sequence", group);
            memset(&blank, 0, sizeof blank);
            blank.Type = (uint8_t)g;
            ChanLayout layout;
            const struct structs_type *type = chan_layout_build(&layout, g, hw_type ? hw_type(kind, 0, &blank) : NULL);
            if (!type)
                xml_SetError(-1, "Hardware type larger than the channel's hardware area");
            xsd_write_leaves(doc, sequence, type, XSD_COMMON_LEAVES, 0);
            release(doc, sequence);
            release(doc, group);
        }

        char max_occurs[16];
        snprintf(max_occurs, sizeof max_occurs, "%d", count);
        IXMLDOMElement *channels_seq, *channel_type, *channel_seq;
        IXMLDOMElement *channels =
            add_complex_element(doc, run.root, "Channels", "1", max_occurs, NULL, &channels_seq);
        IXMLDOMElement *channel =
            add_complex_element(doc, channels_seq, "Channel", NULL, NULL, &channel_type, &channel_seq);
        xsd_write_leaves(doc, channel_seq, chan_layout_of(kind), 0, XSD_COMMON_LEAVES);
        /* Each channel holds exactly one of the groups: with two groups they are
         * alternatives, not a sequence a channel would have to hold both of. */
        IXMLDOMElement *groups = add_child(doc, last > kind ? "xs:choice" : "xs:sequence", channel_seq);
        for (int g = kind; g <= last; g++) {
            snprintf(text, sizeof text, "%.5s_%s:Channel_%.1s", run.prefix, channel_kind_name(kind),
                     channel_kind_name(g));
            release(doc, add_child_with(doc, "xs:group", groups, "ref", text));
        }
        release(doc, groups);
        memset(&blank, 0, sizeof blank);
        blank.Type = (uint8_t)kind;
        if (extra_type)
            xsd_write_leaves(doc, channel_seq, extra_type(kind, 0, &blank), 0, 0);
        IXMLDOMElement *id = add_child_with(doc, "xs:attribute", channel_type, "name", "id");
        xml_CreateAndAddAttributeNode(doc, "type", "xs:integer", id);
        xml_CreateAndAddAttributeNode(doc, "use", "required", id);
        release(doc, id);
        release(doc, channel_seq);
        release(doc, channel_type);
        release(doc, channel);
        release(doc, channels_seq);
        release(doc, channels);
    }
    return run_close(&run, dir);
}

} // extern "C"
