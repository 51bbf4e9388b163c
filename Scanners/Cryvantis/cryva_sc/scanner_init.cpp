/* The driver's initialisation: the device configuration and the output-saving
 * settings, the channel sections of every kind the device record names, the kind
 * views over them and the private block, the restored references and outputs, and
 * the names put into alarm records. Also the saving of changed outputs, which the
 * main loop calls when it is due.
 *
 * Called once by main (scanner_init), by the main loop and the stop
 * (scanner_save_outputs), and read by every other framework module through
 * kind_views and scanner.h.
 *
 * Every view pointer is set before anything that can fail (a channel file that
 * cannot be read, say), so a start-up that stops part-way marks complete views only
 * and never follows a null array. */
#include "scanner.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "VNT_REPORT.h"
#include "VNT_SECDIR.h"
#include "VNT_SECTION.h"
#include "VNT_TIMESTAMP.h"
#include "VNT_CHANFILE.h"
#include "VNT_CONFIG.h"
#include "VNT_SAVED.h"

DeviceConfig scanner_config;
uint8_t SaveOutputs, SaveByTag;
int32_t SaveRate;
Timestamp scanner_next_save;
int scanner_save_needed[CHANNEL_KINDS_PER_DEVICE];
char scanner_computer[16];
char scanner_user[257];

static void *private_block;

int scanner_kind_served(int kind)
{
    const KindView *view = &kind_views[kind];
    if (!view->data_section || !view->header || !view->configuration || !view->evaluated_status ||
        !view->published_status)
        return 0;
    if (scanner_kind_analogue(kind) && (!view->evaluated_values || !view->published_values || !view->last_significant))
        return 0;
    return 1;
}

/* The saved values files' stem: the record's configuration directory name. */
static const char *save_stem(void)
{
    static char stem[sizeof scanner_record->directory + 1];
    return text_copy_field(stem, scanner_record->directory, (int)sizeof scanner_record->directory);
}

/* A device or channel configuration that cannot be read; the start-up message
 * carries the whole errno. */
static int config_failure(void)
{
    int code = errno;
    scanner_post_failure(dev_handler_table.config_error_format, code, 1);
    errno = code;
    return -1;
}

/* The channel data section of a kind, with the part of the view that needs only
 * it; its private size is added to *size. 0 when the kind is not served. */
static int map_data_section(int kind, size_t *size)
{
    KindView *view = &kind_views[kind];
    const ChannelPrefix *prefix = &scanner_record->prefixes[kind];
    if (!prefix->code[0])
        return 0;
    SectionHeader *section = secdir_data_section(prefix);
    if (!section)
        return 0;
    ChannelDataHeader *header = (ChannelDataHeader *)section_data(section);
    int length = secdir_section_length(section);
    int per_channel = scanner_kind_analogue(kind) ? 8 : 4;
    int sections_count = header->channel_count;
    /* The arrays the view points into must lie inside the section. */
    if (length < (int)sizeof(ChannelDataHeader) ||
        (int64_t)length < (int64_t)sizeof(ChannelDataHeader) + (int64_t)per_channel * sections_count)
        return 0;
    uint16_t count = header->channel_count < dev_channel_limits[kind] ? header->channel_count : dev_channel_limits[kind];
    dev_channel_limits[kind] = count;
    view->data_section = section;
    view->header = header;
    view->count = count;
    int bytes = header->bytes_per_channel;
    if ((int64_t)length >= (int64_t)(bytes + (int)sizeof(ChannelStateRecord)) * sections_count + 20)
        view->state_records = (ChannelStateRecord *)((unsigned char *)header + sizeof(ChannelDataHeader) +
                                                     (size_t)bytes * sections_count);
    *size += 4u * count;
    if (scanner_kind_analogue(kind))
        *size += 8u * count;
    if (kind == KIND_AI || kind == KIND_CI)
        *size += 4u * count;
    return 1;
}

/* Points the kind's view at the section's arrays and its share of the private
 * block (*cursor moves past it). 0 when the kind's configuration section does not
 * open: the kind is then not served at all. */
static int set_view_pointers(int kind, unsigned char **cursor)
{
    KindView *view = &kind_views[kind];
    ChannelConfig *records = (ChannelConfig *)secdir_conf_records(&scanner_record->prefixes[kind]);
    if (!records) {
        memset(view, 0, sizeof *view);
        return 0;
    }
    view->conf_section = secdir_conf_section(&scanner_record->prefixes[kind]);
    view->configuration = records;

    ChannelStatus *section_words = (ChannelStatus *)((unsigned char *)view->header + sizeof(ChannelDataHeader));
    ChannelStatus *private_words = (ChannelStatus *)*cursor;
    *cursor += 4u * view->count;
    int output = scanner_kind_output(kind);
    view->evaluated_status = output ? section_words : private_words;
    view->published_status = output ? private_words : section_words;

    if (scanner_kind_analogue(kind)) {
        float *section_values = (float *)(section_words + view->header->channel_count);
        float *private_values = (float *)*cursor;
        *cursor += 4u * view->count;
        view->evaluated_values = output ? section_values : private_values;
        view->published_values = output ? private_values : section_values;
        view->last_significant = (float *)*cursor;
        *cursor += 4u * view->count;
        uint32_t no_value = KIND_NO_VALUE_BITS;
        for (int i = 0; i < view->count; i++)
            memcpy(&view->last_significant[i], &no_value, sizeof no_value);
    }
    if (kind == KIND_AI || kind == KIND_CI) {
        view->references = (float *)*cursor;
        *cursor += 4u * view->count;
    }
    return 1;
}

