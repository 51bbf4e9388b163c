/* VNT_XMLREAD: the XML configuration readers, the required-field rules and the
 * extension library's validation entries (see VNT_XMLREAD.h). Called by
 * cfg_read_config and cfg_read_channels when a directory keeps XML, and by the
 * channel dialogs (cfg_validate_chan_with_config).
 *
 * Every reading runs its sequence of layer calls to the end and checks the layer's
 * sticky error once: the first failure stops every later call, so the message
 * names the first thing that went wrong. */
#include "VNT_XMLREAD.h"

#include "VNT_CHANTYPES.h"
#include "VNT_CONFIG.h"
#include "VNT_EVENTLOG.h"
#include "VNT_EXTLIB.h"
#include "VNT_FILES.h"
#include "VNT_SECDIR.h"
#include "VNT_XMLDOC.h"
#include "structs.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

const char AREA_NONE[] = "";

/* The layer's error (-1) with a formatted message, unless an error stands already:
 * the first failure is the one reported. */
__attribute__((format(printf, 1, 2))) void fail(const char *format, ...)
{
    if (xml_GetError() < 0)
        return;
    char message[XML_ERROR_PART_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    xml_SetError(-1, message);
}

bool failed()
{
    return xml_GetError() < 0;
}

HRESULT default_com_init(LPVOID reserved, DWORD model)
{
    return CoInitializeEx(reserved, model);
}

XmlComInit g_com_init = default_com_init;

/* COM on this thread for one reading. A thread already initialised in another mode
 * is used as it is and left so. */
class ComScope {
public:
    ComScope() : hr_(g_com_init(NULL, COINIT_MULTITHREADED)) {}
    ~ComScope()
    {
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }
    ComScope(const ComScope &) = delete;
    ComScope &operator=(const ComScope &) = delete;
    /* 0, or the code of the failed initialisation. */
    HRESULT failure() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE ? S_OK : hr_; }

private:
    HRESULT hr_;
};

