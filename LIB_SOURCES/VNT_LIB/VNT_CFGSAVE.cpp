/* VNT_CFGSAVE: saves a device (or processor) directory's device-level configuration
 * in its binary and XML forms and logs what changed (see VNT_CFGSAVE.h). Called by
 * configuration tools; the channel saver shares its file, COM and XML helpers.
 *
 * The root's "config" is found from the directory being saved, never from the
 * process's current directory: a configuration tool saves directories anywhere in
 * the tree without moving into them. "config.xml" is merged only when it exists; a
 * file that exists but cannot be read fails the save instead of being replaced, so
 * settings that this save does not carry are never lost. */
#include "VNT_CFGSAVE.h"

#include "VNT_CONFIG.h"
#include "VNT_EVENTLOG.h"
#include "VNT_EXTLIB.h"
#include "VNT_FILES.h"
#include "VNT_HISTORY.h"
#include "VNT_PATHS.h"
#include "VNT_SCHEMA.h"
#include "VNT_SYSTEM.h"
#include "VNT_XML.h"
#include "VNT_XMLDOC.h"
#include "structs.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const int64_t CONFIG_OFFSET = 1; /* the DeviceConfig follows AutoEnable */
const char ON_TEXT[] = "ON", OFF_TEXT[] = "OFF";

HRESULT g_seam_com_result = S_OK;

/* The entries a device save may call; every one is optional. */
struct DeviceEntries {
    HMODULE library;
    ExGetConfigTypeFn config_type;
    ExUndecorateConfigFn undecorate;
    ExGetConfigExtraFileOffsetFn extra_offset;
    ExGetConfigExtraTypeFn extra_type;
    ExUndecorateConfigExtraFn undecorate_extra;
    int doxml;
};

void bind_entries(DeviceEntries *e, const char *dir)
{
    e->library = ext_load_library(dir);
    e->config_type = (ExGetConfigTypeFn)(void *)ext_entry(e->library, EX_GET_CONFIG_TYPE);
    e->undecorate = (ExUndecorateConfigFn)(void *)ext_entry(e->library, EX_UNDECORATE_CONFIG);
    e->extra_offset = (ExGetConfigExtraFileOffsetFn)(void *)ext_entry(e->library, EX_GET_CONFIG_EXTRA_FILEOFFSET);
    e->extra_type = (ExGetConfigExtraTypeFn)(void *)ext_entry(e->library, EX_GET_CONFIG_EXTRA_TYPE);
    e->undecorate_extra = (ExUndecorateConfigExtraFn)(void *)ext_entry(e->library, EX_UNDECORATE_CONFIG_EXTRA);
    e->doxml = ext_entry(e->library, EX_DO_XML) != NULL;
}

void release_entries(DeviceEntries *e)
{
    cfg_free_library(&e->library);
}

/* n bytes at offset of "dir\name", the file closed after the write. */
int write_bytes(const char *dir, const char *name, const void *data, DWORD n, int64_t offset)
{
    HANDLE f = cfg_open_for_write(dir, name);
    if (f == INVALID_HANDLE_VALUE)
        return -1;
    int r = file_write_exact(f, data, n, offset);
    file_close(&f);
    return r;
}

/* The binary files in their order; the first failure ends the save. */
int write_binary_files(const DeviceEntries *e, const char *dir, const void *cfg, int size, const void *extra,
                       int extraSize, const char *extraName, const uint8_t *autoEnable,
                       const uint8_t *saveOutputs, const uint8_t *saveByTag, const int32_t *saveRate)
{
    if (autoEnable && write_bytes(dir, CFG_FILE_CONFIG, autoEnable, 1, 0) < 0)
        return -1;
    if (saveOutputs) {
        uint8_t settings[CFG_SAVECONFIG_SIZE];
        int32_t rate = *saveRate;
        settings[0] = *saveOutputs;
        settings[1] = *saveByTag;
        for (int i = 0; i < 4; i++)
            settings[2 + i] = (uint8_t)((uint32_t)rate >> (8 * i)); /* little-endian */
        if (write_bytes(dir, CFG_FILE_SAVECONFIG, settings, sizeof settings, 0) < 0)
            return -1;
    }
    if (cfg && size > 0 && write_bytes(dir, CFG_FILE_CONFIG, cfg, (DWORD)size, CONFIG_OFFSET) < 0)
        return -1;
    if (cfg_extra_asked(extra, extraSize, extraName)) {
        int offset = e->extra_offset ? e->extra_offset((void *)extra, extraSize) : 0;
        if (offset < 0)
            return file_fail(ERROR_NEGATIVE_SEEK);
        if (write_bytes(dir, extraName, extra, (DWORD)extraSize, offset) < 0)
            return -1;
    }
    return 0;
}

