/* VNT_SEND_SOCKET: the TLS client (see the header for the protocol).
 *
 * Ownership: a TlsLink (OpenSSL connection + socket) is created by tls_connect and
 * freed only by tls_close, on the thread that called tls_connect or tls_request,
 * never on the request's worker. On a time-out the caller shuts the socket down,
 * which ends the worker's pending read or write, waits until the worker has ended,
 * and only then frees the link: the worker never touches freed TLS objects, and never
 * the caller's buffers after tls_request has returned.
 *
 * Each connection has its own TLS context, released with the connection (the
 * connection holds the only reference), so that nothing is left per connection and
 * roots added to the machine's store count from the next connect on. The worker
 * releases OpenSSL's per-thread state before it ends: a static libcrypto on Windows
 * does not do that by itself. */
#include "VNT_SEND_SOCKET.h"

#include "VNT_SYSTEM.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <wininet.h>

/* After wincrypt.h: OpenSSL's headers take back the names wincrypt defines. */
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TLS_SCHEME_SIZE 32  /* 31 characters */
#define TLS_HOST_SIZE   256 /* 255 characters */
#define TLS_TRACE_SIZE  SRV_NAME_SIZE

/* The TLS connection behind a ServerConnection's handle. */
struct TlsLink {
    SSL *ssl;
    SOCKET socket;
    /* A fatal TLS error happened: no close_notify may be sent any more. */
    int broken;
};

/* ---- trusted roots ---- */

/* Adds the certificates of the machine's trusted root store to `store`. A certificate
 * that OpenSSL cannot read is no root for it and is skipped. -1 with the last error
 * when the store cannot be read. */
static int add_system_roots(X509_STORE *store)
{
    HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                     CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG |
                                         CERT_STORE_OPEN_EXISTING_FLAG,
                                     "ROOT");
    if (!roots)
        return -1;
    PCCERT_CONTEXT cert = NULL;
    while ((cert = CertEnumCertificatesInStore(roots, cert)) != NULL) {
        const unsigned char *der = cert->pbCertEncoded;
        X509 *x = d2i_X509(NULL, &der, (long)cert->cbCertEncoded);
        if (!x)
            continue;
        X509_STORE_add_cert(store, x); /* a duplicate is refused, which is fine */
        X509_free(x);
    }
    DWORD error = GetLastError();
    CertCloseStore(roots, 0);
    ERR_clear_error();
    /* The enumeration ends with "not found"; anything else cut it short. */
    if (error != (DWORD)CRYPT_E_NOT_FOUND && error != ERROR_NO_MORE_FILES) {
        SetLastError(error);
        return -1;
    }
    return 0;
}

/* A client context that verifies the peer against the machine's roots. */
static SSL_CTX *new_client_context(void)
{
    if (!OPENSSL_init_ssl(0, NULL) ||
        !OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, NULL)) {
        SetLastError(ERROR_DLL_INIT_FAILED);
        return NULL;
    }
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    if (add_system_roots(SSL_CTX_get_cert_store(ctx)) != 0) {
        DWORD error = GetLastError();
        SSL_CTX_free(ctx);
        SetLastError(error);
        return NULL;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
    return ctx;
}

/* ---- helpers ---- */

static int is_numeric_host(const char *host)
{
    struct in_addr v4;
    struct in6_addr v6;
    return inet_pton(AF_INET, host, &v4) == 1 || inet_pton(AF_INET6, host, &v6) == 1;
}

/* The socket library's error, or "reset by peer" for a peer that closed cleanly. */
static DWORD socket_error(void)
{
    int error = WSAGetLastError();
    return error ? (DWORD)error : (DWORD)WSAECONNRESET;
}

/* Why a handshake failed, as the trust layer's code when the certificate was refused. */
static DWORD handshake_error(SSL *ssl)
{
    long verify = SSL_get_verify_result(ssl);
    switch (verify) {
    case X509_V_OK:
        return socket_error();
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return (DWORD)CERT_E_CN_NO_MATCH;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return (DWORD)CERT_E_EXPIRED;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return (DWORD)CERT_E_UNTRUSTEDROOT;
    default:
        return (DWORD)TRUST_E_FAIL;
    }
}