/* A zero-filled private buffer, freed at the end of its scope. */
class Scratch {
public:
    explicit Scratch(uint64_t size)
        : data_(size && size < (uint64_t)INT_MAX ? (unsigned char *)calloc(1, (size_t)size) : NULL)
    {
    }
    ~Scratch() { free(data_); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    unsigned char *data() const { return data_; }

private:
    unsigned char *data_;
};

/* The leaf names of a type over data, released at the end of the scope. */
class LeafNames {
public:
    LeafNames(const struct structs_type *type, const void *data)
        : count_(structs_traverse(type, data, &names_, TYPED_MEM_TEMP))
    {
    }
    ~LeafNames()
    {
        for (int i = 0; i < count_; i++)
            typed_mem_free(TYPED_MEM_TEMP, names_[i]);
        if (count_ >= 0)
            typed_mem_free(TYPED_MEM_TEMP, names_);
    }
    LeafNames(const LeafNames &) = delete;
    LeafNames &operator=(const LeafNames &) = delete;
    int count() const { return count_; }
    const char *operator[](int i) const { return names_[i]; }

private:
    char **names_ = NULL;
    int count_;
};

/* One element's text set into a leaf: 1 set, 0 no such element, -1 refused (the
 * layer's error is refused_format with the name and the family's message). The
 * element is taken out of parent. */
int read_leaf(IXMLDOMNode *parent, const struct structs_type *type, const char *name, void *data,
              const char *refused_format)
{
    IXMLDOMNode *element = xml_FindByName(parent, name);
    if (!element)
        return 0;
    int r = -1;
    char *text = xml_getText(element);
    if (text) {
        char message[XMLREAD_MESSAGE_SIZE] = "";
        if (structs_set_string(type, name, text, data, message, sizeof message) == 0)
            r = 1;
        else
            fail(refused_format, name, message);
        free(text);
    }
    xml_RemoveChild(parent, element);
    return failed() ? -1 : r;
}

/* Every leaf of type over data from parent's elements of the same names, in the
 * type's order, while there is no error; a missing element is skipped. The names
 * set are appended to list. */
void read_leaves(IXMLDOMNode *parent, const struct structs_type *type, void *data, const char *refused_format,
                 std::string &list)
{
    LeafNames names(type, data);
    if (names.count() < 0) {
        fail("The fields of \"%s\" cannot be listed", type->name ? type->name : "");
        return;
    }
    for (int i = 0; i < names.count() && !failed(); i++) {
        if (read_leaf(parent, type, names[i], data, refused_format) == 1)
            list.append(names[i]).append(",");
    }
}

/* An extension type must fit the space it describes: a larger one would let its
 * fields write past the buffer. */
bool type_fits(const struct structs_type *type, int64_t space, const char *what)
{
    if (space >= 0 && (int64_t)type->size <= space)
        return true;
    fail("%s type \"%s\" of %u bytes does not fit %lld bytes", what, type->name ? type->name : "",
         (unsigned)type->size, (long long)space);
    return false;
}

/* Releases what a view holds besides the caller's buffer: our own buffer (own, null
 * when the view started on the caller's) and a buffer an entry put in its place. */
void release_view(DecoratedBuffer &view, void *own)
{
    if (view.data != own)
        decorated_release(&view);
    if (own) {
        DecoratedBuffer ours = {0, own, 1};
        decorated_release(&ours);
    }
}

template <typename Fn> Fn entry(HMODULE library, const char *name)
{
    return reinterpret_cast<Fn>((void *)ext_entry(library, name));
}

const char *last_component(const char *dir)
{
    const char *slash = strrchr(dir, '\\');
    return slash ? slash + 1 : "";
}

/* The end of every reading: the first error reported and turned into 1465. */
int finish(void)
{
    if (!failed())
        return 0;
    event_report(".", 1, xml_ErrorText());
    return file_fail(XML_CONFIG_ERROR);
}

/* The document of "dir\name" loaded (the layer's error records a failure); null
 * only when no document could be made. */
IXMLDOMDocument *load_document(const char *dir, const char *name)
{
    IXMLDOMDocument *doc = xml_CreateDocument();
    char path[FILE_PATH_SIZE];
    if (file_join(path, sizeof path, dir, name) < 0)
        fail("Xml Load Failed (%s\\%s), path too long", dir, name);
    else
        xml_Load(doc, path);
    return doc;
}

/* ---- config.xml ---- */

struct ConfigEntries {
    ExGetConfigTypeFn config_type;
    ExDecorateConfigFn decorate_config;
    ExDecoratedConfigSizeFn decorated_size;
    ExGetConfigExtraTypeFn extra_type;
    ExDecorateConfigExtraFn decorate_extra;
    ExValidateDeviceFn validate_device;
    ExValidateDeviceExtraFn validate_extra;

