#pragma once

// Reading RIFF/WAVE files: the format facts first, then the samples of 16-bit PCM data as
// floating-point values, streamed so that no second copy of a long recording is held.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/base/errors.h"

namespace clipwise::speech {

// The file cannot be read, or is not a RIFF/WAVE file with a format and a data chunk.
class WavFormatError : public Error {
public:
    using Error::Error;
};

struct WavInfo {
    int format = 0;  // 1: integer PCM (also when given through the extensible format)
    int channels = 0;
    int sample_rate = 0;
    int bits_per_sample = 0;
    std::uint64_t data_offset = 0;  // where the sample data starts in the file
    std::uint64_t data_bytes = 0;   // its length (clipped to what the file holds)
    // What the header claims, for telling a complete file from one whose writer stopped early:
    // the RIFF size (the file's length less 8) and the data chunk's size, and the file's length.
    std::uint64_t declared_riff_bytes = 0;
    std::uint64_t declared_data_bytes = 0;
    std::uint64_t file_bytes = 0;

    bool is_pcm16_mono() const { return format == 1 && channels == 1 && bits_per_sample == 16; }
};

WavInfo inspect_wav(const std::filesystem::path& path);

// Every sample of a 16-bit PCM file divided by 32768, channels interleaved as stored.
std::vector<float> read_pcm16_samples(const std::filesystem::path& path, const WavInfo& info);

}  // namespace clipwise::speech