/* Resolves the host to its first address; `name` receives the name the certificate
 * must carry. "." is this machine: "localhost", or the computer's own name when that
 * does not resolve. A name that does not resolve is tried as a numeric address. */
static int resolve_host(const char *host, struct sockaddr_in *addr, char *name, size_t size)
{
    struct hostent *entry = NULL;
    if (strcmp(host, ".") == 0) {
        snprintf(name, size, "localhost");
        entry = gethostbyname(name);
        if (!entry) {
            char own[TLS_HOST_SIZE];
            if (gethostname(own, sizeof own) == 0) {
                snprintf(name, size, "%s", own);
                entry = gethostbyname(name);
            }
        }
    } else {
        snprintf(name, size, "%s", host);
        entry = gethostbyname(host);
        if (!entry) {
            unsigned long numeric = inet_addr(host);
            if (numeric != INADDR_NONE)
                entry = gethostbyaddr((const char *)&numeric, sizeof numeric, AF_INET);
        }
    }
    if (!entry || !entry->h_addr_list || !entry->h_addr_list[0] || entry->h_length != 4 ||
        entry->h_addrtype != AF_INET) {
        if (entry)
            WSASetLastError(WSAHOST_NOT_FOUND);
        return -1;
    }
    memset(addr, 0, sizeof *addr);
    addr->sin_family = (short)entry->h_addrtype;
    memcpy(&addr->sin_addr, entry->h_addr_list[0], 4);
    return 0;
}

/* The URL's port, else the TCP service registered under the scheme's name, else
 * the protocol's own port. */
static unsigned short url_port(const URL_COMPONENTSA *parts, const char *scheme)
{
    if (parts->nPort != 0)
        return parts->nPort;
    if (scheme[0]) {
        struct servent *service = getservbyname(scheme, "tcp");
        if (service)
            return ntohs((unsigned short)service->s_port);
    }
    return TLS_DEFAULT_PORT;
}

/* Prints the peer's subject and issuer to standard output. */
static void print_peer_certificate(X509 *cert)
{
    char *subject = X509_NAME_oneline(X509_get_subject_name(cert), NULL, 0);
    char *issuer = X509_NAME_oneline(X509_get_issuer_name(cert), NULL, 0);
    printf("Server certificate:\n");
    printf("\t subject: %s\n", subject ? subject : "");
    printf("\t issuer: %s\n", issuer ? issuer : "");
    fflush(stdout);
    OPENSSL_free(subject);
    OPENSSL_free(issuer);
}

static TlsLink *link_of(const ServerConnection *connection)
{
    if (connection->state != SRV_STATE_TLS || connection->handle == NULL || connection->handle == INVALID_HANDLE_VALUE)
        return NULL;
    return (TlsLink *)connection->handle;
}

/* ---- connect and close ---- */

void tls_close(ServerConnection *connection)
{
    TlsLink *link = link_of(connection);
    if (!link)
        return;
    if (!link->broken)
        SSL_shutdown(link->ssl);
    SSL_free(link->ssl); /* and with it the connection's context */
    closesocket(link->socket);
    free(link);
    connection->handle = INVALID_HANDLE_VALUE;
    connection->state = SRV_STATE_CLOSED;
}

/* A TCP socket connected to the host and port; `name` receives the name the
 * certificate must carry. INVALID_SOCKET with the last error on failure. */
static SOCKET connect_socket(const char *host, unsigned short port, char *name, size_t size)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        SetLastError((DWORD)WSAGetLastError());
        return INVALID_SOCKET;
    }
    struct sockaddr_in addr;
    DWORD error = 0;
    if (resolve_host(host, &addr, name, size) != 0) {
        error = (DWORD)WSAGetLastError();
        if (!error)
            error = WSAHOST_NOT_FOUND;
    } else {
        addr.sin_port = htons(port);
        if (connect(s, (struct sockaddr *)&addr, sizeof addr) != 0)
            error = (DWORD)WSAGetLastError();
    }
    if (error) {
        closesocket(s);
        SetLastError(error);
        return INVALID_SOCKET;
    }
    return s;
}

/* The TLS connection over the connected socket, its peer verified as `name`; null
 * with the last error (the socket stays the caller's). The context's reference
 * passes to the connection. */
