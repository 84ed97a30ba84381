#include "core/generation/gguf_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

#include "core/base/path_text.h"

namespace clipwise::generation {

namespace {

enum class ValueType : std::uint32_t {
    Uint8 = 0,
    Int8 = 1,
    Uint16 = 2,
    Int16 = 3,
    Uint32 = 4,
    Int32 = 5,
    Float32 = 6,
    Bool = 7,
    String = 8,
    Array = 9,
    Uint64 = 10,
    Int64 = 11,
    Float64 = 12,
};

// Size in bytes of a fixed-size value type; 0 for strings, arrays and unknown types.
std::size_t fixed_size(std::uint32_t type) {
    switch (static_cast<ValueType>(type)) {
        case ValueType::Uint8:
        case ValueType::Int8:
        case ValueType::Bool:
            return 1;
        case ValueType::Uint16:
        case ValueType::Int16:
            return 2;
        case ValueType::Uint32:
        case ValueType::Int32:
        case ValueType::Float32:
            return 4;
        case ValueType::Uint64:
        case ValueType::Int64:
        case ValueType::Float64:
            return 8;
        default:
            return 0;
    }
}

bool known_type(std::uint32_t type) {
    return type <= static_cast<std::uint32_t>(ValueType::Float64);
}

// Reads the header front to back, never past the file's end, with the reason of a failure in
// the user's words.
class HeaderReader {
public:
    HeaderReader(const std::filesystem::path& file, std::uint64_t size)
        : name_(paths::to_utf8(file.filename())), left_(size) {
        in_.open(file, std::ios::binary);
        if (!in_) {
            fail("it cannot be opened");
        }
    }

    [[noreturn]] void fail(const std::string& why) const {
        throw GgufFileError(name_ + " is not a usable GGUF model: " + why + ".");
    }

    void read(void* target, std::uint64_t count) {
        if (count > left_) {
            fail("the file ends inside its header (it may be cut short)");
        }
        in_.read(static_cast<char*>(target), static_cast<std::streamsize>(count));
        if (in_.gcount() != static_cast<std::streamsize>(count)) {
            fail("it cannot be read");
        }
        left_ -= count;
    }

    void skip(std::uint64_t count) {
        if (count > left_) {
            fail("the file ends inside its header (it may be cut short)");
        }
        in_.seekg(static_cast<std::streamoff>(count), std::ios::cur);
        if (!in_) {
            fail("it cannot be read");
        }
        left_ -= count;
    }

    template <typename T>
    T number() {
        std::array<unsigned char, sizeof(T)> bytes{};
        read(bytes.data(), bytes.size());
        // The format is little-endian on every platform.
        if constexpr (std::endian::native == std::endian::big) {
            std::reverse(bytes.begin(), bytes.end());
        }
        T value;
        std::memcpy(&value, bytes.data(), sizeof(T));
        return value;
    }

    std::uint64_t string_length(std::uint64_t limit, const char* what) {
        const auto length = number<std::uint64_t>();
        if (length > left_) {
            fail(std::string("a ") + what + " is longer than the whole file");
        }
        if (length > limit) {
            fail(std::string("a ") + what + " is implausibly long");
        }
        return length;
    }

    std::string string(std::uint64_t limit, const char* what) {
        std::string text(string_length(limit, what), '\0');
        read(text.data(), text.size());
        return text;
    }

    // The value of `type` as text; arrays and strings inside arrays are skipped, not kept.
    std::string value_text(std::uint32_t type) {
        if (!known_type(type)) {
            fail("a metadata value has the unknown type " + std::to_string(type));
        }
        switch (static_cast<ValueType>(type)) {
            case ValueType::Uint8:
                return std::to_string(number<std::uint8_t>());
            case ValueType::Int8:
                return std::to_string(number<std::int8_t>());
            case ValueType::Uint16:
                return std::to_string(number<std::uint16_t>());
            case ValueType::Int16:
                return std::to_string(number<std::int16_t>());
            case ValueType::Uint32:
                return std::to_string(number<std::uint32_t>());
            case ValueType::Int32:
                return std::to_string(number<std::int32_t>());
            case ValueType::Uint64:
                return std::to_string(number<std::uint64_t>());
            case ValueType::Int64:
                return std::to_string(number<std::int64_t>());
            case ValueType::Float32:
                return decimal(number<float>());
            case ValueType::Float64:
                return decimal(number<double>());
            case ValueType::Bool: {
                const auto flag = number<std::uint8_t>();
                if (flag > 1) {
                    fail("a yes/no value holds " + std::to_string(flag));
                }
                return flag ? "true" : "false";
            }
            case ValueType::String:
                return string(std::numeric_limits<std::uint64_t>::max(), "metadata text");
            case ValueType::Array:
                return array_text();
        }
        return {};
    }

    std::uint64_t left() const { return left_; }

private:
    static std::string decimal(double value) {
        std::ostringstream out;
        out << value;
        return out.str();
    }

