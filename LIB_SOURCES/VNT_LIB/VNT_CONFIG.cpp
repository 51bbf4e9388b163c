/* VNT_CONFIG: reads a device's (or data processor's) device-level configuration and
 * decides between its binary and XML forms. Called by the driver at start-up and at
 * every reconfigure (cfg_read_device_config, cfg_read_save_settings), by the channel
 * file reload (cfg_use_xml) and by the savers (the registry switches).
 *
 * One rule decides XML or binary for every reader, so the device configuration and
 * the channel files of one directory are never read in different forms.
 *
 * The reading of "config.xml" itself is VNT_XMLREAD's.
 *
 * The registry switches are read from the registry of the machine that holds the
 * directory (a "\\machine\share\..." path), the local one otherwise; an unreachable
 * machine or a missing value gives the defaults, which depend on the product name. */
#include "VNT_CONFIG.h"

#include "VNT_EXTLIB.h"
#include "VNT_FILES.h"
#include "VNT_REGISTRY.h"
#include "VNT_SERVER.h"
#include "VNT_XML.h"
#include "VNT_XMLREAD.h"
#include "structs.h"
#include "structs_type_boolean.h"
#include "structs_type_int.h"
#include "structs_type_struct.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const int CONFIG_OFFSET = 1;        /* the DeviceConfig follows AutoEnable */
const size_t SWITCH_TEXT_SIZE = 10; /* ReadXML and WriteXML are read into 10 bytes */
const size_t MACHINE_NAME_MAX = 259;

CommonSettings g_common_settings;

const struct structs_field common_settings_fields[] = {
    STRUCTS_FIELD(CommonSettings, AutoEnable, &structs_type_boolean_int_onoff),
    STRUCTS_FIELD(CommonSettings, SaveOutputs, &structs_type_boolean_int_onoff),
    STRUCTS_FIELD(CommonSettings, SaveByTag, &structs_type_boolean_int_onoff),
    STRUCTS_FIELD(CommonSettings, SaveRate, &structs_type_uint32),
    STRUCTS_FIELD_END,
};

/* ---- the machine of a path ---- */

/* The machine of a "\\machine\..." path into out: 1; 0 for a local path; -1 for a
 * machine name too long to be one (the defaults are used then). */
int path_machine(const char *path, char *out, size_t out_size)
{
    if (!path || path[0] != '\\' || path[1] != '\\')
        return 0;
    const char *end = strchr(path + 2, '\\');
    if (!end)
        return 0;
    size_t n = (size_t)(end - (path + 2));
    if (n > MACHINE_NAME_MAX || n >= out_size)
        return -1;
    memcpy(out, path + 2, n);
    out[n] = '\0';
    return 1;
}

/* HKEY_LOCAL_MACHINE of the machine that holds path: 1 with *root (a remote key
 * that *remote says to close); 0 when that machine cannot be reached. */
int switch_root(const char *path, HKEY *root, int *remote)
{
    char machine[MACHINE_NAME_MAX + 1];
    *root = HKEY_LOCAL_MACHINE;
    *remote = 0;
    int m = path_machine(path, machine, sizeof machine);
    if (m < 0)
        return 0;
    if (m == 0 || srv_is_local(machine))
        return 1;
    char unc[MACHINE_NAME_MAX + 3];
    snprintf(unc, sizeof unc, "\\\\%s", machine);
    if (RegConnectRegistryA(unc, HKEY_LOCAL_MACHINE, root) != ERROR_SUCCESS)
        return 0;
    *remote = 1;
    return 1;
}

int product_is_xml_default(void)
{
    return _stricmp(registry_product_name(), CFG_XML_PRODUCT) == 0;
}

/* A switch's text, upper-cased rules applied by the caller: 1 when it was read. */
int read_switch_text(const char *path, const char *value_name, char *out)
{
    HKEY root;
    int remote;
    if (!switch_root(path, &root, &remote))
        return 0;
    LONG r = registry_read_text(root, REGISTRY_PRODUCT_KEY, value_name, out, (uint32_t)SWITCH_TEXT_SIZE);
    if (remote)
        RegCloseKey(root);
    return r == ERROR_SUCCESS;
}

/* ---- the binary files ---- */

int read_auto_enable(const char *dir, uint8_t *autoEnable)
{
    /* Open-always: reading the setting creates the file (empty) where it is missing. */
    HANDLE f = file_open_in(dir, CFG_FILE_CONFIG, OPEN_ALWAYS);
    if (f == INVALID_HANDLE_VALUE)
        return -1;
    int r = file_read_exact(f, autoEnable, 1, 0);
    file_close(&f);
    return r;
}