static SSL *handshake(SSL_CTX *ctx, SOCKET s, const char *name)
{
    SSL *ssl = SSL_new(ctx);
    SSL_CTX_free(ctx); /* the connection holds its own reference */
    if (!ssl) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    /* The name the certificate must carry: a numeric host as an IP address, a name
     * as a DNS name, which also goes out as SNI. */
    int set_up;
    if (is_numeric_host(name)) {
        set_up = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name);
    } else {
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        set_up = SSL_set1_host(ssl, name) == 1 && SSL_set_tlsext_host_name(ssl, name) == 1;
    }
    X509 *peer = NULL;
    DWORD error = 0;
    if (!set_up || SSL_set_fd(ssl, (int)s) != 1)
        error = ERROR_NOT_ENOUGH_MEMORY;
    else if (SSL_connect(ssl) != 1 || SSL_get_verify_result(ssl) != X509_V_OK)
        error = handshake_error(ssl);
    else if ((peer = SSL_get1_peer_certificate(ssl)) == NULL)
        error = (DWORD)TRUST_E_NOSIGNATURE;
    if (error) {
        SSL_free(ssl);
        ERR_clear_error();
        SetLastError(error);
        return NULL;
    }
    print_peer_certificate(peer);
    X509_free(peer);
    return ssl;
}

int tls_connect(ServerConnection *connection)
{
    if (!connection) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    /* A connection that is still open is replaced, not leaked. */
    tls_close(connection);

    SSL_CTX *ctx = new_client_context();
    if (!ctx)
        return 0;

    char traced[TLS_TRACE_SIZE];
    srv_trace_name(connection->name, traced, sizeof traced);
    srv_trace(">>%s Opening socket connection\r\n", traced);

    /* The user name and password are not asked for: the TLS client has no use for
     * them, and a secret not copied cannot leak. */
    char scheme[TLS_SCHEME_SIZE] = "";
    char host[TLS_HOST_SIZE] = "";
    URL_COMPONENTSA parts;
    memset(&parts, 0, sizeof parts);
    parts.dwStructSize = sizeof parts;
    parts.lpszScheme = scheme;
    parts.dwSchemeLength = sizeof scheme;
    parts.lpszHostName = host;
    parts.dwHostNameLength = sizeof host;

    char name[TLS_HOST_SIZE];
    SOCKET s = INVALID_SOCKET;
    SSL *ssl = NULL;
    TlsLink *link = NULL;
    if (!url_crack(connection->name, 0, 0, &parts)) {
        if (GetLastError() == 0)
            SetLastError(ERROR_INTERNET_INVALID_URL);
        goto failed;
    }
    if (!send_socket_startup())
        goto failed;
    s = connect_socket(host, url_port(&parts, scheme), name, sizeof name);
    if (s == INVALID_SOCKET)
        goto failed;
    ssl = handshake(ctx, s, name);
    ctx = NULL; /* now the connection's, or freed with it */
    if (!ssl)
        goto failed;
    link = (TlsLink *)calloc(1, sizeof *link);
    if (!link) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        goto failed;
    }
    link->ssl = ssl;
    link->socket = s;
    connection->handle = (HANDLE)link;
    connection->state = SRV_STATE_TLS;
    return 1;

failed:
    DWORD error = GetLastError();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    if (s != INVALID_SOCKET)
        closesocket(s);
    SetLastError(error);
    return 0;
}

/* ---- the exchange ---- */

/* Reads exactly n bytes, over as many records as they take. */
static int read_exact(TlsLink *link, unsigned char *into, uint32_t n)
{
    uint32_t have = 0;
    while (have < n) {
        uint32_t want = n - have < TLS_READ_CHUNK ? n - have : TLS_READ_CHUNK;
        int got = SSL_read(link->ssl, into + have, (int)want);
        if (got <= 0) {
            int kind = SSL_get_error(link->ssl, got);
            if (kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_SSL)
                link->broken = 1;
            return 0;
        }
        have += (uint32_t)got;
    }
    return 1;
}

/* One request and its reply; leaves the connection as it is (the caller closes it on
 * failure). 1, or 0 with the last error. */
