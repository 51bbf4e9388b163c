/* VNT_CHANNEL: the 216-byte channel configuration record and the operations on
 * the texts stored in pieces inside it.
 *
 * One ChannelConfig describes a channel everywhere: in the channel configuration
 * files of a device directory, in the channel configuration sections (one record
 * per channel from byte 128), in the configuration dialogs and in every scan's
 * evaluation. Its Type byte (a ChannelKind) chooses the layout of the bytes from
 * 32 on: even kinds (AI, AO, CI) the analogue layout, odd kinds (DI, DO) the
 * digital layout. Both layouts keep the later tag and description pieces at the
 * same place (138..160), so those bytes appear in each layout as one shared
 * ChannelTextPieces.
 *
 * The tag (15 characters), the description (32) and the analogue units (8) are
 * stored in pieces; a later piece is meaningful only when the earlier ones are
 * full. The configuration readers, writers and dialogs join and split them here,
 * read their registry length limits here, and the error-slot lookup shortens
 * long process names into a tag and description pair here.
 *
 * The get operations and the name shortening return static buffers that the
 * next call of the same operation overwrites: callers use them from one thread
 * at a time. */
#ifndef VNT_CHANNEL_H
#define VNT_CHANNEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHAN_RECORD_SIZE      216
#define CHAN_TAG_MAX          15
#define CHAN_DESCRIPTION_MAX  32
#define CHAN_UNITS_MAX        8
#define CHAN_NAME_SIZE        48   /* short and export name buffers */

/* Registry values of the text length limits, under REGISTRY_PRODUCT_KEY. */
#define CHAN_TAG_SIZE_VALUE         "TagSize"
#define CHAN_DESCRIPTION_SIZE_VALUE "DescSize"
#define CHAN_UNITS_SIZE_VALUE       "UnitsSize"

#pragma pack(push, 1)
/* The pieces both layouts keep at 138..160. */
typedef struct ChannelTextPieces {
    char TagPiece2[4];                 /* 138 tag characters 9-12 */
    char DescriptionPiece2[16];        /* 142 description characters 17-32 */
    char TagPiece3[3];                 /* 158 tag characters 13-15 */
} ChannelTextPieces;

/* Analogue layout, Type 0 (AI), 2 (AO), 4 (CI); offsets are those of the record. */
typedef struct ChannelConfigAnalog {
    char UnitsPiece1[4];               /* 32  units characters 1-4 */
    float Gain;                        /* 36  scaling factor */
    float Offset;                      /* 40  scaling offset */
    float HighEventLimit;              /* 44 */
    float LowEventLimit;               /* 48 */
    float HighAlarmLimit;              /* 52 */
    float HighAlarmDeadband;           /* 56  absolute release level of the high alarm */
    float LowAlarmLimit;               /* 60 */
    float LowAlarmDeadband;            /* 64  absolute release level of the low alarm */
    float SigChangeValue;              /* 68  significant-change threshold */
    uint8_t HighAlarmPriority;         /* 72 */
    uint8_t LowAlarmPriority;          /* 73 */
    char HighAlarmText[32];            /* 74 */
    char LowAlarmText[32];             /* 106 */
    ChannelTextPieces Pieces;          /* 138 */
    char UnitsPiece2[4];               /* 161 units characters 5-8 */
    uint8_t ErrorAlarmPriority;        /* 165 */
    uint16_t ErrorAlarmDelay;          /* 166 */
    float MaximumUnits;                /* 168 */
    float MinimumUnits;                /* 172 */
    float HighWarningLimit;            /* 176 */
    float LowWarningLimit;             /* 180 */
    uint16_t HighAlarmDelay;           /* 184 */
    uint16_t LowAlarmDelay;            /* 186 */
    uint8_t Analogue[16];              /* 188 hardware area, viewed per kind by the driver */
    uint8_t reserved204[12];           /* 204 */
} ChannelConfigAnalog;

/* Digital layout, Type 1 (DI), 3 (DO); offsets are those of the record. */
typedef struct ChannelConfigDigital {
    char HighStateText[32];            /* 32  shown for state 1 */
    char LowStateText[32];             /* 64  shown for state 0 */
    uint8_t AlarmPriority;             /* 96 */
    char AlarmText[32];                /* 97 */
    uint8_t reserved129[9];            /* 129 */
    ChannelTextPieces Pieces;          /* 138 */
    uint8_t reserved161[25];           /* 161 */
    uint8_t ErrorAlarmPriority;        /* 186 */
    uint8_t reserved187;               /* 187 */
    uint16_t ErrorAlarmDelay;          /* 188 */
    uint16_t AlarmDelay;               /* 190 */
    uint8_t Digital[24];               /* 192 hardware area, viewed per kind by the driver */
} ChannelConfigDigital;

typedef struct ChannelConfig {
    char TagPiece1[8];                 /* 0   tag characters 1-8 */
    char DescriptionPiece1[16];        /* 8   description characters 1-16 */
    uint8_t Type;                      /* 24  ChannelKind; odd: digital layout */
    uint8_t reserved25[3];             /* 25  carried unchanged */
    uint32_t ChannelFlags;             /* 28  AnalogChannelFlags / DigitalChannelFlags */
    union {                            /* 32 */
        ChannelConfigAnalog analog;
        ChannelConfigDigital digital;
    };
} ChannelConfig;
#pragma pack(pop)

/* Split texts: get returns the joined text in a static buffer (16, 33, 9 bytes);
 * set splits text into the record's pieces, dropping what is beyond the maximum. */
const char *chan_tag_get(const ChannelConfig *config);
const char *chan_description_get(const ChannelConfig *config);
const char *chan_units_get(const ChannelConfig *config);
void chan_tag_set(ChannelConfig *config, const char *text);
void chan_description_set(ChannelConfig *config, const char *text);
void chan_units_set(ChannelConfig *config, const char *text);

