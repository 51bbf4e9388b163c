/* DeviceConfig: the 704-byte device-specific configuration of one instrument (scan
 * interval, model and connection). The same bytes stand in the device directory's
 * "config" file (from byte 1), in the server's DeviceRecord (at byte 60), in the
 * driver's private copy and in the configuration tool's host record (at byte 220).
 * ConnectionSettings is its part from "Model" to the end of "Ethernet Address", as
 * the instrument link receives it. Nothing in the system writes the reserved tail. */
#ifndef CRYVA_DEVICE_CONFIG_H
#define CRYVA_DEVICE_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MODEL_218 218
#define MODEL_340 340
#define MODEL_350 350
#define MODEL_370 370

enum Communication { COMM_GPIB = 0, COMM_RS232 = 1, COMM_ETHERNET = 2 };

/* "Parity" (model 340 only): 0 = 8N1, 1 = 7E1, 2 = 7O1. */
enum SerialParity { PARITY_8_NONE = 0, PARITY_7_EVEN = 1, PARITY_7_ODD = 2 };

#define COM_PORT_SIZE         6
#define ETHERNET_ADDRESS_SIZE 33
#define INSTRUMENT_TCP_PORT   7777

#pragma pack(push, 1)
typedef struct ConnectionSettings {
    int16_t model;                 /* 0  "Model" */
    uint8_t communication;         /* 2  "Communication" */
    char com_port[COM_PORT_SIZE];  /* 3  "Com Port", NUL only when shorter than 6 */
    uint8_t gpib_board;            /* 9  "GPIB Board" */
    uint8_t gpib_address;          /* 10 "GPIB Address" */
    uint8_t reserved11;            /* 11 */
    uint32_t baud_rate;            /* 12 "Baud Rate" */
    uint8_t parity;                /* 16 "Parity" */
    uint8_t excitation_frequency;  /* 17 "Excitation Frequency" (370: 1 9.8 Hz, 2 13.7 Hz, 3 16.2 Hz) */
    char ethernet_address[ETHERNET_ADDRESS_SIZE]; /* 18 "Ethernet Address" */
} ConnectionSettings;

typedef struct DeviceConfig {
    uint32_t scan_rate;            /* 0  "ScanRate", ms */
    ConnectionSettings connection; /* 4 */
    uint8_t reserved55[649];       /* 55 carried unchanged */
} DeviceConfig;
#pragma pack(pop)

/* Defaults the device settings dialog fills into an empty record. */
#define DEFAULT_MODEL                MODEL_340
#define DEFAULT_GPIB_ADDRESS         12
#define DEFAULT_BAUD_RATE            9600
#define DEFAULT_PARITY               PARITY_7_ODD
#define DEFAULT_EXCITATION_FREQUENCY 1

#ifdef __cplusplus
}

/* The layout is shared with the configuration file, the server and the tool. */
static_assert(sizeof(ConnectionSettings) == 51, "ConnectionSettings is 51 bytes");
static_assert(sizeof(DeviceConfig) == 704, "DeviceConfig is 704 bytes");
static_assert(offsetof(DeviceConfig, scan_rate) == 0, "ScanRate");
static_assert(offsetof(DeviceConfig, connection) + offsetof(ConnectionSettings, model) == 4, "Model");
static_assert(offsetof(DeviceConfig, connection) + offsetof(ConnectionSettings, communication) == 6, "Communication");
static_assert(offsetof(DeviceConfig, connection) + offsetof(ConnectionSettings, com_port) == 7, "Com Port");
static_assert(offsetof(DeviceConfig, connection) + offsetof(ConnectionSettings, gpib_board) == 13, "GPIB Board");
static_assert(offsetof(DeviceConfig, connection) + offsetof(ConnectionSettings, gpib_address) == 14, "GPIB Address");
static_assert(offsetof(DeviceConfig, connection) + offsetof(ConnectionSettings, baud_rate) == 16, "Baud Rate");
static_assert(offsetof(DeviceConfig, connection) + offsetof(ConnectionSettings, parity) == 20, "Parity");
static_assert(offsetof(DeviceConfig, connection) + offsetof(ConnectionSettings, excitation_frequency) == 21,
              "Excitation Frequency");
static_assert(offsetof(DeviceConfig, connection) + offsetof(ConnectionSettings, ethernet_address) == 22,
              "Ethernet Address");
static_assert(offsetof(DeviceConfig, reserved55) == 55, "reserved tail");

#endif

#endif
