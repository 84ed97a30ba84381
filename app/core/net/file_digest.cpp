/*
 * Computes SHA-256 through OpenSSL's digest interface, for a file or for bytes in memory. Both
 * ways start a fresh context, feed it bytes and finish it into hexadecimal text, after which the
 * context is spent. When a hook or a read error throws out of the file loop, the owning pointer
 * still frees the context.
 */
#include "core/net/file_digest.h"

#include <array>
#include <fstream>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "core/base/errors.h"
#include "core/base/path_text.h"

namespace clipwise::net {

namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

DigestContext start_sha256() {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw Error("SHA-256 is not available from the TLS library.");
    }
    return context;
}

std::string finish_hex(EVP_MD_CTX* context) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    // Receives the bytes really written, 32 for SHA-256, while the array has room for OpenSSL's
    // largest digest.
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) {
        throw Error("SHA-256 could not be completed.");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half comes first: byte 0xa7 gives "a", then "7".
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0f]);
    }
    return hex;
}

}  // namespace

std::string sha256_file(const std::filesystem::path& path, const DigestHooks& hooks) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Error("Cannot read " + paths::to_utf8(path.filename()) + " to verify it.");
    }
    DigestContext context = start_sha256();
    std::vector<char> block(kDigestBlockSize);
    std::int64_t hashed = 0;
    for (;;) {
        // Also runs before the read that meets the end of the file, so an empty file calls this
        // hook once and the other one not at all.
        if (hooks.before_block) {
            hooks.before_block();
        }
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // A short last block sets the stream's failure state although bytes arrived, so the count
        // is hashed before that state is tested. A file of 1572864 bytes is hashed as 1048576,
        // then 524288.
        const std::streamsize count = in.gcount();
        if (count > 0) {
            EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(count));
            hashed += count;
            if (hooks.after_block) {
                hooks.after_block(hashed);
            }
        }
        if (!in) {
            // Without this test a read error would pass for the end of the file and yield the
            // digest of only its first part.
            if (in.bad()) {
                throw Error("Reading " + paths::to_utf8(path.filename()) +
                            " failed while verifying it.");
            }
            break;  // end of file
        }
    }
    return finish_hex(context.get());
}

std::string sha256_hex(std::string_view bytes) {
    DigestContext context = start_sha256();
    EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
    return finish_hex(context.get());
}

}  // namespace clipwise::net
