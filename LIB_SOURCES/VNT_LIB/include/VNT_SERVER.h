/* VNT_SERVER: the request transport to the supervisory server. One request, one
 * reply: over the server's named pipe "\\<server>\pipe\vantorel" in message mode or,
 * for the local server on the legacy platform, over the mailslots "vqplantr"
 * (requests) and "vqplanta" (acknowledgements) with a reply mailslot per thread.
 *
 * A server is named by a server string: the local server in any of its forms, a
 * machine name, or a URL (srv_kind). Each process keeps one ServerConnection per
 * server string (at most SRV_CONNECTIONS) with a lock of its own: requests to one
 * server are serialised, requests to different servers run side by side, and a
 * thread never waits for an entry's lock while it holds the table's lock, so a
 * server that hangs holds up only the requests sent to it.
 *
 * Called by the server commands, the per-server paths and the TLS client (which
 * keeps its connection in the same record, state SRV_STATE_TLS). */
#ifndef VNT_SERVER_H
#define VNT_SERVER_H

#include <windows.h>
#include <wininet.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SRV_CONNECTIONS      100
#define SRV_NAME_SIZE        1284 /* a server string of 1284 characters or more is refused */
#define SRV_PIPE_NAME        "vantorel"
#define SRV_REQUEST_SLOT     "vqplantr"
#define SRV_ACK_SLOT         "vqplanta"
#define SRV_CHUNK_MAX        4093 /* bytes of one reply message */
#define SRV_FIRST_CHUNK_DATA 4089 /* reply bytes after the 4-byte total */
#define SRV_LEGACY_REQUEST_MAX 32776 /* request bytes + process id + thread id */
#define SRV_NO_RESULT        8001 /* an empty reply */

/* srv_kind results */
#define SRV_KIND_PIPE   1 /* the local server, a machine name, any text that is no URL */
#define SRV_KIND_OTHER  2 /* a URL of another scheme */
#define SRV_KIND_FILE   3 /* a file URL */
#define SRV_KIND_WEB    4 /* http or https */

/* ServerConnection.state */
#define SRV_STATE_CLOSED 0
#define SRV_STATE_OPEN   1 /* pipe, or mailslot on the legacy platform */
#define SRV_STATE_TLS    2

typedef struct ServerConnection {
    char name[SRV_NAME_SIZE]; /* the server string; empty: free slot */
    int32_t state;            /* SRV_STATE_* */
    HANDLE handle;            /* pipe or mailslot (state 1), the TLS connection (state 2) */
    int32_t timeout;          /* milliseconds a TLS request may take; 0: 15000 */
    CRITICAL_SECTION lock;    /* held by the thread that uses the connection */
    int32_t lock_ready;       /* the lock was initialised (once, when the entry was named) */
} ServerConnection;

/* The reply's leading decimal, or -1 with errno. *replyLen: in the buffer's size,
 * out the bytes received. A failure reply "-1,<code>,<message>" sets errno (and the
 * last error) to code; code 1465 also sets the configuration error text. */
int srv_request(const char *server, const char *request, int requestLen, char *reply, uint32_t *replyLen);
/* srv_request with the text and its NUL. */
int srv_request_text(const char *server, const char *request, char *reply, uint32_t *replyLen);

/* The server's entry with its lock held and state not 0, or null (last error set).
 * The caller releases the entry's lock. */
ServerConnection *srv_connection_get(const char *server);
/* 1 when a connection to the server is or can be open; holds no lock afterwards. */
int srv_connection_probe(const char *server);
void srv_close_all(void);
int srv_open_channel(ServerConnection *connection);
int srv_transact(ServerConnection *connection, const char *request, int requestLen, char *reply,
                 uint32_t *replyLen);
int srv_mailslot_receive(HANDLE replySlot, char *reply, uint32_t *replyLen);
int srv_mailslot_send(HANDLE slot, HANDLE ackSlot, const char *data, uint32_t length, uint32_t *sent);

int srv_is_local(const char *server);
int srv_kind(const char *server);
int srv_is_remote_url(const char *server);
int srv_unc_is_local(const char *path);

/* Cracks url (length 0: NUL-terminated) into the caller's buffers in parts (their
 * lengths as the operating system's parser expects them). A password may hold one
 * '@'. 1 or 0. */
int url_crack(const char *url, int length, int flags, URL_COMPONENTSA *parts);

/* Servers named by a web URL or another scheme's URL are reached through the TLS
 * client (VNT_SEND_SOCKET): srv_connection_get connects a closed entry with
 * tls_connect (state SRV_STATE_TLS) and srv_transact sends through tls_request. A
 * file URL gets no connection. srv_set_tls_client puts other entries in their
 * place (a test's stand-in); null restores the TLS client's. */
typedef int (*SrvTlsConnectFn)(ServerConnection *connection);
typedef int (*SrvTlsRequestFn)(ServerConnection *connection, const char *request, int length, char *reply,
                               uint32_t *replyLen);
void srv_set_tls_client(SrvTlsConnectFn connect, SrvTlsRequestFn request);

/* Where the transport's failures are traced ("<<%s Error %d to %c%c\r\n", ...).
 * The library owns no trace object: a process that has one installs its printer
 * (the driver passes dbg_print's). Null: nothing is printed. */
typedef void (*SrvTraceFn)(const char *text);
void srv_set_trace(SrvTraceFn fn);
/* Formats into a bounded buffer and hands the text to the installed printer. */
void srv_trace(const char *format, ...);
/* The server string as every trace shows it: without the user information of a URL
 * (a user name and password before the host), into out (size bytes, always ended). */
void srv_trace_name(const char *server, char *out, size_t size);

#ifdef __cplusplus
}
static_assert(sizeof(((ServerConnection *)0)->name) == 1284, "server string buffer");
#endif

#endif
