/*
 * Generates a throwaway Ed25519 key pair with OpenSSL and hands out its public half and signatures
 * as base64 text. The constructor either finishes with a generated key or throws, so the other
 * methods use the key without checking it. Both accessors fill a fixed raw buffer and pass it
 * through one base64 helper.
 */
#include "test_support/signing_key.h"

#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

namespace clipwise::test_support {

namespace {

std::string base64(const unsigned char* bytes, std::size_t size) {
    // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock adds a closing NUL:
    // 32 key bytes need 4 * 11 + 1 = 45, cut to 44 below.
    std::string encoded(4 * ((size + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), bytes,
                                       static_cast<int>(size));
    encoded.resize(static_cast<std::size_t>(length));
    return encoded;
}

}  // namespace

struct Ed25519TestKey::Key {
    EVP_PKEY* pkey = nullptr;
};

Ed25519TestKey::Ed25519TestKey() : key_(new Key) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (context == nullptr || EVP_PKEY_keygen_init(context) != 1 ||
        EVP_PKEY_keygen(context, &key_->pkey) != 1) {
        EVP_PKEY_CTX_free(context);
        // The destructor does not run when the constructor throws, so key_ is released here.
        delete key_;
        throw std::runtime_error("cannot generate an Ed25519 test key");
    }
    EVP_PKEY_CTX_free(context);
}

Ed25519TestKey::~Ed25519TestKey() {
    EVP_PKEY_free(key_->pkey);
    delete key_;
}

std::string Ed25519TestKey::public_key_b64() const {
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key_->pkey, raw, &size) != 1) {
        throw std::runtime_error("cannot read the Ed25519 test public key");
    }
    return base64(raw, size);
}

std::string Ed25519TestKey::sign_b64(std::string_view message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    const bool signed_ok =
        context != nullptr &&
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
        EVP_DigestSign(context, signature, &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!signed_ok) {
        throw std::runtime_error("cannot sign with the Ed25519 test key");
    }
    return base64(signature, size);
}

}  // namespace clipwise::test_support
