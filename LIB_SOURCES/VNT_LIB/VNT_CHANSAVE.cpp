/* VNT_CHANSAVE: saves the channel records of one kind in their binary and XML forms
 * and logs what changed (see VNT_CHANSAVE.h). Called by configuration tools.
 *
 * Sizes that the extension library gives for a channel's extra data are never
 * trusted to lie inside the caller's buffer: where the data left is shorter than
 * the size, a zeroed stand-in of that size takes its place, on the XML path and on
 * the history path alike, so a wrong size cannot read beyond the buffer. */
#include "VNT_CHANSAVE.h"

#include "VNT_CFGSAVE.h"
#include "VNT_CHANTYPES.h"
#include "VNT_CONFIG.h"
#include "VNT_CHANFILE.h"
#include "VNT_EXTLIB.h"
#include "VNT_FILES.h"
#include "VNT_HISTORY.h"
#include "VNT_SCHEMA.h"
#include "VNT_SECDIR.h"
#include "VNT_TIMESTAMP.h"
#include "VNT_XML.h"
#include "VNT_XMLDOC.h"
#include "structs.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char DISPLAY_NAMES[CHANSAVE_DISPLAY_NAMES][CHANSAVE_DISPLAY_SIZE] = {
    "ANALOG INPUTS", "DIGITAL INPUTS", "ANALOG OUTPUTS", "DIGITAL OUTPUTS",
    "COUNTER INPUTS", "DIAGNOSTICS", "DIAGNOSTICS"};

const char CALC_PREFIX[] = "CALC";
/* An analogue/digital change resets the old record behind the common pieces. */
const size_t RESET_FROM = 28;

/* The entries a channel save may call; every one is optional. */
struct ChannelEntries {
    HMODULE library;
    ExGetChannelHwTypeFn hw_type;
    ExDecorateChannelHwFn undecorate_hw; /* Ex_Undecorate_Channel_Hw: the same signature */
    ExGetChannelExtraTypeFn extra_type;
    ExGetChannelExtraSizeFn extra_size;
    ExDecorateChannelExtraFn undecorate_extra; /* Ex_Undecorate_Channel_Extra: the same signature */
    int doxml;
};

void bind_entries(ChannelEntries *e, const char *dir)
{
    e->library = ext_load_library(dir);
    e->hw_type = (ExGetChannelHwTypeFn)(void *)ext_entry(e->library, EX_GET_CHANNEL_HW_TYPE);
    e->undecorate_hw = (ExDecorateChannelHwFn)(void *)ext_entry(e->library, EX_UNDECORATE_CHANNEL_HW);
    e->extra_type = (ExGetChannelExtraTypeFn)(void *)ext_entry(e->library, EX_GET_CHANNEL_EXTRA_TYPE);
    e->extra_size = (ExGetChannelExtraSizeFn)(void *)ext_entry(e->library, EX_GET_CHANNEL_EXTRA_SIZE);
    e->undecorate_extra = (ExDecorateChannelExtraFn)(void *)ext_entry(e->library, EX_UNDECORATE_CHANNEL_EXTRA);
    e->doxml = ext_entry(e->library, EX_DO_XML) != NULL;
}

void release_entries(ChannelEntries *e)
{
    cfg_free_library(&e->library);
}

/* One channel's piece of the extra data, bounded by what is left of the buffer:
 * the bytes themselves, or a zeroed stand-in when the buffer holds fewer than the
 * library's size (a negative size counts as 0). */
struct ExtraPiece {
    uint8_t *data;
    int size;
    uint8_t *own; /* the stand-in, or null */
};

int extra_piece(ExtraPiece *piece, uint8_t *position, int remaining, int size)
{
    piece->own = NULL;
    piece->size = size < 0 ? 0 : size;
    if (remaining >= 1 && remaining >= piece->size) {
        piece->data = position;
        return 0;
    }
    piece->own = (uint8_t *)calloc(1, piece->size ? (size_t)piece->size : 1);
    piece->data = piece->own;
    return piece->own ? 0 : -1;
}

/* Moves a position on by size; what is left falls by size, not below 0. */
void extra_advance(uint8_t **position, int *remaining, int size)
{
    if (size < 0)
        size = 0;
    int step = size < *remaining ? size : *remaining;
    *position += step;
    *remaining -= step;
}

