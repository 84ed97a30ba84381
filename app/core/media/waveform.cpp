#include "core/media/waveform.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/atomic_file.h"
#include "core/base/logging.h"
#include "core/base/path_text.h"
#include "core/base/platform.h"
#include "core/media/audio_extraction.h"

namespace clipwise::media {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCacheTag = "CWWAVE01";
constexpr std::size_t kHeaderSize = 8 + 8 + 8 + 4 + 4 + 8;

std::uint32_t read_u32(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint64_t read_u64(const unsigned char* at) {
    return static_cast<std::uint64_t>(read_u32(at)) | static_cast<std::uint64_t>(read_u32(at + 4))
                                                          << 32;
}

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xffU));
    }
}

void put_u64(std::string& out, std::uint64_t value) {
    put_u32(out, static_cast<std::uint32_t>(value & 0xffffffffU));
    put_u32(out, static_cast<std::uint32_t>(value >> 32));
}

std::int8_t scaled(int sample) {
    return static_cast<std::int8_t>(sample >> 8);
}

[[noreturn]] void not_a_wav(const fs::path& wav, const std::string& why) {
    throw WaveformError("The audio for the waveform could not be read (" + paths::to_utf8(wav) +
                        "): " + why + ".");
}

}  // namespace

WaveformPeaks compute_peaks(const fs::path& wav, const CancelFn& cancel) {
    std::ifstream in(wav, std::ios::binary);
    if (!in) {
        not_a_wav(wav, "the file cannot be opened");
    }
    std::array<unsigned char, 12> riff{};
    if (!in.read(reinterpret_cast<char*>(riff.data()), riff.size()) ||
        std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
        not_a_wav(wav, "it is not a WAV file");
    }
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::uint64_t data_size = 0;
    // The chunks up to "data"; "fmt " must come before it, as every writer puts it.
    for (;;) {
        std::array<unsigned char, 8> head{};
        if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) {
            not_a_wav(wav, "it has no audio data");
        }
        const std::uint32_t size = read_u32(head.data() + 4);
        if (std::memcmp(head.data(), "fmt ", 4) == 0) {
            std::array<unsigned char, 16> format{};
            if (size < format.size() ||
                !in.read(reinterpret_cast<char*>(format.data()), format.size())) {
                not_a_wav(wav, "its format block is damaged");
            }
            const unsigned tag = format[0] | static_cast<unsigned>(format[1]) << 8;
            channels = format[2] | format[3] << 8;
            rate = static_cast<int>(read_u32(format.data() + 4));
            bits = format[14] | format[15] << 8;
            if ((tag != 1 && tag != 0xfffe) || bits != 16 || channels < 1 || rate < 100) {
                not_a_wav(wav, "it is not 16-bit PCM audio");
            }
            in.seekg(static_cast<std::streamoff>(size - format.size() + (size & 1U)),
                     std::ios::cur);
        } else if (std::memcmp(head.data(), "data", 4) == 0) {
            if (channels == 0) {
                not_a_wav(wav, "its format block is missing");
            }
            data_size = size;
            break;
        } else {
            in.seekg(static_cast<std::streamoff>(size + (size & 1U)), std::ios::cur);
        }
    }
    // ffmpeg writing to a pipe or a file it cannot seek leaves the size at its largest value:
    // read to the end of the file then.
    if (data_size == 0xffffffffULL || data_size == 0) {
        data_size = UINT64_MAX;
    }

    WaveformPeaks peaks;
    peaks.sample_rate = rate;
    peaks.samples_per_peak = std::max(1, rate / 100);
    const std::size_t frame_bytes = static_cast<std::size_t>(channels) * 2;
    const std::size_t per_peak = static_cast<std::size_t>(peaks.samples_per_peak);
    const auto sample_count = data_size == UINT64_MAX ? 0 : data_size / frame_bytes;
    if (sample_count > 0) {
        peaks.low.reserve(static_cast<std::size_t>(sample_count / per_peak + 1));
        peaks.high.reserve(static_cast<std::size_t>(sample_count / per_peak + 1));
    }

    // Blocks of whole peaks, so that a peak never spans two reads.
    std::vector<char> block(per_peak * frame_bytes * 400);
    std::uint64_t left = data_size;
    while (left > 0) {
        if (cancel_requested(cancel)) {
            throw MediaCancelledError("Waveform stopped");
        }
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        in.read(block.data(), static_cast<std::streamsize>(wanted));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) {
            break;
        }
        left -= got;
        const std::size_t frames = got / frame_bytes;
        const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
        for (std::size_t first = 0; first < frames; first += per_peak) {
            const std::size_t end = std::min(frames, first + per_peak);
            int low = 32767;
            int high = -32768;
            for (std::size_t at = first * channels; at < end * channels; ++at) {
                const auto sample =
                    static_cast<std::int16_t>(bytes[2 * at] | bytes[2 * at + 1] << 8);
                low = std::min<int>(low, sample);
                high = std::max<int>(high, sample);
            }
            peaks.low.push_back(scaled(low));
            peaks.high.push_back(scaled(high));
        }
        if (got < wanted) {
            break;
        }
    }
    return peaks;
}

