/*
 * Splits reading a WAV file into two steps that each open it anew. inspect_wav reads only the
 * chunk headers and the format, seeking past the rest, and returns where the samples lie and how
 * many bytes of them exist. read_pcm16_samples takes that WavInfo, goes straight to the samples
 * and converts them block by block. The second step does not look at the headers again, so the
 * WavInfo must come from the same, unchanged file.
 */
#include "core/speech/wav_reader.h"

#include <array>
#include <cstring>
#include <fstream>

#include "core/base/path_text.h"

namespace clipwise::speech {

namespace {

constexpr int kExtensibleFormat = 0xFFFE;
constexpr std::size_t kReadBlockSamples = 1 << 19;

std::uint32_t little_u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t little_u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The stream is tested here, so callers get one that is open; the message names the file without
// its folder.
std::ifstream open_binary(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw WavFormatError("Could not open the audio file " + paths::to_utf8(path.filename()) +
                             ".");
    }
    return in;
}

}  // namespace

WavInfo inspect_wav(const std::filesystem::path& path) {
    std::ifstream in = open_binary(path);
    // With an error code, file_size reports a failure without throwing its own exception type, so
    // callers see a WavFormatError.
    std::error_code ec;
    const std::uint64_t file_size = std::filesystem::file_size(path, ec);
    if (ec) {
        throw WavFormatError("Could not read the audio file " + paths::to_utf8(path.filename()) +
                             ".");
    }

    std::array<unsigned char, 12> riff{};
    if (!in.read(reinterpret_cast<char*>(riff.data()), riff.size()) ||
        std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
        throw WavFormatError("The audio file is not a WAV file.");
    }

    WavInfo info;
    info.file_bytes = file_size;
    info.declared_riff_bytes = little_u32(riff.data() + 4);
    bool have_format = false;
    bool have_data = false;
    std::uint64_t position = riff.size();
    // The walk goes on until both chunks are found, in either order. The bound keeps the 8-byte
    // header inside the file, so `file_size - body` below cannot drop under zero. Positions are
    // 64-bit, so adding a 32-bit chunk size does not wrap.
    while (!(have_format && have_data) && position + 8 <= file_size) {
        std::array<unsigned char, 8> header{};
        in.seekg(static_cast<std::streamoff>(position));
        if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) {
            break;
        }
        const std::uint64_t size = little_u32(header.data() + 4);
        const std::uint64_t body = position + header.size();
        if (std::memcmp(header.data(), "fmt ", 4) == 0) {
            std::array<unsigned char, 40> format{};
            const auto take = static_cast<std::streamsize>(std::min<std::uint64_t>(size, 40));
            // A chunk that claims more than the file holds makes this read fail, so a cut-off
            // format is never used half filled.
            if (size < 16 || !in.read(reinterpret_cast<char*>(format.data()), take)) {
                throw WavFormatError("The WAV file's format chunk is damaged.");
            }
            info.format = little_u16(format.data());
            info.channels = little_u16(format.data() + 2);
            info.sample_rate = static_cast<int>(little_u32(format.data() + 4));
            info.bits_per_sample = little_u16(format.data() + 14);
            // A shorter extensible chunk keeps the code 0xFFFE, and is_pcm16_mono then says no.
            if (info.format == kExtensibleFormat && size >= 40) {
                // The sub-format GUID begins with the actual format code.
                info.format = little_u16(format.data() + 24);
            }
            have_format = true;
        } else if (std::memcmp(header.data(), "data", 4) == 0) {
            info.data_offset = body;
            // A header claiming 1000 bytes at offset 44 of a 544-byte file gives 500 here, while
            // the claim itself is kept beside it.
            info.data_bytes = std::min(size, file_size - body);
            info.declared_data_bytes = size;
            have_data = true;
        }
        position = body + size + (size & 1U);  // chunks are padded to an even length
    }
    if (!have_format || !have_data) {
        throw WavFormatError("The WAV file has no format or no data chunk.");
    }
    return info;
}

std::vector<float> read_pcm16_samples(const std::filesystem::path& path, const WavInfo& info) {
    if (info.format != 1 || info.bits_per_sample != 16) {
        throw WavFormatError("The WAV file does not hold 16-bit PCM samples.");
    }
    std::ifstream in = open_binary(path);
    in.seekg(static_cast<std::streamoff>(info.data_offset));
    // An odd last byte is half a sample and is left out.
    const std::uint64_t total = info.data_bytes / 2;
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(total));
    std::vector<unsigned char> block(kReadBlockSamples * 2);
    std::uint64_t remaining = total;
    while (remaining > 0) {
        // A block holds 524288 samples, or 1 MiB: 1200000 samples are read as 524288, 524288 and
        // 151424.
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kReadBlockSamples));
        // A short read also fails here, for instance when the file has shrunk since it was
        // inspected; the samples gathered so far are then discarded.
        if (!in.read(reinterpret_cast<char*>(block.data()),
                     static_cast<std::streamsize>(count * 2))) {
            throw WavFormatError("Could not read the audio file " +
                                 paths::to_utf8(path.filename()) + ".");
        }
        for (std::size_t i = 0; i < count; ++i) {
            // The cast to a signed type restores the sign: the bytes 00 80 are 0x8000, which
            // becomes -32768 and then -1.
            const auto value = static_cast<std::int16_t>(little_u16(block.data() + 2 * i));
            samples.push_back(static_cast<float>(value) / 32768.0F);
        }
        remaining -= count;
    }
    return samples;
}

}  // namespace clipwise::speech
