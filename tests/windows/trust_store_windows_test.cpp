// The system certificate store on Windows: the trusted roots arrive in OpenSSL's store, and of
// the intermediate authorities only those that may vouch for TLS servers. The test puts its
// own certificates into the current user's "CA" store (which needs no confirmation, unlike
// "ROOT") and takes them out again.
#include "core/net/os_trust_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// windows.h first: wincrypt.h builds on it, and OpenSSL's headers after them undo the names
// wincrypt.h defines that clash with OpenSSL's own.
#include <windows.h>
// clang-format off
#include <wincrypt.h>
// clang-format on

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace clipwise::net::detail {
namespace {

struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct CertFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// A self-signed authority named `name`; `usage` is its extended key usage ("serverAuth",
// "codeSigning", ...), none when empty.
std::unique_ptr<X509, CertFree> make_authority(const std::string& name, const std::string& usage) {
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, CertFree> certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), static_cast<long>(GetTickCount()));
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), subject);
    X509_set_pubkey(certificate.get(), key.get());
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    std::vector<std::pair<int, std::string>> extensions = {
        {NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "critical,keyCertSign"}};
    if (!usage.empty()) {
        extensions.emplace_back(NID_ext_key_usage, usage);
    }
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        X509_add_ext(certificate.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    return certificate;
}

std::vector<unsigned char> der_of(X509* certificate) {
    const int size = i2d_X509(certificate, nullptr);
    std::vector<unsigned char> der(static_cast<std::size_t>(size));
    unsigned char* out = der.data();
    i2d_X509(certificate, &out);
    return der;
}

// Whether the OpenSSL store holds a certificate with this common name.
bool store_holds(X509_STORE* store, const std::string& name) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (certificate == nullptr) {
            continue;
        }
        char text[256] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, text,
                                  sizeof text);
        if (name == text) {
            return true;
        }
    }
    return false;
}

// Adds certificates to the current user's intermediate store and removes them at scope end.
// Each change is made through a store handle of its own, closed at once: a registry store may
// keep changes to itself until it is closed (Wine's does).
class ScopedIntermediates {
public:
    ScopedIntermediates() = default;
    ~ScopedIntermediates() {
        HCERTSTORE store = CertOpenSystemStoreW(0, L"CA");
        if (store == nullptr) {
            return;
        }
        for (const auto& der : added_) {
            PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                                 static_cast<DWORD>(der.size()));
            PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                              CERT_FIND_EXISTING, wanted, nullptr);
            if (found != nullptr) {
                CertDeleteCertificateFromStore(found);  // also frees the context
            }
            CertFreeCertificateContext(wanted);
        }
        CertCloseStore(store, 0);
    }
    ScopedIntermediates(const ScopedIntermediates&) = delete;
    ScopedIntermediates& operator=(const ScopedIntermediates&) = delete;

    bool add(X509* certificate) {
        auto der = der_of(certificate);
        HCERTSTORE store = CertOpenSystemStoreW(0, L"CA");
        if (store == nullptr) {
            return false;
        }
        const bool ok = CertAddEncodedCertificateToStore(
                            store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
        CertCloseStore(store, 0);
        if (ok) {
            added_.push_back(std::move(der));
        }
        return ok;
    }

private:
    std::vector<std::vector<unsigned char>> added_;
};

TEST(WindowsTrustStore, LoadsTheSystemRoots) {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    const int added = load_os_trust(store.get());
    EXPECT_GT(added, 0);
    EXPECT_EQ(added, sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())));
}

TEST(WindowsTrustStore, TakesOnlyAuthoritiesThatMayVouchForServers) {
    struct Case {
        std::string name;
        std::string usage;
        bool taken;
    };
    const std::string tag = std::to_string(GetCurrentProcessId());
    const Case cases[] = {
        {"Clipwise Test Server CA " + tag, "serverAuth", true},
        {"Clipwise Test Any-Use CA " + tag, "", true},
        {"Clipwise Test Mixed CA " + tag, "clientAuth,serverAuth", true},
        {"Clipwise Test Signing CA " + tag, "codeSigning", false},
        {"Clipwise Test Mail CA " + tag, "emailProtection,clientAuth", false},
    };
    ScopedIntermediates intermediates;
    std::vector<std::unique_ptr<X509, CertFree>> made;
    for (const auto& c : cases) {
        made.push_back(make_authority(c.name, c.usage));
        ASSERT_TRUE(intermediates.add(made.back().get())) << c.name;
    }
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    load_os_trust(store.get());
    for (const auto& c : cases) {
        EXPECT_EQ(store_holds(store.get(), c.name), c.taken) << c.name;
    }
}

}  // namespace
}  // namespace clipwise::net::detail
