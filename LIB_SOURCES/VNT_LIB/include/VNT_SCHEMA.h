/* VNT_SCHEMA: the XML Schema (XSD) files that describe a device type's "config.xml"
 * and its channel XML files, derived from the typed-structure types alone: one
 * element per leaf of a type, its simple type chosen by the leaf type's family.
 *
 * The configuration savers call the writers after they saved the XML form (the
 * device saver after "config.xml", the channel saver after a save of more than one
 * channel), so that the namespace and "xsi:schemaLocation" they wrote point at a
 * schema that matches. The schemas go to the directory "SCHEMA" beside the device
 * directories, that is into the configuration root. The savers build their
 * namespace URIs and schema locations with the helpers below, so both sides name
 * the same namespace.
 *
 * Results: 0, or -1 with errno and the thread's last error 1465 (the text is
 * xml_ErrorText(), reported to the event log already). Not reentrant: the XML
 * layer's error record is process-global. */
#ifndef VNT_SCHEMA_H
#define VNT_SCHEMA_H

#include <windows.h>
#include <msxml2.h>

#include <stddef.h>

#include "VNT_CHANNEL.h"
#include "structs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XSD_SCHEMA_DIR     "SCHEMA"          /* beside the device directories */
#define XSD_ERROR_AREA     "Creating Schema" /* XML error area of both writers */
#define XSD_COMMENT        "Created Automatically by Quilvane Suite."
#define XSD_NAMESPACE_HOST "http://www.velmorquist.com" /* the maker's domain */
#define XSD_NS_SCHEMA      "http://www.w3.org/2001/XMLSchema"
#define XSD_NS_INSTANCE    "http://www.w3.org/2001/XMLSchema-instance"
#define XSD_PREFIX_MAX     5 /* characters of the prefix that name files and namespaces */
#define XSD_COMMON_LEAVES  9 /* Enable .. EventEnable: the part both channel layouts share */

/* The directory prefix: the directory's last path component cut at its last '_'
 * (the whole component when it has none), into out. */
int xsd_dir_prefix(const char *dir, char *out, size_t size);
/* The configuration namespace URI: the maker's host with the path "/%1.5s". */
int xsd_config_namespace(const char *prefix, char *out, size_t size);
/* The channel namespace URI: the path "/%1.5s_%s" (prefix, kind name "ai" .. "dc"). */
int xsd_channel_namespace(const char *prefix, int kind, char *out, size_t size);
/* The "xsi:schemaLocation" value of "config.xml": the namespace URI, one blank and
 * "../SCHEMA/%1.5s.xsd". */
int xsd_config_schema_location(const char *prefix, char *out, size_t size);
/* The same for a channel file: "../SCHEMA/%1.5s_%s.xsd". */
int xsd_channel_schema_location(const char *prefix, int kind, char *out, size_t size);
/* All five: 0, or -1 with errno EINVAL (no directory or prefix, a kind outside
 * 0..6, or out too small; out then holds an empty text). */

/* Appends to parent (an "xs:sequence") one "xs:element" with its "xs:simpleType"
 * for each leaf of type from leaf index first on, at most max leaves counted from
 * the start (max 0: all). A null type adds nothing. Returns the XML error state
 * (negative on failure, the failing leaf named in the message); -1 when the state
 * was set already or doc or parent is missing. */
int xsd_write_leaves(IXMLDOMDocument *doc, IXMLDOMNode *parent, const struct structs_type *type, int first,
                     int max);

/* "SCHEMA\%1.5s.xsd" beside dir: the common settings, then the leaves of the
 * extension library's configuration type (when cfg is given) and of its extra-block
 * type (when extra is given). Nothing is written while WriteXML is BIN. The user is
 * not used. */
int xsd_write_config_schema(const char *user, const char *dir, const void *cfg, int cfgSize, const void *extra,
                            int extraSize);

/* "SCHEMA\%1.5s_%s.xsd" beside dir for the channels of kind: the common part, the
 * kind-specific group (an analogue-input kind that mixes analogue and digital
 * channels has two groups, one of which each channel holds), the extra-data leaves
 * and the required "id" attribute; at most count channels. Nothing is written while
 * WriteXML is BIN. The user, the records and first are not used. */
int xsd_write_channel_schema(const char *user, const char *dir, int kind, const ChannelConfig *records, int first,
                             int count);

#ifdef __cplusplus
}
#endif

#endif
