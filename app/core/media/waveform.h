#pragma once

// The waveform an editor draws under the transcript: the lowest and highest sample of every
// 10 ms of the 16 kHz audio that transcription extracts, read once in the background and kept
// in a small cache file beside the project, so that a paint never reads audio.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/base/callbacks.h"
#include "core/media/media_errors.h"

namespace clipwise::media {

// A file that is not the 16-bit PCM WAV the extraction writes, or that cannot be read.
class WaveformError : public MediaError {
public:
    using MediaError::MediaError;
};

struct WaveformPeaks {
    int sample_rate = 16000;
    int samples_per_peak = 160;
    // low[i] and high[i]: the lowest and highest sample of peak i, in 1/128 of full scale.
    std::vector<std::int8_t> low;
    std::vector<std::int8_t> high;

    std::size_t size() const { return low.size(); }
    double seconds_per_peak() const {
        return static_cast<double>(samples_per_peak) / static_cast<double>(sample_rate);
    }
    double duration() const { return static_cast<double>(size()) * seconds_per_peak(); }
    bool operator==(const WaveformPeaks&) const = default;
};

// The peaks of a 16-bit PCM WAV file (any channel count: the channels of a frame count
// together), one for every 10 ms of audio, the last one for what is left. Read in blocks, so
// memory does not grow with the recording. `cancel` is polled between blocks
// (MediaCancelledError). Throws WaveformError for a file that is no such WAV.
WaveformPeaks compute_peaks(const std::filesystem::path& wav, const CancelFn& cancel = {});

// The media a cache was made from, by its size and modification time: any change of the
// recording makes the cache stale.
struct MediaStamp {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const MediaStamp&) const = default;
};
std::optional<MediaStamp> media_stamp(const std::filesystem::path& media);

// The cache file: a short header (a tag, the media stamp, the rates, the count) and the peaks,
// written atomically. Reading gives nullopt for a missing, damaged or stale file.
void write_peaks_cache(const std::filesystem::path& cache, const WaveformPeaks& peaks,
                       const MediaStamp& stamp);
std::optional<WaveformPeaks> read_peaks_cache(const std::filesystem::path& cache,
                                              const MediaStamp& stamp);

// Peaks computed while the audio of `media` was extracted for another reason (a transcription),
// kept for the program run so that its waveform needs no second extraction. Only the latest
// recording is kept; a recording that changed since is not answered. Safe from any thread.
void remember_peaks(const std::filesystem::path& media, WaveformPeaks peaks);
std::optional<WaveformPeaks> remembered_peaks(const std::filesystem::path& media);

// The peaks of a recording: from the cache when it is still true for `media`; else from
// `wav` (the extracted audio) when given, or the peaks remembered from its transcription, or
// from audio extracted now with ffmpeg; the cache is written afterwards when a path is given (a
// cache that cannot be written costs only speed).
WaveformPeaks load_waveform(const std::filesystem::path& media,
                            const std::optional<std::filesystem::path>& cache,
                            const std::optional<std::filesystem::path>& wav = std::nullopt,
                            const CancelFn& cancel = {});

}  // namespace clipwise::media
