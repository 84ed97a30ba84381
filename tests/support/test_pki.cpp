/*
 * Builds a small certificate authority in memory and issues server certificates from it as PEM
 * text. TestCa signs its own root on construction and keeps key and certificate for later issue
 * calls; write_bundle saves the root for clients that need a trust file. Both kinds of certificate
 * start in new_certificate, then get an issuer and extensions, and are signed last because the
 * signature covers all of that.
 */
#include "test_support/test_pki.h"

#include <fstream>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace clipwise::test_support {

namespace {

// These deleters let unique_ptr own OpenSSL objects, so a check that throws midway still releases
// them.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test PKI: ") + what);
    }
}

Pkey new_key() {
    Pkey key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer and has no closing NUL, so the text is copied by
    // length before the BIO goes.
    return std::string(data, static_cast<std::size_t>(length));
}

std::string cert_pem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
    return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // The null cipher and passphrase arguments leave the key unencrypted.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
    return bio_text(bio.get());
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context lets values such as "hash" and "keyid:always" be worked out from the two
    // certificates, so the subject's public key must be set before this is called.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

Cert new_certificate(const std::string& common_name, EVP_PKEY* key, Validity validity) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // DER integers are signed. With the top bit clear the serial fits in 16 bytes; otherwise a
    // leading zero byte would be added.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    // Both limits are offsets in seconds from now, so a negative value lies in the past and can
    // make an expired certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.from);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.until);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    X509_set_pubkey(cert.get(), key);
    return cert;
}

}  // namespace

struct TestCa::Keys {
    Pkey key;
    Cert cert;
};

TestCa::TestCa(std::string common_name, Validity validity) : keys_(new Keys) {
    keys_->key = new_key();
    keys_->cert = new_certificate(common_name, keys_->key.get(), validity);
    // Issuer and subject are the same name, and the key signs its own certificate: this makes it a
    // self-signed root.
    X509_set_issuer_name(keys_->cert.get(), X509_get_subject_name(keys_->cert.get()));
    add_extension(keys_->cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(keys_->cert.get(), keys_->cert.get(), NID_key_usage,
                  "critical,keyCertSign,cRLSign");
    // issue() needs this identifier on the root, since "keyid:always" copies it into the
    // certificates it signs.
    add_extension(keys_->cert.get(), keys_->cert.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(keys_->cert.get(), keys_->key.get(), EVP_sha256()) > 0, "root signature");
    certificate_pem_ = cert_pem(keys_->cert.get());
}

TestCa::~TestCa() {
    delete keys_;
}

TestCertificate TestCa::issue(const std::vector<std::string>& dns_names,
                              const std::vector<std::string>& ip_addresses,
                              Validity validity) const {
    Pkey key = new_key();
    // With no DNS name the first IP address becomes the common name; at(0) throws
    // std::out_of_range when both lists are empty.
    const std::string common_name = dns_names.empty() ? ip_addresses.at(0) : dns_names.front();
    Cert cert = new_certificate(common_name, key.get(), validity);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
    std::string alternative_names;
    for (const auto& dns : dns_names) {
        // The comma goes before all names but the first: "a" and "b" give "DNS:a,DNS:b".
        alternative_names += (alternative_names.empty() ? "" : ",") + std::string("DNS:") + dns;
    }
    for (const auto& ip : ip_addresses) {
        alternative_names += (alternative_names.empty() ? "" : ",") + std::string("IP:") + ip;
    }
    add_extension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), keys_->cert.get(), NID_subject_alt_name, alternative_names);
    add_extension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
    // Signed with the authority's key, while the certificate carries the new key made above.
    check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "server signature");
    return TestCertificate{cert_pem(cert.get()), key_pem(key.get()), {}};
}

std::filesystem::path TestCa::write_bundle(const std::filesystem::path& file) const {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << certificate_pem_;
    // Closing flushes the buffer, so a write that fails only then is still caught by the check.
    out.close();
    check(static_cast<bool>(out), "bundle file");
    return file;
}

}  // namespace clipwise::test_support