    std::string array_text() {
        const auto item_type = number<std::uint32_t>();
        const auto count = number<std::uint64_t>();
        if (!known_type(item_type)) {
            fail("a metadata list has items of the unknown type " + std::to_string(item_type));
        }
        if (const std::size_t size = fixed_size(item_type); size > 0) {
            if (count > left_ / size) {
                fail("a metadata list is longer than the whole file");
            }
            skip(count * size);
        } else if (static_cast<ValueType>(item_type) == ValueType::String) {
            // Each text takes at least its 8-byte length.
            if (count > left_ / 8) {
                fail("a metadata list is longer than the whole file");
            }
            for (std::uint64_t k = 0; k < count; ++k) {
                skip(string_length(std::numeric_limits<std::uint64_t>::max(), "metadata text"));
            }
        } else {
            // Nested lists are not used by any model the runner loads.
            fail("a metadata list holds lists");
        }
        return "[" + std::to_string(count) + " items]";
    }

    std::string name_;
    std::ifstream in_;
    std::uint64_t left_ = 0;
};

}  // namespace

std::string GgufHeader::value(std::string_view key) const {
    for (const auto& [name, text] : metadata) {
        if (name == key) {
            return text;
        }
    }
    return {};
}

GgufHeader read_gguf_header(const std::filesystem::path& file) {
    const std::string name = paths::to_utf8(file.filename());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        throw GgufFileError(name + " is not a usable GGUF model: there is no such file.");
    }
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) {
        throw GgufFileError(name + " is not a usable GGUF model: it cannot be read.");
    }
    HeaderReader reader(file, size);
    std::array<char, 4> magic{};
    if (size < magic.size()) {
        reader.fail("the file is too short to be a model");
    }
    reader.read(magic.data(), magic.size());
    if (std::string_view(magic.data(), magic.size()) != "GGUF") {
        reader.fail("it does not start with \"GGUF\", so it is another kind of file");
    }
    GgufHeader header;
    header.version = reader.number<std::uint32_t>();
    if (header.version != 2 && header.version != 3) {
        reader.fail("its format version is " + std::to_string(header.version) +
                    "; versions 2 and 3 can be used");
    }
    header.tensor_count = reader.number<std::uint64_t>();
    const auto metadata_count = reader.number<std::uint64_t>();
    if (header.tensor_count == 0) {
        reader.fail("it holds no tensors");
    }
    if (header.tensor_count > GGUF_MAX_TENSORS) {
        reader.fail("it claims " + std::to_string(header.tensor_count) + " tensors");
    }
    if (metadata_count > GGUF_MAX_METADATA) {
        reader.fail("it claims " + std::to_string(metadata_count) + " metadata entries");
    }
    header.metadata.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(metadata_count, 4096)));
    for (std::uint64_t k = 0; k < metadata_count; ++k) {
        std::string key = reader.string(GGUF_MAX_KEY_BYTES, "metadata key");
        if (key.empty()) {
            reader.fail("a metadata key is empty");
        }
        const auto type = reader.number<std::uint32_t>();
        std::string text = reader.value_text(type);
        header.metadata.emplace_back(std::move(key), std::move(text));
    }
    // The tensor descriptions: a name, the dimensions, a type and the offset of the tensor's data
    // in the data section, which starts at the next multiple of the alignment after the header.
    // A file cut short inside its data loses at least its last tensor's start.
    if (reader.left() / 24 < header.tensor_count) {
        reader.fail("the file ends inside its header (it may be cut short)");
    }
    std::uint64_t alignment = 32;
    if (const std::string given = header.value("general.alignment"); !given.empty()) {
        const bool digits =
            given.size() < 10 && given.find_first_not_of("0123456789") == std::string::npos;
        alignment = digits ? std::stoull(given) : 0;
        if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
            reader.fail("its data alignment is " + given);
        }
    }
    std::uint64_t last_offset = 0;
    for (std::uint64_t k = 0; k < header.tensor_count; ++k) {
        reader.skip(reader.string_length(GGUF_MAX_KEY_BYTES, "tensor name"));
        const auto dimensions = reader.number<std::uint32_t>();
        if (dimensions == 0 || dimensions > 4) {
            reader.fail("a tensor has " + std::to_string(dimensions) + " dimensions");
        }
        reader.skip(static_cast<std::uint64_t>(dimensions) * 8);
        reader.number<std::uint32_t>();  // the tensor's number type
        const auto offset = reader.number<std::uint64_t>();
        if (offset % alignment != 0) {
            reader.fail("a tensor's data is not aligned");
        }
        last_offset = std::max(last_offset, offset);
    }
    const std::uint64_t header_end = size - reader.left();
    const std::uint64_t data_start = (header_end + alignment - 1) / alignment * alignment;
    if (data_start > size || last_offset >= size - data_start) {
        reader.fail("the file ends before its last tensor (it may be cut short)");
    }
    return header;
}

}  // namespace clipwise::generation