    explicit ConfigEntries(HMODULE library)
        : config_type(entry<ExGetConfigTypeFn>(library, EX_GET_CONFIG_TYPE)),
          decorate_config(entry<ExDecorateConfigFn>(library, EX_DECORATE_CONFIG)),
          decorated_size(entry<ExDecoratedConfigSizeFn>(library, EX_DECORATED_CONFIG_SIZE)),
          extra_type(entry<ExGetConfigExtraTypeFn>(library, EX_GET_CONFIG_EXTRA_TYPE)),
          decorate_extra(entry<ExDecorateConfigExtraFn>(library, EX_DECORATE_CONFIG_EXTRA)),
          validate_device(entry<ExValidateDeviceFn>(library, EX_VALIDATE_DEVICE)),
          validate_extra(entry<ExValidateDeviceExtraFn>(library, EX_VALIDATE_DEVICE_EXTRA))
    {
    }
};

/* AutoEnable and the save settings into the process-global value and the caller's
 * outputs. Each asked setting must be there. */
void read_common_settings(IXMLDOMNode *config, uint8_t *autoEnable, uint8_t *saveOutputs, uint8_t *saveByTag,
                          int32_t *saveRate)
{
    CommonSettings *common = cfg_common_settings();
    /* A setting missing from this file must not keep the last file's value. */
    memset(common, 0, sizeof *common);
    LeafNames names(&cfg_common_settings_type, common);
    if (names.count() < 0) {
        fail("The common settings cannot be listed");
        return;
    }
    for (int i = 0; i < names.count() && !failed(); i++) {
        const bool auto_enable = strcmp(names[i], "AutoEnable") == 0;
        if (!(auto_enable ? autoEnable : saveOutputs))
            continue;
        int r = read_leaf(config, &cfg_common_settings_type, names[i], common, "<%s> %s");
        if (r == 0)
            fail("<%s> tag not found", names[i]);
        if (auto_enable) {
            if (r == 1)
                *autoEnable = (uint8_t)common->AutoEnable;
        } else {
            *saveOutputs = (uint8_t)common->SaveOutputs;
            *saveByTag = (uint8_t)common->SaveByTag;
            *saveRate = (int32_t)common->SaveRate;
        }
    }
}

/* The device configuration into plain (at least cfgSize bytes, zero): 1 read, 0
 * the library describes none. */
int read_device_config(IXMLDOMNode *config, const ConfigEntries &ex, const void *cfg, int cfgSize, void *plain)
{
    const struct structs_type *type = ex.config_type(cfg, cfgSize);
    if (!type)
        return 0;
    DecoratedBuffer view = {cfgSize, plain, 0};
    void *own = NULL;
    if (ex.decorated_size) {
        int size = ex.decorated_size(cfgSize);
        if (size <= 0) {
            fail("Decorated configuration size %d refused", size);
            return 1;
        }
        own = decorated_alloc(size);
        view = {size, own, 0};
        if (!own) {
            fail("No memory for a configuration view of %d bytes", size);
            return 1;
        }
    }
    std::string list = ",";
    if (type_fits(type, view.size, "Configuration"))
        read_leaves(config, type, view.data, "<%s> %s", list);
    if (!failed()) {
        if (ex.decorate_config)
            ex.decorate_config(&view, plain);
        char message[XMLREAD_MESSAGE_SIZE] = "";
        if (ex.validate_device && ex.validate_device(list.c_str(), plain, message, sizeof message) == -1)
            fail("%s", message);
    }
    release_view(view, own);
    return 1;
}

/* The extra block into block (extraSize bytes, zero). */
void read_config_extra(IXMLDOMNode *config, const ConfigEntries &ex, void *cfg, int cfgSize, void *block,
                       int extraSize)
{
    const struct structs_type *type = ex.extra_type(cfg, cfgSize, block, extraSize);
    DecoratedBuffer view = {extraSize, block, 0};
    std::string list = ",";
    if (type && type_fits(type, extraSize, "Extra block"))
        read_leaves(config, type, block, "<%s> %s", list);
    if (failed())
        return;
    if (ex.decorate_extra)
        ex.decorate_extra(cfg, cfgSize, &view);
    char message[XMLREAD_MESSAGE_SIZE] = "";
    if (ex.validate_extra &&
        ex.validate_extra(list.c_str(), cfg, block, extraSize, message, sizeof message) == -1)
        fail("%s", message);
    release_view(view, NULL);
}

/* ---- <kind>.xml ---- */

struct ChannelEntries {
    ExGetChannelHwTypeFn hw_type;
    ExDecorateChannelHwFn decorate_hw;
    ExGetChannelExtraTypeFn extra_type;
    ExGetChannelExtraSizeFn extra_size;
    ExGetChannelExtraStructFn extra_struct;
    ExDecorateChannelExtraFn decorate_extra;
    ExValidateChanFn validate_chan;
    ExValidateChanExtraFn validate_extra;

