/* VNT_XML: the process-global XML error record. The configuration readers set its
 * source (the directory or file) and area (the part of the file) before they read;
 * the first failure sets the code and message; the driver posts xml_ErrorText()
 * with error 1465. The server request client puts a server's configuration error
 * message here too, so that one text reaches the driver whatever found the error.
 *
 * Each part is bounded by its 256 bytes; the joined text by its 1024, which the
 * three parts and the separator always fit. */
#include "VNT_XML.h"

#include <stdio.h>
#include <string.h>

namespace {

struct XmlErrorState {
    int code;                          /* 0 none; negative: the failing call's result or -1 */
    char message[XML_ERROR_PART_SIZE]; /* the failure text */
    char source[XML_ERROR_PART_SIZE];  /* the file or directory the text is about */
    char area[XML_ERROR_PART_SIZE];    /* the part of the file */
    char text[XML_ERROR_TEXT_SIZE];    /* the joined text */
};

XmlErrorState g_xml_error;

void set_part(char *part, const char *text)
{
    snprintf(part, XML_ERROR_PART_SIZE, "%s", text ? text : "");
}

} // namespace

extern "C" {

void xml_SetErrorSource(const char *text)
{
    set_part(g_xml_error.source, text);
}

void xml_SetErrorArea(const char *text)
{
    set_part(g_xml_error.area, text);
}

void xml_SetError(int code, const char *text)
{
    g_xml_error.code = code;
    if (text)
        set_part(g_xml_error.message, text);
}

int xml_GetError(void)
{
    return g_xml_error.code;
}

int xml_ClearError(void)
{
    g_xml_error.code = 0;
    return 0;
}

const char *xml_ErrorMessage(void)
{
    return g_xml_error.message;
}

const char *xml_ErrorText(void)
{
    snprintf(g_xml_error.text, sizeof g_xml_error.text, "%s%s - %s", g_xml_error.source, g_xml_error.area,
             g_xml_error.message);
    return g_xml_error.text;
}

} // extern "C"
