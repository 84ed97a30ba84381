/*
 * Checks the WAV reader against files built byte by byte in memory, so each case controls its
 * header fields exactly. A small builder assembles RIFF, LIST, fmt and data chunks; each test
 * writes the result to a temporary directory and reads it back. One test compares decoded mono
 * samples, the other expects an exception whose text names the reason.
 */
#include "core/speech/wav_audio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>

#include "core/speech/whisper_errors.h"
#include "test_support/temp_dir.h"

namespace clipwise::speech {
namespace {

// Appends the low byte first, since RIFF fields are little-endian: 0x8000 becomes 00 80.
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// The declared size is written as given and never checked against the data, so a case can claim
// more bytes than follow.
std::string wav(int format, int channels, int rate, int bits, const std::string& data,
                std::uint32_t declared_size, bool extensible = false) {
    std::string fmt;
    // In the extensible layout this field holds only the marker 0xFFFE; the real format code goes
    // into the first two bytes of the subformat below.
    put16(fmt, static_cast<std::uint16_t>(extensible ? 0xFFFE : format));
    put16(fmt, static_cast<std::uint16_t>(channels));
    put32(fmt, static_cast<std::uint32_t>(rate));
    put32(fmt, static_cast<std::uint32_t>(rate * channels * bits / 8));
    put16(fmt, static_cast<std::uint16_t>(channels * bits / 8));
    put16(fmt, static_cast<std::uint16_t>(bits));
    if (extensible) {
        // Bytes that follow this field: 2 + 4 + 2 + 14 = 22.
        put16(fmt, 22);
        put16(fmt, static_cast<std::uint16_t>(bits));
        put32(fmt, 0);
        put16(fmt, static_cast<std::uint16_t>(format));
        fmt += std::string(14, '\0');
    }
    std::string out = "RIFF";
    put32(out, 0);
    out += "WAVE";
    out += "LIST";  // a chunk the reader skips
    // The size excludes the pad byte, so a reader that skips just 3 bytes would miss the start of
    // the next chunk.
    put32(out, 3);
    out += std::string("abc") + '\0';  // odd size: one pad byte
    out += "fmt ";
    put32(out, static_cast<std::uint32_t>(fmt.size()));
    out += fmt;
    out += "data";
    put32(out, declared_size);
    out += data;
    return out;
}

TEST(ReadWavMono, DecodesSampleFormatsAndAveragesChannels) {
    test_support::TempDir dir;
    struct Case {
        const char* name;
        std::string file;
        std::vector<float> expected;
    };
    // Scaled by 32768, the frames average to (0.5 + 0) / 2 = 0.25 and (-1 - 1) / 2 = -1.
    std::string pcm16_stereo;  // frames (16384, 0) and (-32768, -32768)
    put16(pcm16_stereo, 16384);
    put16(pcm16_stereo, 0);
    put16(pcm16_stereo, 0x8000);
    put16(pcm16_stereo, 0x8000);
    const std::string pcm24 = {'\0', '\0', '\x40', '\0', '\0', '\xC0'};  // 0.5, -0.5
    std::string float32(8, '\0');
    const float floats[2] = {0.25f, -1.0f};
    std::memcpy(float32.data(), floats, sizeof floats);
    // 8-bit samples are unsigned around 128: (192 - 128) / 128 = 0.5.
    const std::string pcm8 = {'\x80', '\xC0'};  // 0, 0.5

    const std::vector<Case> cases = {
        {"16-bit stereo", wav(1, 2, 16000, 16, pcm16_stereo, 8), {0.25f, -1.0f}},
        {"24-bit", wav(1, 1, 16000, 24, pcm24, 6), {0.5f, -0.5f}},
        {"float, extensible", wav(3, 1, 16000, 32, float32, 8, true), {0.25f, -1.0f}},
        {"8-bit", wav(1, 1, 16000, 8, pcm8, 2), {0.0f, 0.5f}},
        // Written to a pipe: the size field was never filled in.
        {"unknown data size", wav(1, 1, 16000, 24, pcm24, 0xFFFFFFFFu), {0.5f, -0.5f}},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / "case.wav";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is read.
        std::ofstream(path, std::ios::binary) << c.file;
        EXPECT_EQ(read_wav_mono(path), c.expected) << c.name;
    }
}

TEST(ReadWavMono, RefusesWhatItCannotUse) {
    test_support::TempDir dir;
    struct Case {
        const char* name;
        std::string file;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"other rate", wav(1, 1, 44100, 16, std::string(4, '\0'), 4), "44100 Hz"},
        {"compressed", wav(85, 1, 16000, 16, std::string(4, '\0'), 4), "sample format 85"},
        {"not a wav", "ID3 an mp3 file", "no RIFF/WAVE header"},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / "case.wav";
        std::ofstream(path, std::ios::binary) << c.file;
        try {
            read_wav_mono(path);
            ADD_FAILURE() << c.name;
        } catch (const WhisperAudioError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(read_wav_mono(dir.path() / "missing.wav"), WhisperAudioError);
}

}  // namespace
}  // namespace clipwise::speech
