/* Records for the saver tests and the sample writer, in the forms the XML test
 * extension library describes (tests/tools/ext_xml.h): a device configuration, and
 * channel records whose every field reads back from XML (the hardware area's last
 * byte holds index + 1, where that library's decorating puts it). */
#ifndef CRYVA_SAVE_RECORDS_H
#define CRYVA_SAVE_RECORDS_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "VNT_CHANNEL.h"
#include "ext_xml.h"

inline ExtXmlConfig test_config(uint32_t scan_ms, uint16_t model, const char *label, uint8_t mode)
{
    ExtXmlConfig c;
    memset(&c, 0, sizeof c);
    c.ScanRate = scan_ms;
    c.Model = model;
    strncpy(c.Label, label, sizeof c.Label);
    c.Mode = mode;
    return c;
}

/* An enabled channel of Type type (odd: digital). */
inline ChannelConfig test_channel(int index, int type, float high_limit)
{
    ChannelConfig r;
    memset(&r, 0, sizeof r);
    r.Type = (uint8_t)type;
    char tag[16];
    snprintf(tag, sizeof tag, "TT%03d", index + 1);
    chan_tag_set(&r, tag);
    chan_description_set(&r, "Stage temperature");
    r.ChannelFlags = AnalogChannelFlags::Enable;
    if (type & 1) {
        strcpy(r.digital.HighStateText, "Open");
        strcpy(r.digital.LowStateText, "Closed");
        r.digital.Digital[23] = (uint8_t)(index + 1);
    } else {
        chan_units_set(&r, "K");
        r.analog.HighAlarmLimit = high_limit;
        r.analog.MaximumUnits = 300;
        r.analog.Gain = 1;
        r.analog.Analogue[0] = 3; /* Range */
        r.analog.Analogue[15] = (uint8_t)(index + 1);
    }
    return r;
}

#endif
