/* advance_settings: the rules of the device settings dialog (CAdvanceSpec) that need
 * no window: the part of a device's configuration that the dialog edits, the
 * defaults it fills into an empty one, its list texts, the GPIB number ranges, and
 * the serial ports that a computer's registry lists.
 *
 * Called by dlg_advance.cpp; the dialog tests also call the value rules directly. */
#ifndef CRYVA_ADVANCE_SETTINGS_H
#define CRYVA_ADVANCE_SETTINGS_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include "device_config.h"

/* The bytes +4 to +55 of a DeviceConfig: the connection settings and the reserved
 * byte after them. The dialog's working copy has this layout; its first field is
 * "Model", so a pointer to it reads as ConnectionSettings. */
#pragma pack(push, 1)
struct AdvanceSettings {
    ConnectionSettings connection;
    uint8_t reserved55;
};
#pragma pack(pop)

static_assert(sizeof(AdvanceSettings) == 52, "the dialog edits 52 bytes");

#define ADVANCE_SETTINGS_OFFSET 4 /* within DeviceConfig */

/* The number ranges of the GPIB edit fields: a primary address is 0-30, a board
 * index one byte. */
#define GPIB_BOARD_MAX   255u
#define GPIB_ADDRESS_MAX 30u

/* List texts, in list order. A parity or excitation position is the field's value
 * (excitation: the value minus one). */
#define ADVANCE_MODEL_COUNT      4
#define ADVANCE_SPEED_COUNT      6
#define ADVANCE_PARITY_COUNT     3
#define ADVANCE_EXCITATION_COUNT 3
extern const char *const advance_model_texts[ADVANCE_MODEL_COUNT];
extern const char *const advance_speed_texts[ADVANCE_SPEED_COUNT];
extern const char *const advance_parity_texts[ADVANCE_PARITY_COUNT];
extern const char *const advance_excitation_texts[ADVANCE_EXCITATION_COUNT];

/* Fills the missing values of a device's settings in place, in this order: GPIB
 * address 0 -> 12, an empty port -> "COM" and default_port, speed 0 -> 9600 with
 * parity 2, model 0 -> 340, excitation 0 -> 1. *changed becomes 1 for each one
 * filled and is never cleared. */
void advance_fill_defaults(AdvanceSettings *settings, unsigned default_port, int *changed);

/* Writes "COM" and port in decimal into the 6-byte port field, cut to the field
 * (a port above 999 does not fit whole) and followed by a NUL when shorter. */
void advance_format_port(char field[COM_PORT_SIZE], unsigned port);

/* Stores text into a fixed field of size bytes: at most size characters, followed by
 * a NUL when shorter. The bytes after that NUL keep what they held. */
void advance_store_text(char *field, size_t size, const char *text);

/* Reads a fixed field (no NUL when it is full) into out, which holds size + 1. */
void advance_field_text(const char *field, size_t size, char *out);

/* The number a list text starts with ("9600 baud" -> 9600, "-3" -> -3); 0 when it
 * starts with none. */
long advance_leading_number(const char *text);

/* 1 when a registry value read as (type, data, length) names a serial port the
 * dialog lists: text (REG_SZ) of at most COM_PORT_SIZE characters, taken up to its
 * length or its first NUL, whichever comes first; the text goes to out
 * (COM_PORT_SIZE + 1 bytes). The data need not carry a NUL of its own. */
int serial_port_from_value(DWORD type, const BYTE *data, DWORD length, char *out);

/* Hands each serial port listed under HARDWARE\DEVICEMAP\SERIALCOMM of the computer's
 * HKEY_LOCAL_MACHINE to sink, in the registry's order. computer empty, NULL or naming
 * this machine uses the local registry, any other name the remote one of
 * "\\computer". The key is opened for querying only: a computer without it lists
 * nothing. A value that does not fit the enumeration's buffers is skipped and the
 * enumeration goes on. Returns the number of ports handed over, or -1 with errno (the
 * Win32 error) when the registry or the key could not be opened. */
typedef void (*SerialPortSink)(void *context, const char *port);
int serial_ports_enumerate(const char *computer, SerialPortSink sink, void *context);

#endif
