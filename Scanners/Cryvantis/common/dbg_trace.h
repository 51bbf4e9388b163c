/* The driver process's one debug and trace object.
 *
 * Every instrument command and reply (the link), the driver's own remarks and the
 * server client's traffic are printed through dbg_print. Where the text goes is
 * switched live by registry values under the product's key, which an operator edits
 * while the driver runs ("%s_Debug" = "ON...", "%s_DebugType" with "CON" and/or
 * "FILE", "%s_DebugFile"; %s is the device's configuration directory name): the
 * object asks the registry to signal an event on any change of the key and rereads
 * the state at the next print. A thread of the object waits on that event and
 * raises a flag, so a print looks at a flag instead of asking the Wine server about
 * the event (three times per command). The console and the file receive the texts exactly as
 * printed; the debugger stream receives whole lines, each beginning "<name> : ".
 *
 * The object also counts communication events into ten channels of the system (five
 * receive and five transmit counters, each named by a ChannelRef such as "UA12" in
 * the registry). The counters reach the channel values through a value-access pair
 * that the process registers (dbg_set_value_access); without one they do nothing.
 *
 * One object per process, created by the driver's start-up (dbg_create) and reached
 * through one process-wide pointer; the configuration dialog library links the same
 * operations and creates no object, so its prints do nothing. Not locked: the
 * driver's main thread (or the dialog's UI thread) is the one user. */
#ifndef CRYVA_DBG_TRACE_H
#define CRYVA_DBG_TRACE_H

#include <windows.h>
#include <stdint.h>

#include "VNT_SECDIR.h" /* ChannelPrefix */

#define DBG_NAME_SIZE       132  /* the object's name: 131 characters and a NUL */
#define DBG_LINE_SIZE       5000 /* the debugger stream's line buffer */
#define DBG_VALUE_SIZE      261  /* every registry value is read into this many bytes */
#define DBG_COUNTER_SLOTS   5
#define DBG_PREFIX_SIZE     5
#define DBG_REF_MAX_LENGTH  7    /* a ChannelRef text of more characters is refused */
#define DBG_REF_NUMBER_MAX  10000

/* outputs bits */
#define DBG_OUT_CONSOLE  0x1
#define DBG_OUT_FILE     0x2
#define DBG_OUT_DEBUGGER 0x4

/* Counter slot indexes (each slot has a receive and a transmit counter). */
enum DbgCounter {
    DBG_COUNT_PLAIN = 0,       /* "%s_DebugRxCount" / "%s_DebugTxCount" */
    DBG_COUNT_TIMEOUT = 1,     /* "...RxTimeoutCount" / "...TxTimeoutCount" */
    DBG_COUNT_COMM_ERROR = 2,  /* "...RxCommErrorCount" / "...TxCommErrorCount" */
    DBG_COUNT_CRC_ERROR = 3,   /* "...RxCRCErrorCount" / "...TxCRCErrorCount" */
    DBG_COUNT_GOOD_PACKET = 4  /* "...RxGoodPacketCount" / "...TxGoodPacketCount" */
};

class DebugTrace {
public:
    explicit DebugTrace(const char *name);
    ~DebugTrace();
    DebugTrace(const DebugTrace &) = delete;
    DebugTrace &operator=(const DebugTrace &) = delete;

    void close();
    void reload();
    bool is_active() const { return outputs != 0; }
    void print(const char *text);
    /* The first n characters of text, which need not end in a NUL. */
    void print_n(const char *text, int n);
    void print_text(const char *text) { print(text); } /* the second entry some callers use */

    void add_rx(int index, int n);
    void add_tx(int index, int n);
    void add_rx_count(int n) { add_rx(DBG_COUNT_PLAIN, n); }
    void add_rx_timeout(int n) { add_rx(DBG_COUNT_TIMEOUT, n); }
    void add_rx_comm_error(int n) { add_rx(DBG_COUNT_COMM_ERROR, n); }
    void add_rx_crc_error(int n) { add_rx(DBG_COUNT_CRC_ERROR, n); }
    void add_rx_good_packet(int n) { add_rx(DBG_COUNT_GOOD_PACKET, n); }
    void add_tx_count(int n) { add_tx(DBG_COUNT_PLAIN, n); }
    void add_tx_timeout(int n) { add_tx(DBG_COUNT_TIMEOUT, n); }
    void add_tx_comm_error(int n) { add_tx(DBG_COUNT_COMM_ERROR, n); }
    void add_tx_crc_error(int n) { add_tx(DBG_COUNT_CRC_ERROR, n); }
    void add_tx_good_packet(int n) { add_tx(DBG_COUNT_GOOD_PACKET, n); }