/* ---- the change entries ---- */

/* What the directory held before the save, for the comparison. */
struct OldConfig {
    uint8_t *config; /* the old record, then a copy of the new one: twice the size */
    uint8_t *extra;
    uint8_t auto_enable, save_outputs, save_by_tag;
    int32_t save_rate;
    int read; /* 1 when the old configuration was read */
};

void old_config_free(OldConfig *old)
{
    free(old->config);
    free(old->extra);
    old->config = old->extra = NULL;
}

/* 0 read (or history off); 1 not readable: no change entries; -1 the save must
 * stop (no memory, or an XML configuration that does not parse). */
int read_old_config(OldConfig *old, const char *dir, int size, int extraSize, const char *extraName,
                    int want_extra, const uint8_t *autoEnable, const uint8_t *saveOutputs)
{
    if (size > 0 && !(old->config = (uint8_t *)calloc(2, (size_t)size)))
        return file_fail(ERROR_NOT_ENOUGH_MEMORY);
    if (want_extra && !(old->extra = (uint8_t *)calloc(1, (size_t)extraSize))) {
        old_config_free(old);
        return file_fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    int r = cfg_read_config(dir, old->config, old->config ? size : 0, old->extra, old->extra ? extraSize : 0,
                            old->extra ? extraName : NULL, autoEnable ? &old->auto_enable : NULL,
                            saveOutputs ? &old->save_outputs : NULL, &old->save_by_tag, &old->save_rate);
    if (r < 0 && errno == XML_CONFIG_ERROR) {
        old_config_free(old);
        return -1;
    }
    if (r < 0) {
        old_config_free(old);
        return 1;
    }
    old->read = 1;
    return 0;
}

void log_switch(const char *dir, const char *user, const char *field, uint8_t was, uint8_t is)
{
    if (was != is)
        history_log(dir, user, 0, field, was ? ON_TEXT : OFF_TEXT, is ? ON_TEXT : OFF_TEXT);
}

/* Both views through the library's undecorate entry, then leaf by leaf. */
void log_record_changes(const DeviceEntries *e, const char *dir, const char *user, OldConfig *old,
                        const void *cfg, int size)
{
    const struct structs_type *type = e->config_type ? e->config_type(cfg, size) : NULL;
    if (!type || memcmp(old->config, cfg, (size_t)size) == 0 || !history_open(dir, 0))
        return;
    memcpy(old->config + size, cfg, (size_t)size);
    DecoratedBuffer was = {size, old->config, 0}, is = {size, old->config + size, 0};
    if (e->undecorate) {
        e->undecorate(&was);
        e->undecorate(&is);
    }
    if (was.data && is.data)
        history_log_changes(dir, user, 0, type, was.data, is.data, (size_t)size);
    decorated_release(&was);
    decorated_release(&is);
}

void log_extra_changes(const DeviceEntries *e, const char *dir, const char *user, OldConfig *old, const void *cfg,
                       int size, const void *extra, int extraSize)
{
    if (!old->extra || !e->extra_type)
        return;
    uint8_t *copy = (uint8_t *)malloc((size_t)extraSize);
    if (!copy)
        return;
    memcpy(copy, extra, (size_t)extraSize);
    const struct structs_type *type = e->extra_type(cfg, size, copy, extraSize);
    if (type && memcmp(old->extra, copy, (size_t)extraSize) != 0 && history_open(dir, 0)) {
        DecoratedBuffer is = {extraSize, copy, 0}, was = {extraSize, old->extra, 0};
        if (e->undecorate_extra) {
            e->undecorate_extra(cfg, size, &is);
            e->undecorate_extra(old->config, size, &was);
        }
        if (was.data && is.data)
            history_log_changes(dir, user, 0, type, was.data, is.data, (size_t)extraSize);
        decorated_release(&was);
        decorated_release(&is);
    }
    free(copy);
}

/* ---- XML ---- */

/* The leaves of the common settings given, over the process-wide value. */
void write_common_settings(IXMLDOMDocument *doc, IXMLDOMNode *config, const uint8_t *autoEnable,
                           const uint8_t *saveOutputs, const uint8_t *saveByTag, const int32_t *saveRate)
{
    if (!autoEnable && !saveOutputs)
        return;
    CommonSettings *value = cfg_common_settings();
    CfgLeaves leaves = {};
    if (cfg_leaves_of(&leaves, &cfg_common_settings_type, NULL, value) < 0)
        return;
    CfgLeaves part = leaves;
    if (autoEnable) {
        value->AutoEnable = *autoEnable;
        part.count = leaves.count < 1 ? leaves.count : 1;
        cfg_xml_write_leaves(doc, config, &part, &cfg_common_settings_type, value, 1);
    }
    if (saveOutputs && leaves.count > 1) {
        value->SaveOutputs = *saveOutputs;
        value->SaveByTag = *saveByTag;
        value->SaveRate = (uint32_t)*saveRate;
        part.names = leaves.names + 1;
        part.count = leaves.count - 1;
        cfg_xml_write_leaves(doc, config, &part, &cfg_common_settings_type, value, 1);
    }
    cfg_leaves_free(&leaves);
}

/* A copy of a caller's record for the library to work on (it may rewrite what it
 * undecorates); null, with the XML error state set, without memory. */
void *xml_work_copy(const void *data, int size)
{
    void *copy = malloc((size_t)size);
    if (!copy)
        xml_SetError(-1, "no memory for a copy of the record");
    else
        memcpy(copy, data, (size_t)size);
    return copy;
}

/* A record's leaves through a view that the library may replace (no type: none). */
void write_view_leaves(IXMLDOMDocument *doc, IXMLDOMNode *config, const struct structs_type *type,
                       DecoratedBuffer *view)
{
    CfgLeaves leaves = {};
    if (type && view->data && cfg_leaves_of(&leaves, type, NULL, view->data) >= 0)
        cfg_xml_write_leaves(doc, config, &leaves, type, view->data, 1);
    cfg_leaves_free(&leaves);
    decorated_release(view);
}

/* Trailing separators off a full path (a drive's root keeps its own). */
void trim_separators(char *path)
{
    size_t n = strlen(path);
    while (n > 3 && path[n - 1] == '\\')
        path[--n] = '\0';
}

} // namespace

