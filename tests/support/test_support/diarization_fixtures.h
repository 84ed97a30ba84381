#pragma once

// Fixtures for the speaker-diarization tests: a model folder made of the generated test models,
// a two-voice recording spoken by espeak-ng, and a look at the process table.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/speech/diarization.h"
#include "core/speech/diarization_models.h"

namespace clipwise::test_support {

// Fills `dir` with the models from `source` (the segmentation and embedding models and the
// licence, linked, not copied) and a receipt, and returns their manifest (names, sizes and
// digests), which the quick check is given. The generated stand-ins have the pinned sizes, so
// their folder also passes the check for the installed set; the real models do not.
std::vector<speech::InstalledFile> make_test_model_folder(const std::filesystem::path& dir,
                                                          const std::filesystem::path& source);

// The real networks the set-up makes, and the 30-second two-speaker sample with its reference
// turns (sample.wav, sample.rttm).
std::filesystem::path real_diarization_models();
std::filesystem::path diarization_sample();

// sherpa-onnx's own diarization of a recording with its Python package in the set-up's
// environment (tests/support/sherpa_onnx_diarization.py), with the models of `models` and the
// program's settings.
struct PeerDiarization {
    bool ok = false;
    std::vector<speech::SpeakerTurn> turns;
    double seconds = 0.0;  // as the peer measured it, model loading included
    std::string error;
};
PeerDiarization sherpa_onnx_own_run(const std::filesystem::path& models,
                                    const std::filesystem::path& audio, int speakers);

struct Utterance {
    double start = 0.0;  // seconds
    double end = 0.0;
    int voice = 0;  // 0: the lower voice, 1: the higher one
};

// Writes a 16 kHz mono 16-bit WAV of two espeak-ng voices taking turns (low, high, low, high),
// with 0.8 s of silence between them, and returns where each utterance lies.
std::vector<Utterance> make_two_voice_recording(const std::filesystem::path& wav);

// Converts a WAV with sox (e.g. {"-r", "44100"} or {"-c", "2"}); throws when sox fails.
void convert_wav(const std::filesystem::path& from, const std::filesystem::path& to,
                 const std::vector<std::string>& options);

// Processes whose parent is this process and whose command line contains `argument`.
std::vector<std::int64_t> own_children_with_argument(std::string_view argument);

// The short process name the system keeps for `pid` (Linux: /proc/<pid>/comm).
std::string process_name(std::int64_t pid);

}  // namespace clipwise::test_support