    /* "UA12" -> prefix "UA", number 12; 1 on success, else 0 with both cleared. */
    static int parse_ref(const char *text, char *prefix, uint16_t *number);

    /* Read-only views for the driver's diagnostics and the tests. */
    uint8_t output_mask() const { return outputs; }
    int state() const { return on; }
    const char *object_name() const { return name; }
    HKEY product_key() const { return key; }
    const char *rx_ref_prefix(int index) const { return rx_prefix[index]; }
    uint16_t rx_ref_number(int index) const { return rx_number[index]; }
    const char *tx_ref_prefix(int index) const { return tx_prefix[index]; }
    uint16_t tx_ref_number(int index) const { return tx_number[index]; }

private:
    HANDLE file;                                  /* trace file, INVALID_HANDLE_VALUE */
    HANDLE console;                               /* "CONOUT$", INVALID_HANDLE_VALUE */
    uint8_t outputs;                              /* DBG_OUT_*; 0 = tracing off */
    char rx_prefix[DBG_COUNTER_SLOTS][DBG_PREFIX_SIZE];
    uint16_t rx_number[DBG_COUNTER_SLOTS];
    char tx_prefix[DBG_COUNTER_SLOTS][DBG_PREFIX_SIZE];
    uint16_t tx_number[DBG_COUNTER_SLOTS];
    int on;                                       /* last state read from "%s_Debug" */
    HKEY key;                                     /* the product's key, or null */
    char name[DBG_NAME_SIZE];
    char line[DBG_LINE_SIZE];
    HANDLE changed;                               /* registry change event, INVALID_HANDLE_VALUE */
    bool console_allocated;                       /* this object allocated the console */
    HANDLE watcher;                               /* thread waiting on changed, or null */
    HANDLE watch_stop;                            /* ends the watcher, or null */
    HANDLE rearmed;                               /* reload asked for the next change, or null */
    volatile LONG noticed;                        /* the watcher saw changed signalled */
    static DWORD WINAPI watch(void *object);
    void start_watcher();
    void stop_watcher();
    bool change_noticed();

    void add(const char *prefix, uint16_t number, int n);
    void open_file(const char *path);
    void close_file();
    void open_console();
    void close_console();
    void print_debugger(const char *text, size_t n);
    int read_value(const char *value_name, char *out);
};

extern "C" {

/* The channel value access the counters use: read the 32-bit value words and write
 * IEEE singles of channels first..last (1-based, inclusive) of a group; 0 or -1. */
typedef int (*dbg_value_read_fn)(const ChannelPrefix *prefix, int first, int last, uint32_t *values);
typedef int (*dbg_value_write_fn)(const ChannelPrefix *prefix, int first, int last, const float *values);
void dbg_set_value_access(dbg_value_read_fn read, dbg_value_write_fn write);

void dbg_create(const char *name);
void dbg_destroy(void);
/* The process's object, or null. */
DebugTrace *dbg_object(void);
void dbg_print(const char *text, int unused);
/* Prints the first n characters of text (a command is traced by its length: it need
 * not end in a NUL). */
void dbg_print_n(const char *text, int n);
void dbg_hex_dump(const unsigned char *bytes, int n);

void dbg_count_rx(int n);
void dbg_count_rx_timeout(int n);
void dbg_count_rx_comm_error(int n);
void dbg_count_rx_crc_error(int n);
void dbg_count_rx_good_packet(int n);
void dbg_count_tx(int n);
void dbg_count_tx_timeout(int n);
void dbg_count_tx_comm_error(int n);
void dbg_count_tx_crc_error(int n);
void dbg_count_tx_good_packet(int n);

/* A counter value read as a float, as the unsigned count it stands for: NaN and
 * negatives give 0, values beyond the range give UINT32_MAX; then n added, saturating
 * at 0 and UINT32_MAX. */
uint32_t dbg_counter_add(float value, int n);

} /* extern "C" */

#endif