extern "C" {

/* ---- shared helpers ---- */

void cfg_free_library(HMODULE *library)
{
    if (!*library)
        return;
    int saved_errno = errno;
    DWORD saved_last = GetLastError();
    FreeLibrary(*library);
    *library = NULL;
    errno = saved_errno;
    SetLastError(saved_last);
}

const char *cfg_last_component(const char *dir)
{
    const char *slash = dir ? strrchr(dir, '\\') : NULL;
    return slash ? slash + 1 : "";
}

int cfg_is_config_root(const char *dir)
{
    if (!dir)
        return 0;
    if (!cfg_xml_allowed_dir(dir))
        return 1;
    const char *root = path_resolve("VNT_CURRENT_CONFIG");
    if (!root || !root[0])
        return 0;
    char a[FILE_PATH_SIZE], b[FILE_PATH_SIZE];
    DWORD na = GetFullPathNameA(dir, sizeof a, a, NULL), nb = GetFullPathNameA(root, sizeof b, b, NULL);
    if (na == 0 || na >= sizeof a || nb == 0 || nb >= sizeof b)
        return 0;
    trim_separators(a);
    trim_separators(b);
    return _stricmp(a, b) == 0;
}

HANDLE cfg_open_for_write(const char *dir, const char *name)
{
    char path[FILE_PATH_SIZE];
    if (file_join(path, sizeof path, dir, name) < 0)
        return INVALID_HANDLE_VALUE;
    /* A file made here is one other server processes must open too. */
    HANDLE f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           sys_security_attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE)
        file_fail_last();
    return f;
}

