/* The records that the XML test extension library (ext_xml.cpp) describes, for the
 * tests that read or write XML files through it: what a test puts into or finds in
 * the plain configuration, its extra block, a channel's hardware area and a
 * channel's extra data. Element names are the field names; the library's header
 * comment says how decorating changes each one and which environment variables
 * steer it. */
#ifndef CRYVA_EXT_XML_H
#define CRYVA_EXT_XML_H

#include <stdint.h>

/* Environment variables the library reads at each call. */
#define EXT_XML_REJECT     "CRYVA_EXT_XML_REJECT"     /* the validation entry that refuses */
#define EXT_XML_VIEW_SIZE  "CRYVA_EXT_XML_VIEW_SIZE"  /* Ex_Decorated_Config_Size's result */
#define EXT_XML_EXTRA_SIZE "CRYVA_EXT_XML_EXTRA_SIZE" /* Ex_Get_Channel_Extra_Size's result */

#pragma pack(push, 1)
/* The plain configuration, 704 bytes like the driver's. */
typedef struct ExtXmlConfig {
    uint32_t ScanRate; /* milliseconds; seconds in XML when decorated */
    uint16_t Model;
    char Label[16];
    uint8_t Mode; /* "Fast" 1, "Slow" 2 */
    uint8_t rest[704 - 23];
} ExtXmlConfig;
/* The configuration's extra block. */
typedef struct ExtXmlConfigExtra {
    float Gain; /* a fraction; percent in XML when decorated */
    uint32_t Count;
} ExtXmlConfigExtra;
/* The channel hardware areas (16 and 24 bytes). Decorating stores the channel's
 * index + 1 in the area's last byte. */
typedef struct ExtXmlAnalogueArea {
    uint8_t Range;
    uint8_t Filter; /* "None" 0, "Slow" 1, "Fast" 2 */
    uint8_t rest[14];
} ExtXmlAnalogueArea;
typedef struct ExtXmlDigitalArea {
    uint8_t Pin;
    uint8_t rest[23];
} ExtXmlDigitalArea;
/* A channel's extra data (analogue channels; every channel takes 8 bytes). */
typedef struct ExtXmlChannelExtra {
    float Setpoint;
    uint16_t Ramp;
    uint16_t pad;
} ExtXmlChannelExtra;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(ExtXmlConfig) == 704 && sizeof(ExtXmlConfigExtra) == 8 && sizeof(ExtXmlAnalogueArea) == 16 &&
                  sizeof(ExtXmlDigitalArea) == 24 && sizeof(ExtXmlChannelExtra) == 8,
              "the test library's records");
#endif

#endif
