#include "core/net/os_trust_store.h"

#include <cstring>
#include <vector>

// windows.h must come first; wincrypt.h builds on it. OpenSSL's headers, included after
// them, undo the names wincrypt.h defines that clash with OpenSSL's own (X509_NAME, ...).
#include <windows.h>
// clang-format off
#include <wincrypt.h>
// clang-format on

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace clipwise::net::detail {

namespace {

// CRYPT_E_NOT_FOUND is an HRESULT; GetLastError() reports it as the same bits in a DWORD.
constexpr DWORD kNotFound = static_cast<DWORD>(CRYPT_E_NOT_FOUND);

// True when the certificate may vouch for TLS servers: either it carries no usage restriction
// or its enhanced key usages name server authentication.
bool trusted_for_server_auth(PCCERT_CONTEXT certificate) {
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(certificate, 0, nullptr, &size)) {
        return GetLastError() == kNotFound;
    }
    std::vector<BYTE> buffer(size);
    auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buffer.data());
    if (!CertGetEnhancedKeyUsage(certificate, 0, usage, &size)) {
        return false;
    }
    if (usage->cUsageIdentifier == 0) {
        // No list at all means every usage; an empty list found in the store means none.
        return GetLastError() == kNotFound;
    }
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int load_os_trust(x509_store_st* store) {
    int added = 0;
    // "ROOT" holds the trusted roots, "CA" the intermediate authorities Windows has collected.
    for (const wchar_t* name : {L"ROOT", L"CA"}) {
        HCERTSTORE system_store = CertOpenSystemStoreW(0, name);
        if (system_store == nullptr) {
            continue;
        }
        PCCERT_CONTEXT certificate = nullptr;
        while ((certificate = CertEnumCertificatesInStore(system_store, certificate)) != nullptr) {
            if ((certificate->dwCertEncodingType & X509_ASN_ENCODING) == 0 ||
                !trusted_for_server_auth(certificate)) {
                continue;
            }
            const unsigned char* der = certificate->pbCertEncoded;
            X509* parsed = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
            if (parsed != nullptr) {
                if (X509_STORE_add_cert(store, parsed) == 1) {
                    ++added;
                }
                X509_free(parsed);
            }
        }
        CertCloseStore(system_store, 0);
    }
    ERR_clear_error();  // duplicates between the two stores are expected
    return added;
}

}  // namespace clipwise::net::detail
