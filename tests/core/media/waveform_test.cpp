// The waveform's peaks: exact lows and highs of hand-made WAV files (mono, stereo, a last short
// peak, a data size left open by a writer that could not seek), refusals of what is no such
// WAV, the cache read back and refused when stale or damaged, and the whole path from a real
// recording through ffmpeg's extraction.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/atomic_file.h"
#include "core/media/waveform.h"
#include "test_support/media_fixtures.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
using clipwise::media::WaveformPeaks;

void put16(std::string& out, unsigned value) {
    out.push_back(static_cast<char>(value & 0xffU));
    out.push_back(static_cast<char>((value >> 8) & 0xffU));
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xffffU);
    put16(out, value >> 16);
}

// A 16-bit PCM WAV of `samples` (interleaved when `channels` > 1), with an extra chunk before
// the format as some writers put one, and the data size given or left at 0xffffffff.
fs::path write_wav(const fs::path& path, const std::vector<std::int16_t>& samples, int channels,
                   int rate, bool open_size = false) {
    std::string data;
    for (const std::int16_t sample : samples) {
        put16(data, static_cast<std::uint16_t>(sample));
    }
    std::string bytes = "RIFF";
    put32(bytes, static_cast<std::uint32_t>(4 + 8 + 3 + 1 + 8 + 16 + 8 + data.size()));
    bytes += "WAVE";
    bytes += "LIST";
    put32(bytes, 3);
    bytes += std::string("abc") + '\0';  // odd size, padded
    bytes += "fmt ";
    put32(bytes, 16);
    put16(bytes, 1);
    put16(bytes, static_cast<unsigned>(channels));
    put32(bytes, static_cast<std::uint32_t>(rate));
    put32(bytes, static_cast<std::uint32_t>(rate * channels * 2));
    put16(bytes, static_cast<unsigned>(channels * 2));
    put16(bytes, 16);
    bytes += "data";
    put32(bytes, open_size ? 0xffffffffU : static_cast<std::uint32_t>(data.size()));
    bytes += data;
    clipwise::write_file_atomic(path, bytes);
    return path;
}

TEST(Waveform, PeaksAreTheLowestAndHighestSampleOfEvery10Milliseconds) {
    ts::TempDir dir;
    // 16 kHz: 160 samples a peak. Two full peaks and 40 samples more.
    std::vector<std::int16_t> mono(360, 0);
    mono[10] = 32767;
    mono[20] = -32768;
    mono[200] = 256;
    mono[201] = -512;
    mono[359] = 1280;
    for (const bool open_size : {false, true}) {
        const WaveformPeaks peaks = clipwise::media::compute_peaks(
            write_wav(dir.path() / "mono.wav", mono, 1, 16000, open_size));
        EXPECT_EQ(peaks.samples_per_peak, 160);
        EXPECT_EQ(peaks.low, (std::vector<std::int8_t>{-128, -2, 0}));
        EXPECT_EQ(peaks.high, (std::vector<std::int8_t>{127, 1, 5}));
        EXPECT_NEAR(peaks.duration(), 0.03, 1e-12);
    }
    // Both channels of a frame count; 8 kHz gives 80 frames a peak.
    std::vector<std::int16_t> stereo(2 * 80, 0);
    stereo[1] = -2560;
    stereo[158] = 2560;
    const WaveformPeaks two =
        clipwise::media::compute_peaks(write_wav(dir.path() / "stereo.wav", stereo, 2, 8000));
    EXPECT_EQ(two.samples_per_peak, 80);
    EXPECT_EQ(two.low, (std::vector<std::int8_t>{-10}));
    EXPECT_EQ(two.high, (std::vector<std::int8_t>{10}));
    // No samples: no peaks.
    EXPECT_EQ(
        clipwise::media::compute_peaks(write_wav(dir.path() / "empty.wav", {}, 1, 16000)).size(),
        0U);
}

TEST(Waveform, RefusesWhatIsNoSixteenBitWav) {
    ts::TempDir dir;
    const fs::path text = dir.path() / "notes.wav";
    clipwise::write_file_atomic(text, "just some text, long enough to hold a header");
    const fs::path eight_bit = write_wav(dir.path() / "eight.wav", {1, 2}, 1, 16000);
    {
        std::fstream patch(eight_bit, std::ios::in | std::ios::out | std::ios::binary);
        patch.seekp(12 + 12 + 8 + 14);
        patch.put(8);  // bits per sample
    }
    for (const fs::path& path : {text, eight_bit, dir.path() / "missing.wav"}) {
        EXPECT_THROW(clipwise::media::compute_peaks(path), clipwise::media::WaveformError) << path;
    }
    EXPECT_THROW(clipwise::media::compute_peaks(write_wav(dir.path() / "a.wav", {1}, 1, 16000),
                                                [] { return true; }),
                 clipwise::media::MediaCancelledError);
}

