#pragma once

// Reads the header of a GGUF model file, the form the llama.cpp runner loads: the "GGUF" magic,
// the format version, the tensor count and the metadata key/value pairs. A file a user names as
// a model of their own is read here first, so that a file that is no model (or a truncated or
// damaged one) is refused with a reason before the runner is started on it.
//
// The layout (little-endian): "GGUF", uint32 version (2 or 3; version 1 used 32-bit counts and
// is no longer loaded by the runner), uint64 tensor count, uint64 metadata count, then each
// metadata pair: a string key (uint64 length, UTF-8 bytes), a uint32 value type and the value.
// Types: 0 uint8, 1 int8, 2 uint16, 3 int16, 4 uint32, 5 int32, 6 float32, 7 bool, 8 string,
// 9 array (uint32 item type, uint64 count, the items), 10 uint64, 11 int64, 12 float64.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/base/errors.h"

namespace clipwise::generation {

// A file that is not a readable GGUF model; the message says why, in words for the user.
class GgufFileError : public Error {
public:
    using Error::Error;
};

struct GgufHeader {
    std::uint32_t version = 0;
    std::uint64_t tensor_count = 0;
    // Every metadata pair in file order: the key and its value as text (numbers in decimal,
    // booleans "true"/"false", strings as they are, arrays as "[N items]").
    std::vector<std::pair<std::string, std::string>> metadata;

    // The value of `key`, empty when the file has none.
    std::string value(std::string_view key) const;
};

// Limits that keep a damaged header from asking for absurd amounts of memory or time.
inline constexpr std::uint64_t GGUF_MAX_METADATA = 1'000'000;
inline constexpr std::uint64_t GGUF_MAX_TENSORS = 10'000'000;
inline constexpr std::uint64_t GGUF_MAX_KEY_BYTES = 65'535;

// Reads and checks the header of `file`. Throws GgufFileError when the file is missing, not a
// regular file, does not start with "GGUF", has an unsupported version, ends inside its header,
// holds a value of an unknown type, a count beyond the limits or a string longer than the file,
// or names no tensors.
GgufHeader read_gguf_header(const std::filesystem::path& file);

}  // namespace clipwise::generation