int cfg_touch_root_config_at(const char *dir)
{
    if (!dir)
        return file_fail(ERROR_INVALID_PARAMETER);
    char full[FILE_PATH_SIZE], path[FILE_PATH_SIZE];
    DWORD n = GetFullPathNameA(dir, sizeof full, full, NULL);
    if (n == 0)
        return file_fail_last();
    if (n >= sizeof full)
        return file_fail(ERROR_FILENAME_EXCED_RANGE);
    trim_separators(full);
    if (!cfg_is_config_root(full)) {
        char *slash = strrchr(full, '\\');
        if (!slash || slash[1] == '\0')
            return file_fail(ERROR_BAD_PATHNAME); /* a drive's root has no parent */
        slash[1] = '\0';                          /* "C:\dir" has the parent "C:\" */
        if (slash > full + 2)
            slash[0] = '\0';
    }
    size_t len = strlen(full);
    int w = snprintf(path, sizeof path, full[len - 1] == '\\' ? "%s%s" : "%s\\%s", full, CFG_FILE_CONFIG);
    if (w < 0 || (size_t)w >= sizeof path)
        return file_fail(ERROR_FILENAME_EXCED_RANGE);
    HANDLE f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE)
        return file_fail_last();
    uint8_t first;
    int r = file_read_exact(f, &first, 1, 0);
    if (r == 0)
        r = file_write_exact(f, &first, 1, 0);
    file_close(&f);
    return r;
}

int cfg_touch_root_config(void)
{
    char dir[FILE_PATH_SIZE];
    if (file_current_dir(dir, sizeof dir) < 0)
        return -1;
    return cfg_touch_root_config_at(dir);
}

void cfg_seam_com_result(HRESULT result)
{
    g_seam_com_result = result;
}

int cfg_com_start(void)
{
    HRESULT hr = g_seam_com_result != S_OK ? g_seam_com_result : CoInitializeEx(NULL, COINIT_MULTITHREADED);
    if (hr == RPC_E_CHANGED_MODE)
        return 0;
    if (SUCCEEDED(hr))
        return 1;
    /* Nothing can be written without COM: a failure, never a save that wrote
     * nothing and says it succeeded. */
    char message[XML_ERROR_PART_SIZE];
    snprintf(message, sizeof message, "CoInitializeEx failed 0x%x", (unsigned)hr);
    xml_SetError(-1, message);
    event_report(".", 1, xml_ErrorText());
    return file_fail(XML_CONFIG_ERROR);
}

void cfg_com_stop(int started)
{
    if (started == 1)
        CoUninitialize();
}

int cfg_leaves_of(CfgLeaves *leaves, const struct structs_type *type, const void *key, const void *data)
{
    if (leaves->names && leaves->type == type && leaves->key == key)
        return leaves->count;
    cfg_leaves_free(leaves);
    char **names = NULL;
    int n = structs_traverse(type, data, &names, TYPED_MEM_TEMP);
    if (n < 0) {
        xml_SetError(-1, "the fields of a record cannot be listed");
        return -1;
    }
    leaves->type = type;
    leaves->key = key;
    leaves->names = names;
    leaves->count = n;
    return n;
}

void cfg_leaves_free(CfgLeaves *leaves)
{
    if (leaves->names) {
        for (int i = 0; i < leaves->count; i++)
            typed_mem_free(TYPED_MEM_TEMP, leaves->names[i]);
        typed_mem_free(TYPED_MEM_TEMP, leaves->names);
    }
    memset(leaves, 0, sizeof *leaves);
}

void cfg_xml_write_leaves(IXMLDOMDocument *doc, IXMLDOMNode *parent, const CfgLeaves *leaves,
                          const struct structs_type *type, const void *data, int replace)
{
    for (int i = 0; i < leaves->count && xml_GetError() >= 0; i++) {
        const char *name = leaves->names[i];
        char *text = structs_get_string(type, name, data, TYPED_MEM_TEMP);
        if (!text) {
            /* A field left out would read back as its default: stop the write. */
            char message[XML_ERROR_PART_SIZE];
            snprintf(message, sizeof message, "<%s> has no text form", name);
            xml_SetError(-1, message);
            break;
        }
        IXMLDOMElement *element = replace ? xml_ReplaceElement(doc, name, parent) : xml_AddElement(doc, name, parent);
        /* An empty text is an empty element, as a file read back and saved again
         * writes it: a merge then leaves the elements it does not replace as they were. */
        if (text[0])
            xml_CreateAndAddTextNode(doc, text, element);
        xml_ReleaseNode(doc, element);
        typed_mem_free(TYPED_MEM_TEMP, text);
    }
}

