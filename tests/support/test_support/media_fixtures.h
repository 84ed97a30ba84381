#pragma once

// Builders of small media files for tests, made with the real ffmpeg and espeak-ng.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace clipwise::test_support {

// Spoken English text as a WAV file (espeak-ng: mono, 22050 Hz).
std::filesystem::path make_speech_wav(const std::filesystem::path& path, std::string_view text);

// A short MPEG-4 test-pattern video, with a 440 Hz AAC audio track or without any audio.
std::filesystem::path make_video(const std::filesystem::path& path, double seconds,
                                 bool with_audio);

// What a WAV file's header says.
struct WavFormat {
    int audio_format = 0;  // 1: PCM
    int channels = 0;
    int sample_rate = 0;
    int bits_per_sample = 0;
    std::uint64_t data_bytes = 0;
};
// Reads the "fmt " and "data" chunks; throws when the file is no RIFF/WAVE file.
WavFormat read_wav_format(const std::filesystem::path& path);

}  // namespace clipwise::test_support
