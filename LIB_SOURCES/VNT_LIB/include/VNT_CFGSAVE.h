/* VNT_CFGSAVE: the configuration saver. Writes the device-level configuration of one
 * device (or data processor) directory: the binary files "config" (AutoEnable at
 * byte 0, the DeviceConfig from byte 1) and "saveconfig" (SaveOutputs, SaveByTag,
 * SaveRate), an extra block file named by the caller, and "config.xml" with its
 * schema, in the forms that the WriteXML switch and the directory's extension
 * library (Ex_DoXml) select. With the change history on, every changed setting is
 * logged against what the directory held before the save.
 *
 * A library entry point for configuration tools; the driver never calls it. The
 * channel saver (VNT_CHANSAVE) shares the root touch, the file opening, the COM
 * start and the XML helpers below.
 *
 * Files are written in place, each opened for reading and writing, shared, created
 * when missing; a failed file ends the save and leaves the files written before it.
 * After a save the configuration root's "config" is touched (its first byte written
 * back unchanged) so that its time tells the server that something changed; the
 * root's file is the one above the saved directory, or the root's own when the root
 * itself is saved, whatever the process's current directory is.
 *
 * Not reentrant: the process-wide CommonSettings value, the XML layer's error state
 * and the change history are shared. Callers serialise saves.
 *
 * Results: 0, or -1 with errno (the XML writer also sets the thread's last error;
 * an XML failure is 1465 with xml_ErrorText() reported to the event log). */
#ifndef VNT_CFGSAVE_H
#define VNT_CFGSAVE_H

#include <windows.h>
#include <msxml2.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct structs_type;

#define CFG_XML_DECLARATION "version='1.0' encoding='UTF-8'"
#define CFG_XML_ROOT        "Configs"
#define CFG_XML_CONFIG      "Config"

/* Saves into the process's current directory: no extra block, no common settings,
 * no user. */
int cfg_save_device_config(const void *cfg, int size);
/* The same into dir, without common settings. */
int cfg_save_device_config_at(const char *user, const char *dir, const void *cfg, int size, const void *extra,
                              int extraSize, const char *extraName);
/* The full form. user: the name in history entries (null or empty: the logged-on
 * user). A null pointer among the four settings leaves that setting unwritten;
 * saveByTag and saveRate go with saveOutputs and must be given whenever it is. */
int cfg_save_device_settings(const char *user, const char *dir, const void *cfg, int size, const void *extra,
                             int extraSize, const char *extraName, const uint8_t *autoEnable,
                             const uint8_t *saveOutputs, const uint8_t *saveByTag, const int32_t *saveRate);
/* Writes "dir\config.xml" (merged into an existing file, which must then be
 * readable) and then, when a DeviceConfig is given, the configuration schema. */
int cfg_write_config_xml(const char *user, const char *dir, const void *cfg, int size, const void *extra,
                         int extraSize, const char *extraName, const uint8_t *autoEnable,
                         const uint8_t *saveOutputs, const uint8_t *saveByTag, const int32_t *saveRate);

/* Rewrites the first byte of the configuration root's "config" with its own value
 * (existing file only): the root's own when dir is the root, else the one in dir's
 * parent. */
int cfg_touch_root_config_at(const char *dir);
/* The same for the process's current directory. */
int cfg_touch_root_config(void);

/* 1 when dir is the configuration root itself: it ends in "\CURRENT_CONFIG" (any
 * case) or equals the resolved VNT_CURRENT_CONFIG. */
int cfg_is_config_root(const char *dir);
/* FreeLibrary of an extension library (null: nothing), keeping errno and the last
 * error of the operation that ends; the handle becomes null. */
void cfg_free_library(HMODULE *library);
/* The last component of dir, or "" when it has none. */
const char *cfg_last_component(const char *dir);
/* Opens "dir\name" for reading and writing, shared, created when missing:
 * INVALID_HANDLE_VALUE with errno on failure. */
HANDLE cfg_open_for_write(const char *dir, const char *name);

/* COM on the calling thread for one XML write: 1 started (end it with
 * cfg_com_stop(1)), 0 already started in another mode (accepted, left alone), -1
 * when it cannot be started: the XML error state says so, it is reported, and
 * errno and the last error are 1465. */
int cfg_com_start(void);
void cfg_com_stop(int started);
/* Test seam: Wine always starts COM, so a test forces the start's result (a failing
 * HRESULT; S_OK removes the override). */
void cfg_seam_com_result(HRESULT result);

/* A type's leaf names (structs_traverse, "TEMPORARY"), kept while the same type
 * (and key, for types rebuilt per record) is asked again. */
typedef struct CfgLeaves {
    const struct structs_type *type;
    const void *key;
    char **names;
    int count;
} CfgLeaves;
/* The leaves of type over data into leaves (kept when type and key are those of
 * the previous call): the count, or -1 (the XML error state set). */
int cfg_leaves_of(CfgLeaves *leaves, const struct structs_type *type, const void *key, const void *data);
void cfg_leaves_free(CfgLeaves *leaves);
/* Writes leaves[first ..] of type over data under parent, one element per leaf
 * named by its dotted name with its text as content; replace: in place of a child
 * of the same name (appended when there is none), else appended. Stops at the
 * first XML failure (the error state holds it). */
void cfg_xml_write_leaves(IXMLDOMDocument *doc, IXMLDOMNode *parent, const CfgLeaves *leaves,
                          const struct structs_type *type, const void *data, int replace);
/* A new document: the "xml" declaration, the comment, and the root element name
 * with "xmlns:xsi", "xmlns" = ns and "xsi:schemaLocation" = location. The root, or
 * null (the error state set). */
IXMLDOMElement *cfg_xml_new_document(IXMLDOMDocument *doc, const char *root_name, const char *ns,
                                     const char *location);
/* The end of an XML write: indent and save the document under path when root is
 * there, release root and document; then when the error state is set, report
 * xml_ErrorText() and fail with 1465 (-1), else 0. */
int cfg_xml_finish(IXMLDOMDocument *doc, IXMLDOMElement *root, const char *path);

#ifdef __cplusplus
}
#endif

#endif