namespace {

struct Remembered {
    std::mutex lock;
    fs::path media;
    MediaStamp stamp;
    std::optional<WaveformPeaks> peaks;
};

Remembered& remembered() {
    static Remembered store;
    return store;
}

}  // namespace

void remember_peaks(const fs::path& media, WaveformPeaks peaks) {
    const std::optional<MediaStamp> stamp = media_stamp(media);
    if (!stamp) {
        return;
    }
    Remembered& store = remembered();
    const std::lock_guard<std::mutex> hold(store.lock);
    store.media = media;
    store.stamp = *stamp;
    store.peaks = std::move(peaks);
}

std::optional<WaveformPeaks> remembered_peaks(const fs::path& media) {
    const std::optional<MediaStamp> stamp = media_stamp(media);
    Remembered& store = remembered();
    const std::lock_guard<std::mutex> hold(store.lock);
    if (!stamp || !store.peaks || store.media != media || store.stamp != *stamp) {
        return std::nullopt;
    }
    return store.peaks;
}

std::optional<MediaStamp> media_stamp(const fs::path& media) {
    const auto state = platform::file_state(media);
    if (!state) {
        return std::nullopt;
    }
    return MediaStamp{state->size, state->mtime_ns};
}

void write_peaks_cache(const fs::path& cache, const WaveformPeaks& peaks, const MediaStamp& stamp) {
    std::string bytes;
    bytes.reserve(kHeaderSize + 2 * peaks.size());
    bytes += kCacheTag;
    put_u64(bytes, static_cast<std::uint64_t>(stamp.size));
    put_u64(bytes, static_cast<std::uint64_t>(stamp.mtime_ns));
    put_u32(bytes, static_cast<std::uint32_t>(peaks.sample_rate));
    put_u32(bytes, static_cast<std::uint32_t>(peaks.samples_per_peak));
    put_u64(bytes, peaks.size());
    bytes.append(reinterpret_cast<const char*>(peaks.low.data()), peaks.size());
    bytes.append(reinterpret_cast<const char*>(peaks.high.data()), peaks.size());
    write_file_atomic(cache, bytes);
}

std::optional<WaveformPeaks> read_peaks_cache(const fs::path& cache, const MediaStamp& stamp) {
    std::ifstream in(cache, std::ios::binary);
    std::array<unsigned char, kHeaderSize> head{};
    if (!in || !in.read(reinterpret_cast<char*>(head.data()), head.size()) ||
        std::memcmp(head.data(), kCacheTag.data(), kCacheTag.size()) != 0) {
        return std::nullopt;
    }
    const unsigned char* at = head.data() + kCacheTag.size();
    const MediaStamp stored{static_cast<std::int64_t>(read_u64(at)),
                            static_cast<std::int64_t>(read_u64(at + 8))};
    WaveformPeaks peaks;
    peaks.sample_rate = static_cast<int>(read_u32(at + 16));
    peaks.samples_per_peak = static_cast<int>(read_u32(at + 20));
    const std::uint64_t count = read_u64(at + 24);
    std::error_code error;
    const auto file_size = fs::file_size(cache, error);
    if (stored != stamp || peaks.sample_rate <= 0 || peaks.samples_per_peak <= 0 || error ||
        file_size != kHeaderSize + 2 * count) {
        return std::nullopt;
    }
    peaks.low.resize(static_cast<std::size_t>(count));
    peaks.high.resize(static_cast<std::size_t>(count));
    if (!in.read(reinterpret_cast<char*>(peaks.low.data()), static_cast<std::streamsize>(count)) ||
        !in.read(reinterpret_cast<char*>(peaks.high.data()), static_cast<std::streamsize>(count))) {
        return std::nullopt;
    }
    return peaks;
}

WaveformPeaks load_waveform(const fs::path& media, const std::optional<fs::path>& cache,
                            const std::optional<fs::path>& wav, const CancelFn& cancel) {
    const std::optional<MediaStamp> stamp = media_stamp(media);
    if (!stamp) {
        throw WaveformError("The recording is gone: " + paths::to_utf8(media));
    }
    if (cache) {
        if (auto cached = read_peaks_cache(*cache, *stamp)) {
            return std::move(*cached);
        }
    }
    WaveformPeaks peaks;
    if (wav) {
        peaks = compute_peaks(*wav, cancel);
    } else if (auto kept = remembered_peaks(media)) {
        peaks = std::move(*kept);
    } else {
        // The extracted file and its run folder go when this record does.
        const ExtractedAudio audio = extract_audio(media, 16000, cancel);
        peaks = compute_peaks(audio.path, cancel);
    }
    if (cache) {
        try {
            write_peaks_cache(*cache, peaks, *stamp);
        } catch (const std::exception& failure) {
            logging::get_logger("app.core.waveform")
                .warning(std::string("Waveform cache not written: ") + failure.what());
        }
    }
    return peaks;
}

}  // namespace clipwise::media
