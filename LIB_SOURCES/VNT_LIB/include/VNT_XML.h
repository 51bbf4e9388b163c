/* VNT_XML: the process-global XML error record that the configuration readers and
 * writers share. Its joined text (source, area, " - ", message) is the
 * configuration error text that goes with error code 1465: a driver posts it in
 * place of its own message when a configuration read fails with that code.
 *
 * The record's first failure sticks for the layer's guarded calls until the code
 * is cleared or a new document is created. All state is process-global and
 * unlocked: one thread at a time uses it. */
#ifndef VNT_XML_H
#define VNT_XML_H

#ifdef __cplusplus
extern "C" {
#endif

/* The code that marks a configuration error whose text is xml_ErrorText(). */
#define XML_CONFIG_ERROR 1465 /* ERROR_XML_PARSE_ERROR */

#define XML_ERROR_PART_SIZE 256  /* message, source, area: at most 255 characters */
#define XML_ERROR_TEXT_SIZE 1024 /* the joined text */

/* source := text (at most 255 characters; null clears it). */
void xml_SetErrorSource(const char *text);
/* area := text, e.g. "Dev/Proc Config" or a channel label. */
void xml_SetErrorArea(const char *text);
/* code := code; when text is not null, message := text (at most 255 characters). */
void xml_SetError(int code, const char *text);
int xml_GetError(void);
/* code := 0 (the message stays); returns 0. */
int xml_ClearError(void);
/* The message alone (the last one set), so that a caller can wrap it with its own
 * context ("<%s> %s") without the source and area. */
const char *xml_ErrorMessage(void);
/* source, area, " - ", message, joined; a static buffer the next call rewrites. */
const char *xml_ErrorText(void);

#ifdef __cplusplus
}
#endif

#endif