int read_save_settings(const char *dir, uint8_t *saveOutputs, uint8_t *saveByTag, int32_t *saveRate)
{
    HANDLE f = file_open_in(dir, CFG_FILE_SAVECONFIG, OPEN_EXISTING);
    if (f == INVALID_HANDLE_VALUE)
        return -1;
    int32_t rate = 0;
    int r = file_read_exact(f, saveOutputs, 1, 0);
    if (r == 0)
        r = file_read_exact(f, saveByTag, 1, 1);
    if (r == 0)
        r = file_read_exact(f, &rate, sizeof rate, 2);
    if (r == 0)
        *saveRate = rate; /* the file is little-endian, as is the machine */
    file_close(&f);
    return r;
}

int read_device_config(const char *dir, void *cfg, int cfgSize)
{
    HANDLE f = file_open_in(dir, CFG_FILE_CONFIG, OPEN_EXISTING);
    if (f == INVALID_HANDLE_VALUE)
        return -1;
    int r = file_read_exact(f, cfg, (DWORD)cfgSize, CONFIG_OFFSET);
    file_close(&f);
    return r;
}

/* The binary files, each group only when asked for. The settings arrive as the
 * caller's private copies; the DeviceConfig is read into a private buffer and
 * copied to cfg only after the extra block, read last, which reaches extra only
 * when it was read itself. So a short file changes none of the caller's records. */
int read_binary(const char *dir, void *cfg, int cfgSize, void *extra, int extraSize, const char *extraName,
                ExGetConfigExtraFileOffsetFn offset_entry, uint8_t *autoEnable, uint8_t *saveOutputs,
                uint8_t *saveByTag, int32_t *saveRate)
{
    const int cfg_asked = cfg && cfgSize != 0;
    if (cfg_asked && cfgSize < 0)
        return file_fail(ERROR_INVALID_PARAMETER);
    void *plain = cfg_asked ? malloc((size_t)cfgSize) : NULL;
    if (cfg_asked && !plain)
        return file_fail(ERROR_NOT_ENOUGH_MEMORY);
    int r = 0;
    if (autoEnable)
        r = read_auto_enable(dir, autoEnable);
    if (r == 0 && saveOutputs)
        r = read_save_settings(dir, saveOutputs, saveByTag, saveRate);
    if (r == 0 && cfg_asked)
        r = read_device_config(dir, plain, cfgSize);
    if (r == 0 && cfg_extra_asked(extra, extraSize, extraName))
        r = cfg_read_extra_block(dir, extraName, extra, extraSize, offset_entry);
    if (r == 0 && cfg_asked)
        memcpy(cfg, plain, (size_t)cfgSize);
    free(plain);
    return r;
}

/* The last component of dir, or "" when it has none. */
const char *last_component(const char *dir)
{
    const char *slash = strrchr(dir, '\\');
    return slash ? slash + 1 : "";
}

} // namespace