IXMLDOMElement *cfg_xml_new_document(IXMLDOMDocument *doc, const char *root_name, const char *ns,
                                     const char *location)
{
    xml_CreateAndAddPINode(doc, "xml", CFG_XML_DECLARATION);
    xml_CreateAndAddCommentNode(doc, XSD_COMMENT);
    IXMLDOMElement *root = xml_AddElement(doc, root_name, doc);
    xml_CreateAndAddAttributeNode(doc, "xmlns:xsi", XSD_NS_INSTANCE, root);
    xml_CreateAndAddAttributeNode(doc, "xmlns", ns, root);
    xml_CreateAndAddAttributeNode(doc, "xsi:schemaLocation", location, root);
    return root;
}

int cfg_xml_finish(IXMLDOMDocument *doc, IXMLDOMElement *root, const char *path)
{
    if (root) {
        xml_Indent(doc, root, 0);
        xml_Save(doc, path);
        root->Release();
    }
    if (doc)
        doc->Release();
    if (xml_GetError() < 0) {
        event_report(".", 1, xml_ErrorText());
        return file_fail(XML_CONFIG_ERROR);
    }
    return 0;
}

/* ---- the saver ---- */

int cfg_write_config_xml(const char *user, const char *dir, const void *cfg, int size, const void *extra,
                         int extraSize, const char *extraName, const uint8_t *autoEnable,
                         const uint8_t *saveOutputs, const uint8_t *saveByTag, const int32_t *saveRate)
{
    (void)extraName;
    if (!dir || (saveOutputs && (!saveByTag || !saveRate)))
        return file_fail(ERROR_INVALID_PARAMETER);
    char prefix[FILE_PATH_SIZE], ns[FILE_PATH_SIZE], location[FILE_PATH_SIZE], path[FILE_PATH_SIZE];
    if (xsd_dir_prefix(dir, prefix, sizeof prefix) < 0 || xsd_config_namespace(prefix, ns, sizeof ns) < 0 ||
        xsd_config_schema_location(prefix, location, sizeof location) < 0)
        return file_fail((DWORD)errno);
    if (file_join(path, sizeof path, dir, CFG_FILE_XML) < 0)
        return -1;
    int com = cfg_com_start();
    if (com < 0)
        return -1;
    xml_SetErrorSource(cfg_last_component(dir));
    xml_SetErrorArea(CFG_ERROR_AREA);
    DeviceEntries e;
    bind_entries(&e, dir);

    IXMLDOMDocument *doc = xml_CreateDocument();
    IXMLDOMElement *root = NULL;
    if (doc && file_exists(path)) {
        /* An existing file is merged into; one that does not parse stops the write
         * with its error instead of being replaced by the settings of this save. */
        if (xml_Load(doc, path) == 0)
            root = xml_RootElement(doc);
        else if (xml_GetError() >= 0)
            xml_SetError(-1, "Xml Load Failed");
    } else if (doc) {
        xml_ClearError();
        root = cfg_xml_new_document(doc, CFG_XML_ROOT, ns, location);
    }
    IXMLDOMNode *config = xml_FindByName(root, CFG_XML_CONFIG);
    if (!config && root)
        config = xml_AddElement(doc, CFG_XML_CONFIG, root);

    write_common_settings(doc, config, autoEnable, saveOutputs, saveByTag, saveRate);
    if (cfg && size > 0 && e.config_type && xml_GetError() >= 0) {
        DecoratedBuffer view = {size, xml_work_copy(cfg, size), 0};
        const struct structs_type *type = view.data ? e.config_type(view.data, size) : NULL;
        void *copy = view.data;
        if (type && e.undecorate)
            e.undecorate(&view);
        write_view_leaves(doc, config, type, &view);
        free(copy);
    }
    if (extra && extraSize > 0 && e.extra_type && xml_GetError() >= 0) {
        DecoratedBuffer view = {extraSize, xml_work_copy(extra, extraSize), 0};
        const struct structs_type *type = view.data ? e.extra_type(cfg, size, view.data, extraSize) : NULL;
        void *copy = view.data;
        if (type && e.undecorate_extra)
            e.undecorate_extra(cfg, size, &view);
        write_view_leaves(doc, config, type, &view);
        free(copy);
    }
    if (config)
        config->Release();
    int r = cfg_xml_finish(doc, root, path);
    cfg_com_stop(com);
    release_entries(&e);
    if (r < 0)
        return -1;
    if (cfg && size > 0)
        xsd_write_config_schema(user, dir, cfg, size, extra, extraSize);
    return 0;
}