/* The layout of a record, its hardware field of type hw (null, or one too large
 * for the area: the plain bytes). */
const struct structs_type *layout_for(ChanLayout *layout, int type, const struct structs_type *hw)
{
    const struct structs_type *t = chan_layout_build(layout, type, hw);
    return t ? t : chan_layout_build(layout, type, NULL);
}

/* ---- binary files ---- */

int write_channel_file(const char *dir, int kind, const ChannelConfig *records, int first, int count)
{
    int64_t bytes = (int64_t)count * CHAN_RECORD_SIZE;
    if (bytes > 0x7FFFFFFF)
        return file_fail(ERROR_INVALID_PARAMETER);
    HANDLE f = cfg_open_for_write(dir, channel_kind_name(kind));
    if (f == INVALID_HANDLE_VALUE)
        return -1;
    Timestamp stamp;
    timestamp_now(&stamp);
    int r = file_write_exact(f, &stamp, sizeof stamp, 0);
    if (r == 0)
        r = file_write_exact(f, records, (DWORD)bytes,
                             CHANFILE_HEADER_SIZE + (int64_t)first * CHAN_RECORD_SIZE);
    file_close(&f);
    return r;
}

int write_extra_file(const char *dir, const char *name, const void *extra, int extraSize)
{
    HANDLE f = cfg_open_for_write(dir, name);
    if (f == INVALID_HANDLE_VALUE)
        return -1;
    int r = file_write_exact(f, extra, (DWORD)extraSize, 0);
    file_close(&f);
    return r;
}

/* ---- change entries ---- */

struct OldChannels {
    ChannelConfig *records;
    uint8_t *extra;
    int extra_size;
};

/* A record's changed fields against the old one, by the new record's layout. */
void log_record(const ChannelEntries *e, const char *dir, const char *user, int kind, int c,
                const ChannelConfig *was_record, const ChannelConfig *is_record)
{
    ChannelConfig was = *was_record, is = *is_record;
    if ((was.Type ^ is.Type) & 1) {
        /* The old record read with the new layout: only the common pieces and the
         * Enable bit carry over. */
        uint32_t enable = was.ChannelFlags & AnalogChannelFlags::Enable;
        memset((uint8_t *)&was + RESET_FROM, 0, sizeof was - RESET_FROM);
        was.ChannelFlags = enable;
        was.Type = is.Type;
    }
    DecoratedBuffer was_view = {CHAN_RECORD_SIZE, &was, 0}, is_view = {CHAN_RECORD_SIZE, &is, 0};
    const struct structs_type *hw = e->hw_type ? e->hw_type(kind, c, &is) : NULL;
    if (hw && e->undecorate_hw) {
        e->undecorate_hw(kind, c, &was_view);
        e->undecorate_hw(kind, c, &is_view);
    }
    if (was_view.data && is_view.data) {
        ChanLayout layout;
        const struct structs_type *type = layout_for(&layout, is.Type, hw);
        if (type)
            history_log_changes(dir, user, c + 1, type, was_view.data, is_view.data, 0);
    }
    decorated_release(&was_view);
    decorated_release(&is_view);
}

/* A channel's extra data against the old one; both positions move on. */
void log_extra(const ChannelEntries *e, const char *dir, const char *user, int kind, int c,
               ChannelConfig *was_record, ChannelConfig *is_record, uint8_t **is_pos, int *is_left,
               uint8_t **was_pos, int *was_left)
{
    int is_size = e->extra_size(kind, c, is_record, *is_pos);
    int was_size = e->extra_size(kind, c, was_record, *was_pos);
    ExtraPiece is, was;
    if (extra_piece(&is, *is_pos, *is_left, is_size) == 0) {
        if (extra_piece(&was, *was_pos, *was_left, was_size) == 0) {
            int changed = is.size != was.size || memcmp(is.data, was.data, (size_t)is.size) != 0;
            const struct structs_type *type = changed ? e->extra_type(kind, c, is_record) : NULL;
            if (type) {
                DecoratedBuffer was_view = {was.size, was.data, 0}, is_view = {is.size, is.data, 0};
                if (e->undecorate_extra) {
                    e->undecorate_extra(kind, c, was_record, &was_view);
                    e->undecorate_extra(kind, c, is_record, &is_view);
                }
                if (was_view.data && is_view.data)
                    history_log_changes(dir, user, c + 1, type, was_view.data, is_view.data, 0);
                decorated_release(&was_view);
                decorated_release(&is_view);
            }
            free(was.own);
        }
        free(is.own);
    }
    extra_advance(is_pos, is_left, is_size);
    extra_advance(was_pos, was_left, was_size);
}

