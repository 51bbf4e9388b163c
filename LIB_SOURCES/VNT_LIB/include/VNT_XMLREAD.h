/* VNT_XMLREAD: reading a device's configuration from "config.xml" and its channel
 * records from "<kind>.xml" field by field through the typed-structure descriptions,
 * the required-field rules of a channel record, and the extension library's
 * validation entries.
 *
 * The configuration reader (cfg_read_config) and the channel reader
 * (cfg_read_channels) call the two readers when the directory keeps XML; the channel
 * configuration dialogs call cfg_validate_chan_with_config. Each reading initialises
 * COM on the calling thread, reads with the XML layer's sticky error, and turns its
 * first error into error code 1465 with the text xml_ErrorText(), which has been
 * reported to the event log already.
 *
 * What a reading produces reaches the caller only when the whole reading succeeded:
 * records, device configuration and extra data are read into private buffers first,
 * so a failed reading never leaves a mixture of old and new configuration behind.
 * Sizes the extension library hands over are checked against the space that is
 * left before anything is written there.
 *
 * Test seam: a thread whose COM cannot be initialised cannot be made on demand, so
 * xmlread_seam_com_init() lets a test stand in for CoInitializeEx. Nothing but tests
 * calls it.
 *
 * Field-name list: the names of the fields a reading has set, as ",A,B,": what the
 * required-field rules and the validation entries test. */
#ifndef VNT_XMLREAD_H
#define VNT_XMLREAD_H

#include <windows.h>
#include <stdint.h>

#include "VNT_CHANNEL.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XMLREAD_MESSAGE_SIZE 256   /* the families' and validation entries' message buffers */
#define XMLREAD_PLAIN_CONFIG_MIN 704 /* the plain configuration buffer is never smaller */
#define XMLREAD_AREA_MAX 31        /* a channel label's characters */

/* 0 when ",name," occurs in list; else -1 with the layer's error "<name> Required". */
int cfg_require_field(const char *list, const char *name);
/* The required-field rules of a channel record by its Type and flags: 0, or -1 with
 * the message of the first missing field (or of crossed event limits). */
int cfg_check_required_fields(const char *list, const ChannelConfig *record);
/* The current directory's extension library (bound by its plain name) judges the
 * seven values: 0 (also without library or entry), or -1 with errno and the last
 * error 1465, the entry's message as the layer's error, reported to the event log. */
int cfg_validate_chan_with_config(int32_t v1, int32_t v2, int32_t v3, int32_t v4, int32_t v5, int32_t v6,
                                  int32_t v7);

/* "dir\config.xml" with the bound library (may be null; the caller frees it): the
 * groups of outputs asked for as cfg_read_config takes them. 0, or -1 with errno
 * 1465 (a configuration error) or the code of a COM initialisation that failed. */
int cfg_xml_read_config(const char *dir, HMODULE library, void *cfg, int cfgSize, void *extra, int extraSize,
                        const char *extraName, uint8_t *autoEnable, uint8_t *saveOutputs, uint8_t *saveByTag,
                        int32_t *saveRate);
/* "dir\<kind>.xml": records[i] := channel first + i + 1; extra (extraSize bytes,
 * may be null) receives the channels' extra data one after the other. The bound
 * library may be null; the caller frees it. 0, or -1 as above. */
int cfg_xml_read_channels(const char *dir, HMODULE library, int kind, ChannelConfig *records, int first, int count,
                          void *extra, int extraSize);

/* The COM initialisation of a reading; null puts CoInitializeEx back. */
typedef HRESULT (*XmlComInit)(LPVOID reserved, DWORD model);
void xmlread_seam_com_init(XmlComInit init);

#ifdef __cplusplus
}
#endif

#endif
