/* VNT_CONFIG: a device's (or data processor's) device-level configuration: the binary
 * files "config" (AutoEnable and the DeviceConfig) and "saveconfig" (output-saving
 * settings) with an optional extra block file, the CommonSettings record that
 * carries the same settings in "config.xml", the one rule that chooses between XML
 * and binary, and the registry switches ReadXML, WriteXML and ExcelCompatibleXSD.
 *
 * The driver calls cfg_read_device_config and cfg_read_save_settings at start-up and
 * at every reconfigure, with its device directory as the current directory; the
 * channel file reload, the XML readers and the savers use the rule and switches.
 *
 * Errors: -1 with errno; a file that is shorter than what is read gives
 * ERROR_HANDLE_EOF (38); an error found in "config.xml" gives errno and the last
 * error 1465 with the text of xml_ErrorText(). */
#ifndef VNT_CONFIG_H
#define VNT_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CFG_FILE_CONFIG      "config"
#define CFG_FILE_SAVECONFIG  "saveconfig"
#define CFG_FILE_XML         "config.xml"
#define CFG_SAVECONFIG_SIZE  6
#define CFG_ERROR_AREA       "Dev/Proc Config"
#define CFG_ROOT_SUFFIX      "\\CURRENT_CONFIG" /* the configuration root's own name */

/* Registry switches under REGISTRY_PRODUCT_KEY. */
#define CFG_VALUE_READ_XML   "ReadXML"
#define CFG_VALUE_WRITE_XML  "WriteXML"
#define CFG_VALUE_EXCEL_XSD  "ExcelCompatibleXSD"
#define CFG_XML_PRODUCT      "Tarnix" /* the product that reads and writes XML by default */

#define CFG_WRITE_BINARY 0 /* "BIN" */
#define CFG_WRITE_BOTH   1 /* "BOTH" */
#define CFG_WRITE_XML    2 /* "XML" */

#pragma pack(push, 1)
/* The four settings as they go to and from "config.xml" (booleans as 4-byte
 * integers, written "Off"/"On"). */
typedef struct CommonSettings {
    uint32_t AutoEnable;  /* 0 */
    uint32_t SaveOutputs; /* 4 */
    uint32_t SaveByTag;   /* 8 */
    uint32_t SaveRate;    /* 12 milliseconds between saves */
} CommonSettings;
#pragma pack(pop)

/* Reads the groups of outputs asked for: AutoEnable when autoEnable is not null;
 * the save settings when saveOutputs is not null (saveByTag and saveRate must be
 * valid then); the DeviceConfig when cfg is not null and cfgSize not 0; the extra
 * block when extra is not null, extraSize not 0 and extraName not empty. */
int cfg_read_config(const char *dir, void *cfg, int cfgSize, void *extra, int extraSize, const char *extraName,
                    uint8_t *autoEnable, uint8_t *saveOutputs, uint8_t *saveByTag, int32_t *saveRate);
int cfg_read_device_config_at(const char *dir, void *cfg, int cfgSize, void *extra, int extraSize,
                              const char *extraName);
/* The current directory's DeviceConfig (the driver gives 704). */
int cfg_read_device_config(void *cfg, int cfgSize);
/* The current directory's "saveconfig". */
int cfg_read_save_settings(uint8_t *saveOutputs, uint8_t *saveByTag, int32_t *saveRate);

/* The process-global CommonSettings value the XML branch converts into. */
CommonSettings *cfg_common_settings(void);
/* CommonSettings as a typed structure: the element names, order and texts of the
 * four settings in "config.xml". */
struct structs_type;
extern const struct structs_type cfg_common_settings_type;

/* 1, or 0 for the configuration root itself (a path ending in \CURRENT_CONFIG,
 * any case) and for a null path. */
int cfg_xml_allowed_dir(const char *path);
/* The switches of the machine that holds path (a "\\machine\..." path: that
 * machine's registry; otherwise the local one); a missing value gives the default. */
int cfg_read_xml_enabled(const char *path);
int cfg_write_xml_mode(const char *path);
int cfg_excel_compatible_xsd(const char *path);

/* The one rule for XML or binary: 1 when the directory's library exports Ex_DoXml
 * (has_doxml: 1 yes, 0 no, -1 ask ext_supports_xml(dir)), the directory may hold
 * XML, ReadXML is on for it and the file "dir\file_name" exists. */
int cfg_use_xml(const char *dir, const char *file_name, int has_doxml);

/* The group rule of the extra block: extra not null, extraSize not 0 and extraName
 * not empty. */
int cfg_extra_asked(const void *extra, int extraSize, const char *extraName);
/* The extra block of "dir\name": zero-filled, then read from the offset that
 * offset_entry (Ex_Get_Config_Extra_FileOffset, may be null: 0) gives; bytes the
 * file does not hold stay zero and a missing file is no failure. An offset outside
 * the file fails with ERROR_INVALID_DATA. 0 / -1. */
int cfg_read_extra_block(const char *dir, const char *name, void *extra, int extraSize,
                         int (__cdecl *offset_entry)(void *extra, int extraSize));

#ifdef __cplusplus
}

static_assert(sizeof(CommonSettings) == 16, "CommonSettings is 16 bytes");
static_assert(offsetof(CommonSettings, SaveOutputs) == 4 && offsetof(CommonSettings, SaveByTag) == 8 &&
                  offsetof(CommonSettings, SaveRate) == 12,
              "CommonSettings fields");
#endif

#endif