void log_changes(const ChannelEntries *e, const char *dir, const char *user, int kind, const ChannelConfig *records,
                 int first, int count, const void *extra, int extraSize, OldChannels *old)
{
    int records_differ = memcmp(old->records, records, (size_t)count * CHAN_RECORD_SIZE) != 0;
    int extra_differs = extra && old->extra &&
                        (extraSize != old->extra_size || memcmp(extra, old->extra, (size_t)extraSize) != 0);
    if (!records_differ && !extra_differs)
        return;
    if (!history_open(dir, kind + 1))
        return;
    /* The library may rewrite what it undecorates: it works on copies. */
    uint8_t *is_extra = NULL;
    if (extra && old->extra && (is_extra = (uint8_t *)malloc((size_t)extraSize)) != NULL)
        memcpy(is_extra, extra, (size_t)extraSize);
    uint8_t *is_pos = is_extra, *was_pos = old->extra;
    int is_left = extraSize, was_left = old->extra_size;
    const int with_extra = is_extra && e->extra_size && e->extra_type;
    for (int i = 0; i < count; i++) {
        const int c = first + i;
        ChannelConfig is = records[i], was = old->records[i];
        if (memcmp(&is, &was, sizeof is) != 0)
            log_record(e, dir, user, kind, c, &was, &is);
        if (with_extra)
            log_extra(e, dir, user, kind, c, &was, &is, &is_pos, &is_left, &was_pos, &was_left);
    }
    free(is_extra);
}

/* ---- XML ---- */

/* 1 when the loaded file holds a channel beyond count: a fresh file would drop it. */
int holds_channels_beyond(IXMLDOMElement *root, int count)
{
    char query[96];
    snprintf(query, sizeof query, "*[local-name()='%s' and number(@id) > %d]", CHANSAVE_XML_CHANNEL, count);
    IXMLDOMNode *beyond = xml_FindByName(root, query);
    if (!beyond)
        return 0;
    beyond->Release();
    return 1;
}

/* The document to write into: the existing file's root when it is merged into, a
 * new document's root otherwise; *merging says which. Null with the error state
 * set when the file exists and cannot be read (and is not wholly replaced). */
IXMLDOMElement *open_channel_document(IXMLDOMDocument **doc, const char *path, const char *ns,
                                      const char *location, int merge, int first, int count, int *merging)
{
    *merging = 0;
    if (!*doc)
        return NULL;
    const int whole_kind_asked = !merge && first == 0;
    if (file_exists(path)) {
        if (xml_Load(*doc, path) == 0) {
            IXMLDOMElement *root = xml_RootElement(*doc);
            if (!root || !whole_kind_asked || holds_channels_beyond(root, count)) {
                *merging = 1;
                return root;
            }
            root->Release();
        } else if (!whole_kind_asked) {
            if (xml_GetError() >= 0)
                xml_SetError(-1, "Xml Load Failed");
            return NULL;
        }
        /* The whole kind is written anew: nothing of the old file is lost. */
        (*doc)->Release();
        *doc = xml_CreateDocument();
        if (!*doc)
            return NULL;
    }
    xml_ClearError();
    return cfg_xml_new_document(*doc, CHANSAVE_XML_ROOT, ns, location);
}

/* The Channel element of id under root: the existing one when merging, else new. */
IXMLDOMNode *channel_element(IXMLDOMDocument *doc, IXMLDOMElement *root, const char *id, int merging)
{
    IXMLDOMNode *channel = merging ? xml_FindByAttribute(root, CHANSAVE_XML_CHANNEL, "id", id) : NULL;
    if (channel)
        return channel;
    IXMLDOMElement *element = xml_AddElement(doc, CHANSAVE_XML_CHANNEL, root);
    xml_CreateAndAddAttributeNode(doc, "id", id, element);
    return element;
}

} // namespace

