#pragma once

// A throw-away Ed25519 key pair for tests of signed release metadata, generated fresh with
// OpenSSL; keys and signatures as Base64 text, the form the program reads.

#include <string>
#include <string_view>

namespace clipwise::test_support {

class Ed25519TestKey {
public:
    Ed25519TestKey();
    ~Ed25519TestKey();
    Ed25519TestKey(const Ed25519TestKey&) = delete;
    Ed25519TestKey& operator=(const Ed25519TestKey&) = delete;

    // Base64 of the raw 32-byte public key.
    std::string public_key_b64() const;
    // Base64 of the 64-byte signature over `message`.
    std::string sign_b64(std::string_view message) const;

private:
    struct Key;
    Key* key_;
};

}  // namespace clipwise::test_support