int cfg_save_device_settings(const char *user, const char *dir, const void *cfg, int size, const void *extra,
                             int extraSize, const char *extraName, const uint8_t *autoEnable,
                             const uint8_t *saveOutputs, const uint8_t *saveByTag, const int32_t *saveRate)
{
    if (!dir || size < 0 || extraSize < 0 || (saveOutputs && (!saveByTag || !saveRate)))
        return file_fail(ERROR_INVALID_PARAMETER);
    if (!cfg)
        size = 0;
    DeviceEntries e;
    bind_entries(&e, dir);
    const int want_extra = cfg_extra_asked(extra, extraSize, extraName);

    OldConfig old = {};
    const int history = (history_enabled(dir) & 0xFF) != 0;
    if (history) {
        int r = read_old_config(&old, dir, size, extraSize, extraName, want_extra, autoEnable, saveOutputs);
        if (r < 0) {
            release_entries(&e);
            return -1;
        }
    }

    const int allowed = cfg_xml_allowed_dir(dir);
    const int mode = e.doxml && allowed ? cfg_write_xml_mode(dir) : CFG_WRITE_BINARY;
    int r = 0;
    if (mode != CFG_WRITE_XML)
        r = write_binary_files(&e, dir, cfg, size, extra, extraSize, extraName, autoEnable, saveOutputs, saveByTag,
                               saveRate);
    if (r == 0) {
        cfg_touch_root_config_at(dir); /* the server's sign that something changed; best effort */
        if (mode == CFG_WRITE_BOTH || mode == CFG_WRITE_XML)
            r = cfg_write_config_xml(user, dir, cfg, size, extra, extraSize, extraName, autoEnable, saveOutputs,
                                     saveByTag, saveRate);
    }
    if (r == 0 && old.read) {
        if (autoEnable)
            log_switch(dir, user, "AutoEnable", old.auto_enable, *autoEnable);
        if (saveOutputs) {
            log_switch(dir, user, "SaveOutputs", old.save_outputs, *saveOutputs);
            log_switch(dir, user, "SaveByTag", old.save_by_tag, *saveByTag);
            if (old.save_rate != *saveRate) {
                char was[16], is[16];
                snprintf(was, sizeof was, "%d", (int)old.save_rate);
                snprintf(is, sizeof is, "%d", (int)*saveRate);
                history_log(dir, user, 0, "SaveRate", was, is);
            }
        }
        if (old.config && size > 0)
            log_record_changes(&e, dir, user, &old, cfg, size);
        if (want_extra)
            log_extra_changes(&e, dir, user, &old, cfg, size, extra, extraSize);
    }
    int saved_errno = errno;
    /* Every save ends its history, so the next one logs under its own context. */
    if (history)
        history_close();
    old_config_free(&old);
    release_entries(&e);
    errno = saved_errno;
    return r;
}

int cfg_save_device_config_at(const char *user, const char *dir, const void *cfg, int size, const void *extra,
                              int extraSize, const char *extraName)
{
    return cfg_save_device_settings(user, dir, cfg, size, extra, extraSize, extraName, NULL, NULL, NULL, NULL);
}

int cfg_save_device_config(const void *cfg, int size)
{
    char dir[FILE_PATH_SIZE];
    if (file_current_dir(dir, sizeof dir) < 0)
        return -1;
    return cfg_save_device_settings(NULL, dir, cfg, size, NULL, 0, NULL, NULL, NULL, NULL, NULL);
}

} // extern "C"