extern "C" {

const char *chan_kind_display_name(int index)
{
    return index >= 0 && index < CHANSAVE_DISPLAY_NAMES ? DISPLAY_NAMES[index] : "";
}

int cfg_write_channel_xml(const char *user, const char *dir, int kind, const ChannelConfig *records, int first,
                          int count, const void *extra, int extraSize, int merge)
{
    const char *kind_name = channel_kind_name(kind);
    if (!dir || !kind_name || first < 0 || count < 0 || (count > 0 && !records) || extraSize < 0)
        return file_fail(ERROR_INVALID_PARAMETER);
    char prefix[FILE_PATH_SIZE], ns[FILE_PATH_SIZE], location[FILE_PATH_SIZE], path[FILE_PATH_SIZE], file[16];
    snprintf(file, sizeof file, "%s.xml", kind_name);
    if (xsd_dir_prefix(dir, prefix, sizeof prefix) < 0 || xsd_channel_namespace(prefix, kind, ns, sizeof ns) < 0 ||
        xsd_channel_schema_location(prefix, kind, location, sizeof location) < 0)
        return file_fail((DWORD)errno);
    if (file_join(path, sizeof path, dir, file) < 0)
        return -1;
    int com = cfg_com_start();
    if (com < 0)
        return -1;
    xml_SetErrorSource(cfg_last_component(dir));
    ChannelEntries e;
    bind_entries(&e, dir);

    IXMLDOMDocument *doc = xml_CreateDocument();
    int merging = 0;
    IXMLDOMElement *root = open_channel_document(&doc, path, ns, location, merge, first, count, &merging);

    ChanLayout layouts[2];
    CfgLeaves layout_leaves[2] = {}, extra_leaves = {};
    uint8_t *position = (uint8_t *)extra;
    int remaining = extra ? extraSize : 0;
    const int with_extra = extra && e.extra_size && e.extra_type;
    for (int i = 0; i < count && root && xml_GetError() >= 0; i++) {
        const int c = first + i;
        ChannelConfig record = records[i];
        char area[CHANSAVE_AREA_MAX + 1], id[16];
        snprintf(area, sizeof area, "%s Channel #%d", chan_kind_display_name(record.Type), c + 1);
        xml_SetErrorArea(area);

        const int parity = record.Type & 1;
        DecoratedBuffer view = {CHAN_RECORD_SIZE, &record, 0};
        const struct structs_type *hw = e.hw_type ? e.hw_type(kind, c, &record) : NULL;
        if (hw && e.undecorate_hw)
            e.undecorate_hw(kind, c, &view);
        const struct structs_type *layout = layout_for(&layouts[parity], record.Type, hw);

        snprintf(id, sizeof id, "%d", c + 1);
        IXMLDOMNode *channel = channel_element(doc, root, id, merging);
        if (layout && view.data && cfg_leaves_of(&layout_leaves[parity], layout, hw, view.data) >= 0)
            cfg_xml_write_leaves(doc, channel, &layout_leaves[parity], layout, view.data, merging);
        decorated_release(&view);

        if (with_extra) {
            int size = e.extra_size(kind, c, &record, position);
            const struct structs_type *type = e.extra_type(kind, c, &record);
            ExtraPiece piece;
            if (type && extra_piece(&piece, position, remaining, size) == 0) {
                /* The caller's data stays as it is whatever the library does with the view. */
                uint8_t *copy = (uint8_t *)malloc(piece.size ? (size_t)piece.size : 1);
                if (copy) {
                    memcpy(copy, piece.data, (size_t)piece.size);
                    DecoratedBuffer extra_view = {piece.size, copy, 0};
                    if (e.undecorate_extra)
                        e.undecorate_extra(kind, c, &record, &extra_view);
                    if (extra_view.data && cfg_leaves_of(&extra_leaves, type, NULL, extra_view.data) >= 0)
                        cfg_xml_write_leaves(doc, channel, &extra_leaves, type, extra_view.data, merging);
                    decorated_release(&extra_view);
                    free(copy);
                } else {
                    xml_SetError(-1, "no memory for a channel's extra data");
                }
                free(piece.own);
            }
            extra_advance(&position, &remaining, size);
        }
        if (channel)
            channel->Release();
    }
    cfg_leaves_free(&layout_leaves[0]);
    cfg_leaves_free(&layout_leaves[1]);
    cfg_leaves_free(&extra_leaves);
    int r = cfg_xml_finish(doc, root, path);
    cfg_com_stop(com);
    release_entries(&e);
    if (r < 0)
        return -1;
    if (count > 1)
        xsd_write_channel_schema(user, dir, kind, records, first, count);
    return 0;
}

int cfg_save_channel_files(const char *user, const char *dir, int kind, const ChannelConfig *records, int first,
                           int count, const void *extra, int extraSize, const char *extraName, int merge)
{
    if (!dir || !channel_kind_name(kind) || first < 0 || count < 0 || extraSize < 0)
        return file_fail(ERROR_INVALID_PARAMETER);
    const int with_records = records && count > 0;
    const int want_extra = cfg_extra_asked(extra, extraSize, extraName);
    char prefix[FILE_PATH_SIZE];
    if (xsd_dir_prefix(dir, prefix, sizeof prefix) < 0)
        prefix[0] = '\0';
    ChannelEntries e;
    bind_entries(&e, dir);

    OldChannels old = {};
    int old_read = 0;
    const int history = (history_enabled(dir) & 0xFF) != 0;
    if (history) {
        if (with_records && !(old.records = (ChannelConfig *)calloc((size_t)count, CHAN_RECORD_SIZE))) {
            release_entries(&e);
            return file_fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        if (want_extra) {
            int64_t size = _strnicmp(prefix, CALC_PREFIX, sizeof CALC_PREFIX - 1) == 0
                               ? (int64_t)count * CHANSAVE_CALC_EXTRA_SIZE
                               : extraSize;
            old.extra_size = size > 0x7FFFFFFF ? 0 : (int)size;
            if (!(old.extra = (uint8_t *)calloc(1, old.extra_size ? (size_t)old.extra_size : 1))) {
                free(old.records);
                release_entries(&e);
                return file_fail(ERROR_NOT_ENOUGH_MEMORY);
            }
        }
        int r = cfg_read_channels(dir, kind, old.records, first, with_records ? count : 0, old.extra,
                                  old.extra ? old.extra_size : 0, old.extra ? extraName : NULL);
        if (r < 0 && errno == XML_CONFIG_ERROR) {
            free(old.records);
            free(old.extra);
            release_entries(&e);
            return -1;
        }
        old_read = r == 0 && old.records;
    }

    const int mode = e.doxml ? cfg_write_xml_mode(dir) : CFG_WRITE_BINARY;
    int r = 0;
    if (mode != CFG_WRITE_XML) {
        if (with_records) {
            r = write_channel_file(dir, kind, records, first, count);
            if (r == 0)
                cfg_touch_root_config_at(dir);
        }
        if (r == 0 && want_extra) {
            r = write_extra_file(dir, extraName, extra, extraSize);
            if (r == 0)
                cfg_touch_root_config_at(dir);
        }
    }
    if (r == 0 && (mode == CFG_WRITE_BOTH || mode == CFG_WRITE_XML))
        r = cfg_write_channel_xml(user, dir, kind, records, first, count, extra, extraSize, merge);
    if (r == 0 && old_read)
        log_changes(&e, dir, user, kind, records, first, count, want_extra ? extra : NULL, extraSize, &old);
    int saved_errno = errno;
    /* Every save ends its history, so the next one logs under its own context. */
    if (history)
        history_close();
    free(old.records);
    free(old.extra);
    release_entries(&e);
    errno = saved_errno;
    return r;
}

int cfg_save_channels_at(const char *user, const char *dir, int kind, const ChannelConfig *records, int first,
                         int count, const void *extra, int extraSize, const char *extraName)
{
    return cfg_save_channel_files(user, dir, kind, records, first, count, extra, extraSize, extraName, 1);
}

int cfg_save_channels_fresh(const char *user, const char *dir, int kind, const ChannelConfig *records, int first,
                            int count, const void *extra, int extraSize, const char *extraName)
{
    return cfg_save_channel_files(user, dir, kind, records, first, count, extra, extraSize, extraName, 0);
}

int cfg_save_channels(int kind, const ChannelConfig *records, int first, int count)
{
    char dir[FILE_PATH_SIZE];
    if (file_current_dir(dir, sizeof dir) < 0)
        return -1;
    return cfg_save_channel_files(NULL, dir, kind, records, first, count, NULL, 0, NULL, 1);
}

} // extern "C"