TEST(Waveform, CacheIsReadBackAndRefusedWhenStaleOrDamaged) {
    ts::TempDir dir;
    WaveformPeaks peaks;
    peaks.low = {-1, -128, 0};
    peaks.high = {1, 127, 0};
    const clipwise::media::MediaStamp stamp{1234, 5678};
    const fs::path cache = dir.path() / "project.waveform";
    clipwise::media::write_peaks_cache(cache, peaks, stamp);
    EXPECT_EQ(clipwise::media::read_peaks_cache(cache, stamp), peaks);
    EXPECT_FALSE(clipwise::media::read_peaks_cache(cache, {1234, 5679}));
    EXPECT_FALSE(clipwise::media::read_peaks_cache(cache, {1235, 5678}));
    fs::resize_file(cache, fs::file_size(cache) - 1);
    EXPECT_FALSE(clipwise::media::read_peaks_cache(cache, stamp));
    EXPECT_FALSE(clipwise::media::read_peaks_cache(dir.path() / "none", stamp));
}

TEST(Waveform, RecordingThroughExtractionAndCache) {
    ts::TempDir dir;
    const fs::path video = ts::make_video(dir.path() / "clip.mp4", 2.0, true);
    const fs::path cache = dir.path() / "clip.waveform";
    const WaveformPeaks peaks = clipwise::media::load_waveform(video, cache);
    // Two seconds of a 440 Hz tone: about 200 peaks, each swinging both ways.
    EXPECT_NEAR(static_cast<double>(peaks.size()), 200.0, 5.0);
    EXPECT_LT(peaks.low[100], -10);
    EXPECT_GT(peaks.high[100], 10);
    ASSERT_TRUE(fs::exists(cache));

    // Read back from the cache: the audio is not needed (a WAV that does not exist is named).
    const fs::path nowhere = dir.path() / "no-such.wav";
    EXPECT_EQ(clipwise::media::load_waveform(video, cache, nowhere), peaks);
    // A recording that changed makes the cache stale, so the audio is read again.
    fs::last_write_time(video, fs::last_write_time(video) + std::chrono::seconds(5));
    EXPECT_THROW(clipwise::media::load_waveform(video, cache, nowhere),
                 clipwise::media::WaveformError);
    const fs::path wav =
        write_wav(dir.path() / "given.wav", std::vector<std::int16_t>(1600, 9), 1, 16000);
    EXPECT_EQ(clipwise::media::load_waveform(video, cache, wav).size(), 10U);
    EXPECT_EQ(clipwise::media::load_waveform(video, cache, nowhere).size(), 10U);
}

TEST(Waveform, PeaksRememberedFromATranscriptionServeTheSameRecordingOnly) {
    ts::TempDir dir;
    const fs::path media = dir.path() / "talk.mp3";
    const fs::path other = dir.path() / "other.mp3";
    clipwise::write_file_atomic(media,
                                "not decoded: the peaks were taken from its extracted audio");
    clipwise::write_file_atomic(other, "another recording");
    WaveformPeaks peaks;
    peaks.low = {-3, -4};
    peaks.high = {3, 4};
    clipwise::media::remember_peaks(media, peaks);
    EXPECT_EQ(clipwise::media::remembered_peaks(media), peaks);
    EXPECT_FALSE(clipwise::media::remembered_peaks(other));
    // The waveform of that recording needs no extraction (ffmpeg would refuse this file).
    const fs::path cache = dir.path() / "talk.waveform";
    EXPECT_EQ(clipwise::media::load_waveform(media, cache), peaks);
    EXPECT_EQ(clipwise::media::read_peaks_cache(cache, *clipwise::media::media_stamp(media)),
              peaks);
    // A recording that changed since is not answered from memory.
    fs::last_write_time(media, fs::last_write_time(media) + std::chrono::seconds(5));
    EXPECT_FALSE(clipwise::media::remembered_peaks(media));
    EXPECT_THROW(clipwise::media::load_waveform(media, std::nullopt), clipwise::media::MediaError);
}

}  // namespace