    explicit ChannelEntries(HMODULE library)
        : hw_type(entry<ExGetChannelHwTypeFn>(library, EX_GET_CHANNEL_HW_TYPE)),
          decorate_hw(entry<ExDecorateChannelHwFn>(library, EX_DECORATE_CHANNEL_HW)),
          extra_type(entry<ExGetChannelExtraTypeFn>(library, EX_GET_CHANNEL_EXTRA_TYPE)),
          extra_size(entry<ExGetChannelExtraSizeFn>(library, EX_GET_CHANNEL_EXTRA_SIZE)),
          extra_struct(entry<ExGetChannelExtraStructFn>(library, EX_GET_CHANNEL_EXTRA_STRUCT)),
          decorate_extra(entry<ExDecorateChannelExtraFn>(library, EX_DECORATE_CHANNEL_EXTRA)),
          validate_chan(entry<ExValidateChanFn>(library, EX_VALIDATE_CHAN)),
          validate_extra(entry<ExValidateChanExtraFn>(library, EX_VALIDATE_CHAN_EXTRA))
    {
    }
};

/* Where the channels' extra data goes: the private copy and what is left of it. */
struct ExtraCursor {
    unsigned char *position;
    int remaining;
};

/* Moves the cursor past this channel's extra data; a size beyond what is left
 * is the error. */
void advance_extra(const ChannelEntries &ex, int kind, int n, const ChannelConfig *record, ExtraCursor &cursor)
{
    int size = ex.extra_size(kind, n, record, cursor.position);
    if (size < 0 || size > cursor.remaining) {
        fail("Extra data of %d bytes exceeds the %d bytes left", size, cursor.remaining);
        return;
    }
    cursor.position += size;
    cursor.remaining -= size;
}

/* "DI" 1, "AO" 2, ...: the Type of a Channel element's Type text. */
int type_of_text(const char *text)
{
    if (strcmp(text, "AI") == 0)
        return KIND_AI;
    if (strcmp(text, "AO") == 0)
        return KIND_AO;
    if (strcmp(text, "CI") == 0)
        return KIND_CI;
    if (strcmp(text, "DI") == 0)
        return KIND_DI;
    return KIND_DO; /* any other text: the digital layout, whose Type field then refuses it */
}

/* One Channel element into record (zero), its field names into list. */
void read_channel_record(IXMLDOMDocument *doc, IXMLDOMNode *channel, const ChannelEntries &ex, int kind, int n,
                         ChannelConfig *record, std::string &list)
{
    int type = kind;
    IXMLDOMNode *type_element = xml_FindByName(channel, "Type");
    if (type_element) {
        char *text = xml_getText(type_element);
        if (text)
            type = type_of_text(text);
        free(text);
        xml_ReleaseNode(doc, type_element);
    }
    record->Type = (uint8_t)type;

    char area[XMLREAD_AREA_MAX + 1];
    const char *short_name = channel_kind_name(type);
    snprintf(area, sizeof area, "%s Channel #%d", short_name ? short_name : "", n + 1);
    xml_SetErrorArea(area);

    const struct structs_type *hw = ex.hw_type ? ex.hw_type(kind, n, record) : NULL;
    ChanLayout own;
    const struct structs_type *layout = chan_layout_build(&own, type, hw);
    if (!layout) {
        fail("Hardware type \"%s\" of %u bytes does not fit the channel's area", hw->name ? hw->name : "",
             (unsigned)hw->size);
        return;
    }
    read_leaves(channel, layout, record, " <%s> %s", list);
    if (failed())
        return;
    DecoratedBuffer view = {CHAN_RECORD_SIZE, record, 0};
    if (ex.decorate_hw)
        ex.decorate_hw(kind, n, &view);
    release_view(view, NULL);
    cfg_check_required_fields(list.c_str(), record);
    char message[XMLREAD_MESSAGE_SIZE] = "";
    if (ex.validate_chan && ex.validate_chan(list.c_str(), record, message, sizeof message) == -1) {
        /* The entry's judgement takes the place of a missing-field message. */
        xml_SetError(-1, message);
    }
}

/* The channel's extra data from its element at the cursor, which then moves on. */
void read_channel_extra(IXMLDOMNode *channel, const ChannelEntries &ex, int kind, int n, ChannelConfig *record,
                        ExtraCursor &cursor, std::string &list)
{
    void *target = ex.extra_struct ? ex.extra_struct(kind) : NULL;
    const bool in_place = target == NULL;
    if (in_place)
        target = cursor.position;
    const struct structs_type *type = ex.extra_type(kind, n, record);
    if (type) {
        /* A buffer of the library's own is its business; ours must hold the type. */
        if (!in_place || type_fits(type, cursor.remaining, "Channel extra"))
            read_leaves(channel, type, target, "<%s>  %s", list);
        if (!failed()) {
            DecoratedBuffer view = {cursor.remaining, cursor.position, 0};
            if (ex.decorate_extra)
                ex.decorate_extra(kind, n, record, &view);
            release_view(view, NULL);
            char message[XMLREAD_MESSAGE_SIZE] = "";
            if (ex.validate_extra && ex.validate_extra(list.c_str(), record, cursor.position, cursor.remaining,
                                                       message, sizeof message) == -1)
                fail("%s", message);
        }
    }
    if (!failed())
        advance_extra(ex, kind, n, record, cursor);
}

/* A channel missing from the file (not the first): a disabled record of the kind;
 * its extra data is decorated from nothing and skipped. */
void disabled_channel(const ChannelEntries &ex, bool with_extra, int kind, int n, ChannelConfig *record,
                      ExtraCursor &cursor)
{
    memset(record, 0, sizeof *record);
    record->Type = (uint8_t)kind;
    if (!with_extra)
        return;
    if (ex.extra_type(kind, n, record) && ex.decorate_extra) {
        DecoratedBuffer view = {cursor.remaining, cursor.position, 0};
        ex.decorate_extra(kind, n, record, &view);
        release_view(view, NULL);
    }
    advance_extra(ex, kind, n, record, cursor);
}

} // namespace