static int exchange(TlsLink *link, const char *request, int length, char *reply, uint32_t *replyLen)
{
    const uint32_t capacity = *replyLen;
    *replyLen = 0;
    WSASetLastError(0);
    int written = SSL_write(link->ssl, request, length);
    if (written != length) {
        int kind = SSL_get_error(link->ssl, written);
        if (kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_SSL)
            link->broken = 1;
        SetLastError(socket_error());
        return 0;
    }
    /* The length may come in pieces (even a record of fewer than 4 bytes). */
    unsigned char head[4];
    if (!read_exact(link, head, sizeof head)) {
        SetLastError(socket_error());
        return 0;
    }
    const int32_t total = (int32_t)((uint32_t)head[0] | (uint32_t)head[1] << 8 | (uint32_t)head[2] << 16 |
                                    (uint32_t)head[3] << 24);
    if (total < 0) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    if ((uint32_t)total > capacity) {
        SetLastError(WSAEMSGSIZE);
        return 0;
    }
    /* Never more than the reply announced: bytes after it are not this reply's. */
    if (!read_exact(link, (unsigned char *)reply, (uint32_t)total)) {
        SetLastError(socket_error());
        return 0;
    }
    *replyLen = (uint32_t)total;
    SetLastError(0);
    return 1;
}

/* The open link a request goes over, or null with the last error: no open
 * connection, or arguments the exchange cannot work with (the connection stays). */
static TlsLink *request_link(ServerConnection *connection, const char *request, int length, const char *reply,
                             const uint32_t *replyLen)
{
    TlsLink *link = connection ? link_of(connection) : NULL;
    if (!link) {
        SetLastError(WSAENOTCONN);
        return NULL;
    }
    if (!request || length <= 0 || !replyLen || (!reply && *replyLen != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    return link;
}

/* A failed request: the connection closes, the last error tells why. */
static int close_failed(ServerConnection *connection, DWORD error)
{
    tls_close(connection);
    SetLastError(error);
    return 0;
}

int tls_transact(ServerConnection *connection, const char *request, int length, char *reply, uint32_t *replyLen)
{
    TlsLink *link = request_link(connection, request, length, reply, replyLen);
    if (!link)
        return 0;
    if (exchange(link, request, length, reply, replyLen))
        return 1;
    return close_failed(connection, GetLastError());
}

/* What the worker gets and hands back. */
struct Exchange {
    TlsLink *link;
    const char *request;
    int length;
    char *reply;
    uint32_t *replyLen;
    int result;
    DWORD error;
};

static DWORD WINAPI exchange_worker(void *arg)
{
    Exchange *x = (Exchange *)arg;
    x->result = exchange(x->link, x->request, x->length, x->reply, x->replyLen);
    x->error = GetLastError();
    OPENSSL_thread_stop();
    return 0;
}

int tls_request(ServerConnection *connection, const char *request, int length, char *reply, uint32_t *replyLen)
{
    TlsLink *link = request_link(connection, request, length, reply, replyLen);
    if (!link)
        return 0;

    Exchange x = {link, request, length, reply, replyLen, 0, 0};
    HANDLE worker = CreateThread(NULL, 0, exchange_worker, &x, 0, NULL);
    if (!worker)
        return close_failed(connection, GetLastError());
    const DWORD timeout = connection->timeout > 0 ? (DWORD)connection->timeout : TLS_DEFAULT_TIMEOUT_MS;
    DWORD waited = WaitForSingleObject(worker, timeout);
    if (waited == WAIT_OBJECT_0) {
        CloseHandle(worker);
        if (!x.result)
            return close_failed(connection, x.error);
        SetLastError(x.error);
        return 1;
    }
    /* Time-out (or a wait that failed): end the worker's pending read or write by
     * shutting the socket down, let it finish, and only then free the link. */
    shutdown(link->socket, SD_BOTH);
    if (WaitForSingleObject(worker, INFINITE) == WAIT_OBJECT_0) {
        link->broken = 1;
        tls_close(connection);
    } else {
        /* The worker's end cannot be seen: its objects are left to it rather than
         * freed under it; the connection counts as closed all the same. */
        connection->handle = INVALID_HANDLE_VALUE;
        connection->state = SRV_STATE_CLOSED;
    }
    CloseHandle(worker);
    SetLastError(WSAETIMEDOUT);
    return 0;
}
