#include "core/generation/gguf_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/atomic_file.h"
#include "test_support/temp_dir.h"

namespace clipwise::generation {
namespace {

namespace fs = std::filesystem;

// A GGUF file written byte by byte, little-endian, as a converter writes one.
class GgufBytes {
public:
    GgufBytes& raw(std::string_view bytes) {
        text_ += bytes;
        return *this;
    }
    template <typename T>
    GgufBytes& number(T value) {
        for (std::size_t k = 0; k < sizeof(T); ++k) {
            text_ += static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * k)) & 0xFF);
        }
        return *this;
    }
    GgufBytes& string(std::string_view text) {
        number<std::uint64_t>(text.size());
        return raw(text);
    }
    // "GGUF", the version and the two counts.
    GgufBytes& start(std::uint32_t version, std::uint64_t tensors, std::uint64_t metadata) {
        raw("GGUF").number(version).number(tensors).number(metadata);
        return *this;
    }
    GgufBytes& text_value(std::string_view key, std::string_view value) {
        return string(key).number<std::uint32_t>(8).string(value);
    }
    // One tensor of one dimension at `offset`, then the header padded to 32 bytes and `data`
    // bytes of data.
    GgufBytes& one_tensor(std::uint64_t offset, std::size_t data) {
        string("weight").number<std::uint32_t>(1).number<std::uint64_t>(16);
        number<std::uint32_t>(0).number<std::uint64_t>(offset);
        text_.resize((text_.size() + 31) / 32 * 32, '\0');
        text_.append(data, '\x01');
        return *this;
    }
    std::string bytes() const { return text_; }

private:
    std::string text_;
};

// A small sound file: two text values, a number, a flag and a list of texts, one tensor.
GgufBytes sound_file() {
    GgufBytes file;
    file.start(3, 1, 5)
        .text_value("general.architecture", "llama")
        .text_value("general.name", "Tiny Test")
        .string("llama.context_length")
        .number<std::uint32_t>(4)
        .number<std::uint32_t>(2048)
        .string("tokenizer.ggml.add_bos_token")
        .number<std::uint32_t>(7)
        .number<std::uint8_t>(1)
        .string("tokenizer.ggml.tokens")
        .number<std::uint32_t>(9)
        .number<std::uint32_t>(8)
        .number<std::uint64_t>(2)
        .string("a")
        .string("b")
        .one_tensor(0, 64);
    return file;
}

TEST(GgufFile, ReadsTheHeaderOfARealModel) {
    const fs::path model = CLIPWISE_TEST_SMOLLM2_GGUF;
    ASSERT_TRUE(fs::exists(model)) << "the set-up installs the SmolLM2 test model";
    const GgufHeader header = read_gguf_header(model);
    EXPECT_EQ(header.version, 3u);
    EXPECT_EQ(header.tensor_count, 272u);
    EXPECT_EQ(header.metadata.size(), 33u);
    EXPECT_EQ(header.value("general.architecture"), "llama");
    EXPECT_FALSE(header.value("general.name").empty());
    EXPECT_EQ(header.value("no.such.key"), "");
    // The test models written with the runner's own converter library read as well.
    for (const char* tiny : {CLIPWISE_TEST_TINY_GGUF, CLIPWISE_TEST_TINY_CONTENT_GGUF}) {
        if (*tiny != '\0') {
            EXPECT_NO_THROW(read_gguf_header(tiny)) << tiny;
        }
    }
}

TEST(GgufFile, ReadsEveryKindOfValueOfASmallFile) {
    test_support::TempDir dir;
    write_file_atomic(dir.path() / "tiny.gguf", sound_file().bytes());
    const GgufHeader header = read_gguf_header(dir.path() / "tiny.gguf");
    EXPECT_EQ(header.version, 3u);
    EXPECT_EQ(header.tensor_count, 1u);
    ASSERT_EQ(header.metadata.size(), 5u);
    EXPECT_EQ(header.metadata[0].first, "general.architecture");
    EXPECT_EQ(header.value("general.name"), "Tiny Test");
    EXPECT_EQ(header.value("llama.context_length"), "2048");
    EXPECT_EQ(header.value("tokenizer.ggml.add_bos_token"), "true");
    EXPECT_EQ(header.value("tokenizer.ggml.tokens"), "[2 items]");
}