extern "C" {

const struct structs_type cfg_common_settings_type = STRUCTS_STRUCT_TYPE(CommonSettings, common_settings_fields);

int cfg_read_extra_block(const char *dir, const char *name, void *extra, int extraSize,
                         int (__cdecl *offset_entry)(void *extra, int extraSize))
{
    if (extraSize < 0)
        return file_fail(ERROR_INVALID_PARAMETER);
    HANDLE f = file_open_in(dir, name, OPEN_EXISTING);
    if (f == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND)
        return -1;
    /* The block is built in a private buffer and reaches extra only when it was read:
     * a refused offset or a failed read leaves the caller's block as it was. */
    void *block = calloc(1, extraSize ? (size_t)extraSize : 1);
    int r = block ? 0 : file_fail(ERROR_NOT_ENOUGH_MEMORY);
    if (r == 0 && f != INVALID_HANDLE_VALUE) { /* a missing file leaves the block zero */
        int64_t offset = offset_entry ? offset_entry(block, extraSize) : 0, size = 0;
        r = file_size(f, &size);
        /* The library and the file must agree on where the block stands. */
        if (r == 0 && (offset < 0 || offset > size))
            r = file_fail(ERROR_INVALID_DATA);
        if (r == 0)
            r = file_read_upto(f, block, (DWORD)extraSize, offset) < 0 ? -1 : 0;
    }
    file_close(&f);
    if (r == 0)
        memcpy(extra, block, (size_t)extraSize);
    free(block);
    return r;
}

int cfg_extra_asked(const void *extra, int extraSize, const char *extraName)
{
    return extra && extraSize != 0 && extraName && extraName[0];
}

int cfg_read_config(const char *dir, void *cfg, int cfgSize, void *extra, int extraSize, const char *extraName,
                    uint8_t *autoEnable, uint8_t *saveOutputs, uint8_t *saveByTag, int32_t *saveRate)
{
    if (!dir || (saveOutputs && (!saveByTag || !saveRate)))
        return file_fail(ERROR_INVALID_PARAMETER);
    xml_SetErrorSource(last_component(dir));
    xml_SetErrorArea(CFG_ERROR_AREA);

    HMODULE library = ext_load_library(dir); /* none at all is allowed */
    int has_doxml = ext_entry(library, EX_DO_XML) != NULL;
    ExGetConfigExtraFileOffsetFn offset_entry =
        (ExGetConfigExtraFileOffsetFn)(void *)ext_entry(library, EX_GET_CONFIG_EXTRA_FILEOFFSET);

    /* The settings go to private copies (starting as the caller's) and reach the
     * caller only when the whole read succeeded; the device configuration and the
     * extra block are kept private by each branch itself. */
    uint8_t auto_enable = autoEnable ? *autoEnable : 0;
    uint8_t save_outputs = saveOutputs ? *saveOutputs : 0;
    uint8_t save_by_tag = saveOutputs ? *saveByTag : 0;
    int32_t save_rate = saveOutputs ? *saveRate : 0;
    uint8_t *a = autoEnable ? &auto_enable : NULL;
    uint8_t *so = saveOutputs ? &save_outputs : NULL;
    int r;
    if (cfg_use_xml(dir, CFG_FILE_XML, has_doxml))
        r = cfg_xml_read_config(dir, library, cfg, cfgSize, extra, extraSize, extraName, a, so, &save_by_tag,
                                &save_rate);
    else
        r = read_binary(dir, cfg, cfgSize, extra, extraSize, extraName, offset_entry, a, so, &save_by_tag,
                        &save_rate);
    if (r == 0) {
        if (autoEnable)
            *autoEnable = auto_enable;
        if (saveOutputs) {
            *saveOutputs = save_outputs;
            *saveByTag = save_by_tag;
            *saveRate = save_rate;
        }
    }
    ext_free_library(library);
    return r;
}

int cfg_read_device_config_at(const char *dir, void *cfg, int cfgSize, void *extra, int extraSize,
                              const char *extraName)
{
    return cfg_read_config(dir, cfg, cfgSize, extra, extraSize, extraName, NULL, NULL, NULL, NULL);
}

int cfg_read_device_config(void *cfg, int cfgSize)
{
    char dir[FILE_PATH_SIZE];
    if (file_current_dir(dir, sizeof dir) < 0)
        return -1;
    return cfg_read_config(dir, cfg, cfgSize, NULL, 0, NULL, NULL, NULL, NULL, NULL);
}

int cfg_read_save_settings(uint8_t *saveOutputs, uint8_t *saveByTag, int32_t *saveRate)
{
    char dir[FILE_PATH_SIZE];
    if (!saveOutputs || !saveByTag || !saveRate)
        return file_fail(ERROR_INVALID_PARAMETER);
    if (file_current_dir(dir, sizeof dir) < 0)
        return -1;
    return cfg_read_config(dir, NULL, 0, NULL, 0, NULL, NULL, saveOutputs, saveByTag, saveRate);
}

CommonSettings *cfg_common_settings(void)
{
    return &g_common_settings;
}

int cfg_xml_allowed_dir(const char *path)
{
    if (!path)
        return 0;
    size_t n = strlen(path), w = sizeof CFG_ROOT_SUFFIX - 1;
    if (n < w)
        return 1;
    return _stricmp(path + n - w, CFG_ROOT_SUFFIX) != 0;
}

int cfg_read_xml_enabled(const char *path)
{
    int fallback = product_is_xml_default();
    char text[SWITCH_TEXT_SIZE];
    if (!read_switch_text(path, CFG_VALUE_READ_XML, text))
        return fallback;
    if (_stricmp(text, "ON") == 0)
        return 1;
    if (_stricmp(text, "OFF") == 0)
        return 0;
    return fallback;
}

int cfg_write_xml_mode(const char *path)
{
    char text[SWITCH_TEXT_SIZE];
    if (!read_switch_text(path, CFG_VALUE_WRITE_XML, text))
        return product_is_xml_default() ? CFG_WRITE_XML : CFG_WRITE_BINARY;
    if (_stricmp(text, "XML") == 0)
        return CFG_WRITE_XML;
    if (_stricmp(text, "BOTH") == 0)
        return CFG_WRITE_BOTH;
    return CFG_WRITE_BINARY; /* "BIN" and any other text */
}

int cfg_excel_compatible_xsd(const char *path)
{
    const int fallback = 1;
    HKEY root;
    int remote;
    if (!switch_root(path, &root, &remote))
        return fallback;
    DWORD value = 0;
    uint32_t type = 0, size = sizeof value;
    LONG r = registry_access_value(root, REGISTRY_PRODUCT_KEY, KEY_QUERY_VALUE, CFG_VALUE_EXCEL_XSD, &type, &value,
                                   &size);
    if (remote)
        RegCloseKey(root);
    return r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? (int)value : fallback;
}

int cfg_use_xml(const char *dir, const char *file_name, int has_doxml)
{
    if (!dir || !file_name)
        return 0;
    if (has_doxml < 0)
        has_doxml = ext_supports_xml(dir);
    if (!has_doxml || !cfg_xml_allowed_dir(dir) || !cfg_read_xml_enabled(dir))
        return 0;
    char path[FILE_PATH_SIZE];
    return file_join(path, sizeof path, dir, file_name) == 0 && file_exists(path);
}

} // extern "C"