extern "C" {

void xmlread_seam_com_init(XmlComInit init)
{
    g_com_init = init ? init : default_com_init;
}

int cfg_require_field(const char *list, const char *name)
{
    char enclosed[128];
    snprintf(enclosed, sizeof enclosed, ",%s,", name ? name : "");
    if (list && strstr(list, enclosed))
        return 0;
    char message[128];
    snprintf(message, sizeof message, "<%s> Required", name ? name : "");
    xml_SetError(-1, message);
    return -1;
}

int cfg_check_required_fields(const char *list, const ChannelConfig *record)
{
#define F(name)                                   \
    do {                                          \
        if (cfg_require_field(list, name) < 0)    \
            return -1;                            \
    } while (0)
    const uint32_t flags = record->ChannelFlags;
    F("Enable");
    if (!(flags & AnalogChannelFlags::Enable)) /* the same bit in both layouts */
        return 0;
    F("Tag");
    F("Description");
    F("Type");
    F("ErrorAlarmEnable");
    const bool digital = (record->Type & 1) != 0;
    if (flags & (digital ? DigitalChannelFlags::ErrorAlarmEnable : AnalogChannelFlags::ErrorAlarmEnable)) {
        F("ErrorAlarmDriveCommon");
        F("ErrorAlarmPriority");
        F("ErrorAlarmDelay");
    }
    if (digital) {
        F("EventEnable");
        if (flags & DigitalChannelFlags::EventEnable)
            F("EventState");
        F("LowStateText");
        F("HighStateText");
        F("AlarmEnable");
        if (!(flags & DigitalChannelFlags::AlarmEnable))
            return 0;
        F("AlarmDriveCommon");
        F("AlarmState");
        F("AlarmPriority");
        F("AlarmDelay");
        F("AlarmText");
        return 0;
    }
    F("EventEnable");
    if (flags & AnalogChannelFlags::EventEnable) {
        F("LowEventLimit");
        F("HighEventLimit");
        if (record->analog.LowEventLimit > record->analog.HighEventLimit) {
            xml_SetError(-1, "LowEventLimiit > HighEventLimit");
            return -1;
        }
    }
    F("Units");
    F("MaximumUnits");
    F("MinimumUnits");
    F("ReferenceEnable");
    F("SigChangeEnable");
    if (flags & AnalogChannelFlags::SigChangeEnable)
        F("SigChangeValue");
    F("ScalingEnable");
    if (flags & AnalogChannelFlags::ScalingEnable) {
        F("Gain");
        F("Offset");
    }
    F("LowAlarmEnable");
    if (flags & AnalogChannelFlags::LowAlarmEnable) {
        F("LowAlarmDriveCommon");
        F("LowAlarmLimit");
        F("LowWarningEnable");
        if (flags & AnalogChannelFlags::LowWarningEnable)
            F("LowWarningLimit");
        F("LowAlarmDeadbandEnable");
        if (flags & AnalogChannelFlags::LowAlarmDeadbandEnable)
            F("LowAlarmDeadband");
        F("LowAlarmPriority");
        F("LowAlarmDelay");
        F("LowAlarmText");
    }
    F("HighAlarmEnable");
    if (!(flags & AnalogChannelFlags::HighAlarmEnable))
        return 0;
    F("HighAlarmDriveCommon");
    F("HighAlarmLimit");
    F("HighWarningEnable");
    if (flags & AnalogChannelFlags::HighWarningEnable)
        F("HighWarningLimit");
    F("HighAlarmDeadbandEnable");
    if (flags & AnalogChannelFlags::HighAlarmDeadbandEnable)
        F("HighAlarmDeadband");
    F("HighAlarmPriority");
    F("HighAlarmDelay");
    F("HighAlarmText");
    return 0;
#undef F
}

int cfg_validate_chan_with_config(int32_t v1, int32_t v2, int32_t v3, int32_t v4, int32_t v5, int32_t v6,
                                  int32_t v7)
{
    char dir[FILE_PATH_SIZE];
    if (file_current_dir(dir, sizeof dir) < 0)
        return -1;
    const char *component = last_component(dir);
    xml_SetErrorSource(component);
    char name[FILE_PATH_SIZE];
    snprintf(name, sizeof name, "%s", component);
    char *underscore = strrchr(name, '_');
    if (underscore)
        *underscore = '\0';
    HMODULE library = ext_load_library_named(name);
    if (!library)
        return 0;
    ExValidateChanWithConfigFn validate = entry<ExValidateChanWithConfigFn>(library, EX_VALIDATE_CHAN_WITH_CONFIG);
    char message[XMLREAD_MESSAGE_SIZE] = "";
    int r = 0;
    if (validate && validate(v1, v2, v3, v4, v5, v6, v7, message, sizeof message) == -1) {
        xml_SetError(-1, message);
        event_report(".", 1, xml_ErrorText());
        r = -1;
    }
    FreeLibrary(library);
    return r == 0 ? 0 : file_fail(XML_CONFIG_ERROR);
}

int cfg_xml_read_config(const char *dir, HMODULE library, void *cfg, int cfgSize, void *extra, int extraSize,
                        const char *extraName, uint8_t *autoEnable, uint8_t *saveOutputs, uint8_t *saveByTag,
                        int32_t *saveRate)
{
    if (!dir || cfgSize < 0 || extraSize < 0 || (saveOutputs && (!saveByTag || !saveRate)))
        return file_fail(ERROR_INVALID_PARAMETER);
    const ConfigEntries ex(library);
    const bool config_asked = cfg && cfgSize != 0 && ex.config_type;
    const bool extra_asked = cfg_extra_asked(extra, extraSize, extraName) && ex.extra_type;
    /* Both blocks go to the caller only when the whole file was read. */
    Scratch plain(config_asked ? (cfgSize > XMLREAD_PLAIN_CONFIG_MIN ? cfgSize : XMLREAD_PLAIN_CONFIG_MIN) : 0);
    Scratch block(extra_asked ? extraSize : 0);
    if ((config_asked && !plain.data()) || (extra_asked && !block.data()))
        return file_fail(ERROR_NOT_ENOUGH_MEMORY);

    {
        /* The layer's and COM's work ends before the result is set, so nothing
         * they do afterwards touches errno or the last error. */
        ComScope com;
        if (com.failure() != S_OK)
            return file_fail((DWORD)com.failure());
        IXMLDOMDocument *doc = load_document(dir, CFG_FILE_XML);
        IXMLDOMElement *root = xml_RootElement(doc);
        if (!root)
            fail("Root Element <Configs> not found");
        IXMLDOMNode *config = xml_FindByName(root, "Config");
        if (!config)
            fail("<Config> tag not found");

        if (!failed() && (autoEnable || saveOutputs))
            read_common_settings(config, autoEnable, saveOutputs, saveByTag, saveRate);
        int config_read = 0;
        if (!failed() && config_asked)
            config_read = read_device_config(config, ex, cfg, cfgSize, plain.data());
        if (!failed() && extra_asked) {
            /* The extra entries see the configuration just read. */
            void *current = config_read ? plain.data() : cfg;
            read_config_extra(config, ex, current, cfgSize, block.data(), extraSize);
        }
        if (config)
            config->Release();
        if (root)
            root->Release();
        if (doc)
            doc->Release();
        if (!failed()) {
            if (config_read)
                memcpy(cfg, plain.data(), (size_t)cfgSize);
            if (extra_asked)
                memcpy(extra, block.data(), (size_t)extraSize);
        }
    }
    return finish();
}

int cfg_xml_read_channels(const char *dir, HMODULE library, int kind, ChannelConfig *records, int first, int count,
                          void *extra, int extraSize)
{
    const char *short_name = kind >= KIND_AI && kind <= KIND_CI ? channel_kind_name(kind) : NULL;
    if (!dir || !short_name || first < 0 || count < 0 || extraSize < 0 || first > INT_MAX - count)
        return file_fail(ERROR_INVALID_PARAMETER);
    if (!records)
        count = 0; /* as in the binary files: no records asked for */
    xml_SetErrorSource(last_component(dir));
    xml_SetErrorArea(AREA_NONE);
    const ChannelEntries ex(library);
    const bool with_extra = extra && extraSize > 0 && ex.extra_size && ex.extra_type;
    /* Records and extra data go to the caller only when every channel was read. */
    Scratch records_read((uint64_t)count * sizeof(ChannelConfig));
    Scratch block(with_extra ? extraSize : 0);
    if ((count && !records_read.data()) || (with_extra && !block.data()))
        return file_fail(ERROR_NOT_ENOUGH_MEMORY);
    ChannelConfig *read = (ChannelConfig *)records_read.data();
    if (with_extra)
        memcpy(block.data(), extra, (size_t)extraSize); /* bytes no channel takes stay as they were */
    ExtraCursor cursor = {block.data(), with_extra ? extraSize : 0};

    {
        ComScope com;
        if (com.failure() != S_OK)
            return file_fail((DWORD)com.failure());
        char file_name[16];
        snprintf(file_name, sizeof file_name, "%s.xml", short_name);
        IXMLDOMDocument *doc = load_document(dir, file_name);
        IXMLDOMElement *root = xml_RootElement(doc);
        if (!root)
            fail("Root Element <Channels> not found");

        for (int i = 0; i < count && !failed(); i++) {
            const int n = first + i;
            xml_SetErrorArea(AREA_NONE);
            char id[16];
            snprintf(id, sizeof id, "%d", n + 1);
            IXMLDOMNode *channel = xml_FindByAttribute(root, "Channel", "id", id);
            if (!channel) {
                if (i == 0)
                    fail("Channel id=%s Not Found", id);
                else if (!failed())
                    disabled_channel(ex, with_extra, kind, n, &read[i], cursor);
                continue;
            }
            std::string list = ",";
            ChannelConfig record;
            memset(&record, 0, sizeof record);
            read_channel_record(doc, channel, ex, kind, n, &record, list);
            read[i] = record;
            if (!failed() && with_extra)
                read_channel_extra(channel, ex, kind, n, &read[i], cursor, list);
            xml_RemoveChild(root, channel);
        }
        if (root)
            root->Release();
        if (doc)
            doc->Release();
        if (!failed()) {
            if (count)
                memcpy(records, read, (size_t)count * sizeof *records);
            if (with_extra)
                memcpy(extra, block.data(), (size_t)extraSize);
        }
    }
    return finish();
}

} // extern "C"