void scanner_clear_references(KindView *view)
{
    for (int i = 0; i < view->count; i++) {
        const ChannelConfig *record = &view->configuration[i];
        uint32_t flags = record->ChannelFlags;
        if (!(flags & AnalogChannelFlags::Enable) || (record->Type != KIND_AI && record->Type != KIND_CI) ||
            !(flags & AnalogChannelFlags::ReferenceEnable))
            view->references[i] = 0.0f;
    }
}

/* The kind's channel file, then its saved outputs (into the section, which the
 * reader locks while it writes: the server's displays read it meanwhile) or
 * references. */
static int load_kind(int kind)
{
    KindView *view = &kind_views[kind];
    if (cfg_reload_channel_file(kind, view->header) == -1)
        return config_failure();
    if (scanner_kind_output(kind) && SaveOutputs) {
        void *target = kind == KIND_AO ? (void *)view->evaluated_values : (void *)view->evaluated_status;
        saved_values_read(save_stem(), kind, SaveByTag, target, view->configuration, view->count, view->data_section);
    }
    if (kind == KIND_AI || kind == KIND_CI) {
        saved_values_read(save_stem(), kind, 0, view->references, view->configuration, view->count, NULL);
        scanner_clear_references(view);
    }
    return 0;
}

int scanner_init(void)
{
    if (cfg_read_device_config(&scanner_config, (int)sizeof scanner_config) == -1)
        return config_failure();
    memcpy(scanner_record->device_config, &scanner_config, sizeof scanner_config);

    if (cfg_read_save_settings(&SaveOutputs, &SaveByTag, &SaveRate) == -1) {
        SaveOutputs = 0;
    } else if (SaveOutputs) {
        if (SaveRate < SCANNER_SAVE_RATE_MIN)
            SaveRate = SCANNER_SAVE_RATE_MIN;
        Timestamp now;
        timestamp_now(&now);
        scanner_next_save = *timestamp_next_period(&now, &now, SaveRate);
    }

    size_t size = 0;
    for (int kind = 0; kind < CHANNEL_KINDS_PER_DEVICE; kind++)
        map_data_section(kind, &size);

    if (dev_load_path_descriptors(scanner_record) == -1) {
        int code = errno;
        report_message("CAN'T LOAD PATH DESCS -%04d", code & 0xFFF);
        scanner_exit(code);
    }

    private_block = calloc(1, size ? size : 1);
    if (!private_block) {
        int code = errno ? errno : ENOMEM;
        report_message("CAN'T GET MEMORY -%04d", code & 0xFFF);
        errno = code;
        return -1;
    }
    unsigned char *cursor = (unsigned char *)private_block;
    for (int kind = 0; kind < CHANNEL_KINDS_PER_DEVICE; kind++)
        if (kind_views[kind].data_section)
            set_view_pointers(kind, &cursor);

    for (int kind = 0; kind < CHANNEL_KINDS_PER_DEVICE; kind++)
        if (scanner_kind_served(kind) && load_kind(kind) == -1)
            return -1;

    DWORD n = sizeof scanner_computer;
    if (!GetComputerNameA(scanner_computer, &n))
        scanner_computer[0] = 0;
    scanner_computer[sizeof scanner_computer - 1] = 0;
    n = sizeof scanner_user;
    if (!GetUserNameA(scanner_user, &n))
        scanner_user[0] = 0;
    scanner_user[sizeof scanner_user - 1] = 0;
    return 0;
}

void scanner_save_outputs(void)
{
    static const int outputs[] = {KIND_AO, KIND_DO};
    for (int kind : outputs) {
        KindView *view = &kind_views[kind];
        if (!scanner_kind_served(kind) || !scanner_save_needed[kind])
            continue;
        scanner_save_needed[kind] = 0;
        /* The private arrays hold what the last scan published. */
        const void *values = kind == KIND_AO ? (const void *)view->published_values : (const void *)view->published_status;
        saved_values_write(save_stem(), kind, values, view->configuration, view->count);
    }
}

void scanner_free_views(void)
{
    memset(kind_views, 0, sizeof kind_views);
    free(private_block);
    private_block = NULL;
}
