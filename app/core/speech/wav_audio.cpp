/*
 * Decodes a whole WAV file into one channel of floats. The file is loaded into memory and its
 * chunks are walked from byte 12; the facts of the format chunk are kept until the data chunk
 * arrives, which ends the walk. Its frames then go one by one through sample_value and are
 * averaged over their channels. Other chunks are stepped over, and nothing is resampled: another
 * rate is an error.
 */
#include "core/speech/wav_audio.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/base/platform.h"
#include "core/speech/whisper_errors.h"

namespace clipwise::speech {

namespace {

// Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more, shifted by
// 24, would not fit a signed int.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The caller must have checked `bits`: a float that is not 32 bits wide is read as a double, and
// an integer width other than 8, 16 or 24 is read as 32. The lowest integer gives exactly -1, the
// highest stays just below 1.
double sample_value(const unsigned char* p, int bits, bool is_float) {
    if (is_float) {
        if (bits == 32) {
            float v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
        double v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    switch (bits) {
        case 8:
            // 8-bit samples are unsigned with silence at 128: 0 gives -1, 128 gives 0 and 255
            // gives 0.9921875.
            return (static_cast<int>(p[0]) - 128) / 128.0;
        case 16:
            return static_cast<std::int16_t>(le16(p)) / 32768.0;
        case 24: {
            // Placed in the top three bytes of a 32-bit value, so the sign comes along.
            const std::uint32_t raw = static_cast<std::uint32_t>(p[0]) << 8 |
                                      static_cast<std::uint32_t>(p[1]) << 16 |
                                      static_cast<std::uint32_t>(p[2]) << 24;
            return static_cast<std::int32_t>(raw) / 2147483648.0;
        }
        default:
            return static_cast<std::int32_t>(le32(p)) / 2147483648.0;
    }
}

}  // namespace

std::vector<float> read_wav_mono(const std::filesystem::path& path, int required_rate) {
    const std::string shown = platform::to_qstring(path).toStdString();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw WhisperAudioError("The audio file " + shown + " cannot be opened.");
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    auto not_wav = [&](const std::string& why) {
        return WhisperAudioError("The audio file " + shown + " is not a usable WAV file (" + why +
                                 ").");
    };
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
        throw not_wav("no RIFF/WAVE header");
    }

    int format = 0;
    int channels = 0;
    int rate = 0;
    int bits = 0;
    bool have_format = false;
    std::size_t pos = 12;
    while (pos + 8 <= size) {
        const unsigned char* chunk = data + pos;
        std::size_t chunk_size = le32(chunk + 4);
        const std::size_t body = pos + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && chunk_size >= 16 && body + 16 <= size) {
            format = le16(data + body);
            channels = le16(data + body + 2);
            rate = static_cast<int>(le32(data + body + 4));
            bits = le16(data + body + 14);
            if (format == 0xFFFE && chunk_size >= 26 && body + 26 <= size) {
                format = le16(data + body + 24);  // the sub-format's leading code
            }
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The data cannot be cut into samples without the format. A format chunk under 16
            // bytes was skipped above, so it ends here too.
            if (!have_format) {
                throw not_wav("data before format");
            }
            if (format != 1 && format != 3) {
                throw not_wav("sample format " + std::to_string(format));
            }
            const bool is_float = format == 3;
            // This must come before the frame arithmetic: it rules out a frame of zero bytes, by
            // which the data size would be divided.
            if (channels <= 0 || (is_float ? bits != 32 && bits != 64
                                           : bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
                throw not_wav(std::to_string(channels) + " channels of " + std::to_string(bits) +
                              " bits");
            }
            if (rate != required_rate) {
                throw WhisperAudioError("The audio file " + shown + " has " + std::to_string(rate) +
                                        " Hz; the engine needs " + std::to_string(required_rate) +
                                        " Hz.");
            }
            // A size of 0 or 0xFFFFFFFF counts as unknown, and one past the end as cut off. With
            // the body at 44 in a file of 1044 bytes, each becomes 1000.
            if (chunk_size == 0 || chunk_size == 0xFFFFFFFFu || body + chunk_size > size) {
                chunk_size = size - body;
            }
            const std::size_t frame_bytes = static_cast<std::size_t>(channels) * (bits / 8);
            // The division drops an incomplete last frame: 10 bytes of 16-bit stereo, at 4 bytes a
            // frame, give 2 frames.
            const std::size_t frames = chunk_size / frame_bytes;
            std::vector<float> samples(frames);
            for (std::size_t f = 0; f < frames; ++f) {
                double sum = 0.0;
                for (int c = 0; c < channels; ++c) {
                    sum += sample_value(
                        data + body + f * frame_bytes + static_cast<std::size_t>(c) * (bits / 8),
                        bits, is_float);
                }
                samples[f] = static_cast<float>(sum / channels);
            }
            return samples;
        }
        // Chunks start at even distances, so an odd size is followed by a pad byte: a body at 20
        // with size 5 leads to 26.
        pos = body + chunk_size + (chunk_size & 1);
    }
    throw not_wav("no data chunk");
}

}  // namespace clipwise::speech
