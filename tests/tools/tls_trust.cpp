/* tls_trust: puts the TLS tests' CA into the machine's trusted root store of the
 * prefix, as an administrator would, and takes it out again.
 *
 *   tls_trust install CA.der   removes earlier certificates with the same subject
 *                              (the CA of an earlier test run), then adds this one
 *   tls_trust remove CA.der    removes every certificate with that subject
 *
 * Run by the TLS tests' fixture before and after the cases (tests/vnt/CMakeLists.txt).
 * Exit code 0 on success, 1 with a message on standard error otherwise. */
#include <windows.h>
#include <wincrypt.h>

#include <stdio.h>

#include <vector>

static int fail(const char *what)
{
    fprintf(stderr, "tls_trust: %s failed: %lu\n", what, (unsigned long)GetLastError());
    return 1;
}

static bool read_all(const char *path, std::vector<BYTE> &bytes)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    BYTE chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    return !bytes.empty();
}

/* Deletes every certificate of the store whose subject is the given one. */
static int remove_subject(HCERTSTORE store, PCCERT_CONTEXT like)
{
    PCCERT_CONTEXT found;
    for (;;) {
        found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                           &like->pCertInfo->Subject, NULL);
        if (!found)
            return 0;
        /* CertDeleteCertificateFromStore frees the context, also on failure. */
        if (!CertDeleteCertificateFromStore(found))
            return fail("CertDeleteCertificateFromStore");
    }
}

int main(int argc, char **argv)
{
    if (argc != 3 || (strcmp(argv[1], "install") != 0 && strcmp(argv[1], "remove") != 0)) {
        fprintf(stderr, "usage: tls_trust install|remove CA.der\n");
        return 1;
    }
    std::vector<BYTE> der;
    if (!read_all(argv[2], der)) {
        fprintf(stderr, "tls_trust: cannot read %s\n", argv[2]);
        return 1;
    }
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size());
    if (!cert)
        return fail("CertCreateCertificateContext");
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT");
    if (!store) {
        CertFreeCertificateContext(cert);
        return fail("CertOpenStore");
    }
    int rc = remove_subject(store, cert);
    if (rc == 0 && strcmp(argv[1], "install") == 0 &&
        !CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, NULL))
        rc = fail("CertAddCertificateContextToStore");
    /* The registry behind the store is written only on a commit. */
    if (rc == 0 && !CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, NULL))
        rc = fail("CertControlStore");
    CertCloseStore(store, 0);
    CertFreeCertificateContext(cert);
    return rc;
}
