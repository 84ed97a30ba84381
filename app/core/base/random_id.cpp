/*
 * Turns bytes from OpenSSL's random generator into lowercase hex text, two digits per byte with
 * the high half first. Both public functions fill their buffer through one helper that throws when
 * the generator fails, so a failure never yields text.
 */
#include "core/base/random_id.h"

#include <array>
#include <stdexcept>

#include <openssl/rand.h>

namespace clipwise::random_id {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void random_bytes(unsigned char* out, int count) {
    if (RAND_bytes(out, count) != 1) {
        throw std::runtime_error("The system's secure random source failed.");
    }
}

}  // namespace

std::string uuid4_hex() {
    std::array<unsigned char, 16> bytes{};
    random_bytes(bytes.data(), static_cast<int>(bytes.size()));
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    out.reserve(32);
    for (unsigned char byte : bytes) {
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    }
    return out;
}

std::string hex_digits(int digits) {
    std::string out;
    if (digits <= 0) {
        return out;
    }
    // Rounds up so that an odd count has enough digits: 5 asks for 3 bytes, which give 6 digits,
    // and the resize below drops the last.
    std::string bytes(static_cast<std::size_t>((digits + 1) / 2), '\0');
    random_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    for (unsigned char byte : bytes) {
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    }
    out.resize(static_cast<std::size_t>(digits));
    return out;
}

}  // namespace clipwise::random_id
