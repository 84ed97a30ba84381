#pragma once

// SHA-256 of files, read in blocks so that memory stays flat whatever the file's size.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace clipwise::net {

inline constexpr std::size_t kDigestBlockSize = 1024 * 1024;

struct DigestHooks {
    // Called before each block is read; throw from it to stop.
    std::function<void()> before_block;
    // Called after each block with the number of bytes hashed so far.
    std::function<void(std::int64_t hashed)> after_block;
};

// The file's SHA-256 as 64 lower-case hexadecimal digits. Throws clipwise::Error when the file
// cannot be read.
std::string sha256_file(const std::filesystem::path& path, const DigestHooks& hooks = {});

// SHA-256 of bytes in memory, lower-case hexadecimal.
std::string sha256_hex(std::string_view bytes);

}  // namespace clipwise::net