/* Length limits from the registry (HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE);
 * a missing, mistyped, zero or too large value gives the maximum. */
int chan_tag_size(void);
int chan_description_size(void);
int chan_units_size(void);

/* A process name as a channel's tag and description: a name of at most 15
 * characters is returned itself; otherwise a static 48-byte buffer. typeName is
 * the 9-character type name that begins a LoggerRecord. */
const char *chan_short_name(const char *typeName, const char *name);
/* "EXP " and the short name cut to 43 characters, in a static 48-byte buffer. */
const char *chan_export_name(const char *typeName, const char *name);

#ifdef __cplusplus
}

/* ChannelFlags of the analogue layout. */
namespace AnalogChannelFlags {
constexpr uint32_t Enable = 0x1;
constexpr uint32_t EventEnable = 0x2;
constexpr uint32_t HighAlarmEnable = 0x4;
constexpr uint32_t HighAlarmDeadbandEnable = 0x8;
constexpr uint32_t HighAlarmDriveCommon = 0x10;
constexpr uint32_t LowAlarmEnable = 0x20;
constexpr uint32_t LowAlarmDeadbandEnable = 0x40;
constexpr uint32_t LowAlarmDriveCommon = 0x80;
constexpr uint32_t SigChangeEnable = 0x100;
constexpr uint32_t ReferenceEnable = 0x200;
constexpr uint32_t ScalingEnable = 0x400;
constexpr uint32_t HighWarningEnable = 0x800;
constexpr uint32_t LowWarningEnable = 0x1000;
constexpr uint32_t ErrorAlarmEnable = 0x2000;
constexpr uint32_t ErrorAlarmDriveCommon = 0x4000;
} // namespace AnalogChannelFlags

/* ChannelFlags of the digital layout. */
namespace DigitalChannelFlags {
constexpr uint32_t Enable = 0x1;
constexpr uint32_t AlarmDriveCommon = 0x2;
constexpr uint32_t EventEnable = 0x4;
constexpr uint32_t AlarmEnable = 0x8;
constexpr uint32_t EventState = 0x10;
constexpr uint32_t AlarmState = 0x20;
constexpr uint32_t ErrorAlarmEnable = 0x40;
constexpr uint32_t ErrorAlarmDriveCommon = 0x80;
} // namespace DigitalChannelFlags

#define CHAN_AT(field, at) static_assert(offsetof(ChannelConfig, field) == (at), #field " at " #at)
static_assert(sizeof(ChannelConfig) == CHAN_RECORD_SIZE, "ChannelConfig is 216 bytes");
static_assert(sizeof(ChannelConfigAnalog) == 184 && sizeof(ChannelConfigDigital) == 184, "layouts from 32");
static_assert(sizeof(ChannelTextPieces) == 23, "shared pieces");
CHAN_AT(TagPiece1, 0);
CHAN_AT(DescriptionPiece1, 8);
CHAN_AT(Type, 24);
CHAN_AT(reserved25, 25);
CHAN_AT(ChannelFlags, 28);
CHAN_AT(analog.UnitsPiece1, 32);
CHAN_AT(analog.Gain, 36);
CHAN_AT(analog.Offset, 40);
CHAN_AT(analog.HighEventLimit, 44);
CHAN_AT(analog.LowEventLimit, 48);
CHAN_AT(analog.HighAlarmLimit, 52);
CHAN_AT(analog.HighAlarmDeadband, 56);
CHAN_AT(analog.LowAlarmLimit, 60);
CHAN_AT(analog.LowAlarmDeadband, 64);
CHAN_AT(analog.SigChangeValue, 68);
CHAN_AT(analog.HighAlarmPriority, 72);
CHAN_AT(analog.LowAlarmPriority, 73);
CHAN_AT(analog.HighAlarmText, 74);
CHAN_AT(analog.LowAlarmText, 106);
CHAN_AT(analog.Pieces.TagPiece2, 138);
CHAN_AT(analog.Pieces.DescriptionPiece2, 142);
CHAN_AT(analog.Pieces.TagPiece3, 158);
CHAN_AT(analog.UnitsPiece2, 161);
CHAN_AT(analog.ErrorAlarmPriority, 165);
CHAN_AT(analog.ErrorAlarmDelay, 166);
CHAN_AT(analog.MaximumUnits, 168);
CHAN_AT(analog.MinimumUnits, 172);
CHAN_AT(analog.HighWarningLimit, 176);
CHAN_AT(analog.LowWarningLimit, 180);
CHAN_AT(analog.HighAlarmDelay, 184);
CHAN_AT(analog.LowAlarmDelay, 186);
CHAN_AT(analog.Analogue, 188);
CHAN_AT(analog.reserved204, 204);
CHAN_AT(digital.HighStateText, 32);
CHAN_AT(digital.LowStateText, 64);
CHAN_AT(digital.AlarmPriority, 96);
CHAN_AT(digital.AlarmText, 97);
CHAN_AT(digital.reserved129, 129);
CHAN_AT(digital.Pieces.TagPiece2, 138);
CHAN_AT(digital.Pieces.DescriptionPiece2, 142);
CHAN_AT(digital.Pieces.TagPiece3, 158);
CHAN_AT(digital.reserved161, 161);
CHAN_AT(digital.ErrorAlarmPriority, 186);
CHAN_AT(digital.reserved187, 187);
CHAN_AT(digital.ErrorAlarmDelay, 188);
CHAN_AT(digital.AlarmDelay, 190);
CHAN_AT(digital.Digital, 192);
#undef CHAN_AT
#endif

#endif
