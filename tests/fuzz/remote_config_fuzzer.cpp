// Feeds arbitrary text as the remote configuration document, through everything the program
// does with one before any connection: the JSON layer, the defaults overlaid as a fetched
// document is, normalising (twice gives what once gives), the update rule, the installer's file
// name, version comparison (antisymmetric), and the release signature. An input whose first
// byte is "!" is signed with a test key over its own release message, which must then verify;
// every other signature must be refused with an UpdateError. Any crash, sanitizer report or
// other exception is a defect.

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <QByteArray>

#include "core/base/json_io.h"
#include "core/net/app_identity.h"
#include "core/net/remote_config.h"
#include "core/net/update_manager.h"

namespace {

namespace json = clipwise::json;
namespace net = clipwise::net;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "remote_config_fuzzer: %s\n", what);
    std::abort();
}

// A fixed Ed25519 key: the same signatures on every run, so that a finding replays.
struct TestKey {
    EVP_PKEY* key = nullptr;
    std::string public_b64;

    TestKey() {
        std::array<unsigned char, 32> seed{};
        for (std::size_t i = 0; i < seed.size(); ++i) {
            seed[i] = static_cast<unsigned char>(i * 7 + 3);
        }
        key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
        std::array<unsigned char, 32> raw{};
        std::size_t length = raw.size();
        if (key == nullptr || EVP_PKEY_get_raw_public_key(key, raw.data(), &length) != 1) {
            fail("no Ed25519 test key");
        }
        public_b64 =
            QByteArray(reinterpret_cast<const char*>(raw.data()), 32).toBase64().toStdString();
    }

    std::string sign_b64(const std::string& message) const {
        std::array<unsigned char, 64> signature{};
        std::size_t length = signature.size();
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        const bool signed_ok =
            EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(context, signature.data(), &length,
                           reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) == 1;
        EVP_MD_CTX_free(context);
        if (!signed_ok) {
            fail("signing failed");
        }
        return QByteArray(reinterpret_cast<const char*>(signature.data()), static_cast<int>(length))
            .toBase64()
            .toStdString();
    }
};

const TestKey& test_key() {
    static const TestKey key;
    return key;
}

void check_versions(const json::Json& config) {
    const std::string latest = json::get_string(config, "latest_version");
    const std::string minimum = json::get_string(config, "minimum_required_version");
    if (net::compare_versions(latest, minimum) != -net::compare_versions(minimum, latest)) {
        fail("version comparison is not antisymmetric");
    }
    if (net::compare_versions(latest, latest) != 0) {
        fail("a version differs from itself");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const bool sign = !text.empty() && text.front() == '!';
    if (sign) {
        text.remove_prefix(1);
    }
    const auto parsed = json::parse(text);
    if (!parsed) {
        return 0;
    }
    // As a fetched document is used: overlaid on the defaults, normalised.
    json::Json config = net::DEFAULT_CONFIG();
    if (parsed->is_object()) {
        for (const auto& [key, value] : parsed->items()) {
            config[key] = value;
        }
    }
    const json::Json normalized = net::normalize_config(config);
    if (json::dump(net::normalize_config(normalized), -1) != json::dump(normalized, -1)) {
        fail("normalising twice differs from normalising once");
    }
    (void)net::normalize_config(*parsed);
    check_versions(normalized);
    const net::UpdateStatus status = net::get_update_status(normalized);
    if (status.up_to_date == status.optional_update) {
        fail("an update is both offered and not needed");
    }
    (void)net::installer_file_name(status.download_url);

    net::UpdatePolicy policy;
    policy.public_key_b64 = test_key().public_b64;
    json::Json checked = normalized;
    if (sign) {
        checked["signature"] = test_key().sign_b64(net::release_message(normalized));
    }
    try {
        net::verify_release_signature(checked, policy);
        if (!sign) {
            fail("a signature made by no one was accepted");
        }
    } catch (const net::UpdateError&) {
        if (sign) {
            fail("the test key's own signature was refused");
        }
    }
    return 0;
}
