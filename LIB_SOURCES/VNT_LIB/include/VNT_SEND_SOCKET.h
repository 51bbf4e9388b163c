/* VNT_SEND_SOCKET: the TLS client for a server named by a URL.
 *
 * tls_connect opens a TCP connection to the URL's host and port (the scheme's usual
 * port, else the TCP service registered under the scheme's name, else 11234) and runs
 * a TLS client handshake over it; the server's chain must lead to a root of the
 * machine's trusted root store (read through CryptoAPI) and the certificate must name
 * the URL's host (a numeric host is matched as an IP address; names are sent as SNI).
 * Requests then go out as they are, and each reply comes back as a 32-bit
 * little-endian length followed by that many bytes, spread over any number of records.
 * Each request runs on a worker thread of its own, bounded by the connection's time-out.
 *
 * The connection lives in a ServerConnection of the transport table, named by the URL:
 * state 2 while the TLS connection is open, 0 after it closed; its handle is the TLS
 * link (the OpenSSL connection and its socket) or INVALID_HANDLE_VALUE. Any failure or
 * time-out of a request closes it; there is no reconnection, the caller connects
 * again. One request per connection at a time: the caller serialises (the entry's
 * lock). The socket library's start-up (send_socket_startup) stays in VNT_SYSTEM,
 * which the instrument link's TCP transport shares.
 *
 * Results: 1 success, 0 failure with the thread's last error telling why (the socket
 * library's error, 10060 after a time-out, a certificate error of the trust layer). */
#ifndef VNT_SEND_SOCKET_H
#define VNT_SEND_SOCKET_H

#include <stdint.h>

#include "VNT_SERVER.h" /* ServerConnection, url_crack */

#ifdef __cplusplus
extern "C" {
#endif

#define TLS_DEFAULT_PORT       11234
#define TLS_DEFAULT_TIMEOUT_MS 15000 /* a connection's timeout of 0 */
#define TLS_READ_CHUNK         4093  /* most bytes asked of one read */

int tls_connect(ServerConnection *connection);
/* replyLen: in, the reply buffer's size; out, the bytes received. */
int tls_request(ServerConnection *connection, const char *request, int length, char *reply, uint32_t *replyLen);
/* The exchange itself, on the calling thread (tls_request's worker runs it). */
int tls_transact(ServerConnection *connection, const char *request, int length, char *reply, uint32_t *replyLen);
/* Shuts the TLS connection down, frees it and closes its socket; state 0. Nothing
 * when it is not open. */
void tls_close(ServerConnection *connection);

#ifdef __cplusplus
}
#endif

#endif