// A real model cut short anywhere before its last tensor's data is refused, from an empty file
// through the middle of the header to a few bytes before the end.
TEST(GgufFile, RefusesARealModelCutShortAnywhere) {
    const fs::path model = CLIPWISE_TEST_SMOLLM2_GGUF;
    ASSERT_TRUE(fs::exists(model));
    test_support::TempDir dir;
    const fs::path copy = dir.path() / "cut.gguf";
    fs::copy_file(model, copy);
    const std::uintmax_t size = fs::file_size(model);
    // Longest first, so that each cut only shortens the copy.
    std::vector<std::uintmax_t> lengths = {size - 4096, size / 2, size / 8, 2'000'000, 1'785'600};
    for (std::uintmax_t length = 1'700'000; length > 0; length = length * 2 / 3) {
        lengths.push_back(length);
    }
    lengths.insert(lengths.end(), {23, 20, 8, 4, 3, 0});
    for (const std::uintmax_t length : lengths) {
        fs::resize_file(copy, length);
        EXPECT_THROW(read_gguf_header(copy), GgufFileError) << length;
    }
}

TEST(GgufFile, RefusesDamagedAndForeignFiles) {
    const std::string sound = sound_file().bytes();
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    std::string wrong_magic = sound;
    wrong_magic[0] = 'g';
    std::string flag_two = sound;
    // The add_bos_token flag's byte.
    flag_two[sound.find("add_bos_token") + 13 + 4] = '\x02';
    const Case cases[] = {
        {"wrong magic", wrong_magic, "does not start with \"GGUF\""},
        {"a zip archive", "PK\x03\x04" + sound.substr(4), "does not start with \"GGUF\""},
        {"version 1", GgufBytes().start(1, 1, 0).bytes() + sound.substr(24), "format version is 1"},
        {"version 4", GgufBytes().start(4, 1, 0).bytes(), "format version is 4"},
        {"no tensors", GgufBytes().start(3, 0, 0).bytes(), "holds no tensors"},
        {"absurd tensor count", GgufBytes().start(3, 1ULL << 40, 0).bytes(), "claims"},
        {"absurd metadata count", GgufBytes().start(3, 1, 1ULL << 40).bytes(), "claims"},
        {"key longer than the file",
         GgufBytes().start(3, 1, 1).number<std::uint64_t>(1ULL << 50).raw("general").bytes(),
         "longer than the whole file"},
        {"empty key", GgufBytes().start(3, 1, 1).string("").number<std::uint32_t>(4).bytes(),
         "key is empty"},
        {"unknown value type",
         GgufBytes().start(3, 1, 1).string("x").number<std::uint32_t>(13).bytes(),
         "unknown type 13"},
        {"list longer than the file",
         GgufBytes()
             .start(3, 1, 1)
             .string("x")
             .number<std::uint32_t>(9)
             .number<std::uint32_t>(6)
             .number<std::uint64_t>(1ULL << 40)
             .bytes(),
         "longer than the whole file"},
        {"flag of 2", flag_two, "yes/no value holds 2"},
        {"tensor beyond the data", GgufBytes().start(3, 1, 0).one_tensor(64, 64).bytes(),
         "ends before its last tensor"},
        {"tensor not aligned", GgufBytes().start(3, 1, 0).one_tensor(8, 64).bytes(), "not aligned"},
    };
    test_support::TempDir dir;
    for (const Case& example : cases) {
        const fs::path file = dir.path() / "model.gguf";
        write_file_atomic(file, example.bytes);
        try {
            read_gguf_header(file);
            ADD_FAILURE() << example.name << ": read";
        } catch (const GgufFileError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(example.reason), std::string::npos)
                << example.name << ": " << message;
            EXPECT_EQ(message.rfind("model.gguf is not a usable GGUF model: ", 0), 0u) << message;
        }
    }
    EXPECT_THROW(read_gguf_header(dir.path() / "missing.gguf"), GgufFileError);
    EXPECT_THROW(read_gguf_header(dir.path()), GgufFileError);
}

}  // namespace
}  // namespace clipwise::generation
