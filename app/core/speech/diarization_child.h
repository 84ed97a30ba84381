#pragma once

// The isolated advanced-diarization child: a fresh process of this program started with the
// hidden switch, which runs sherpa-onnx on one recording and sends exactly one result message
// back to the parent.
//
// The message travels on the child's standard output, which the child keeps for itself alone:
// anything else written there (by native libraries) goes to standard error instead. It is one
// compact JSON object: {"ok": true, "turns": [{"start", "end", "speaker"}, ...]} on success,
// {"ok": false, "error": "Type: message", "traceback": "..."} on failure.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/speech/diarization.h"

namespace clipwise::speech {

struct ChildResult {
    bool ok = false;
    std::vector<SpeakerTurn> turns;
    std::vector<SpeakerVoice> voices;  // "voices": [{"speaker", "seconds", "embedding"}, ...]
    std::string error;
    std::string traceback;
};

// What the parent asks of the child.
struct ChildRequest {
    std::filesystem::path audio_path;
    int speakers = 2;  // the speaker bound, already clamped
    std::filesystem::path model_dir;
    std::vector<InstalledFile> manifest;  // the files the folder must hold (names and sizes)
    bool voices = false;
};

// The child's command line after the program: the hidden switch, the audio file, the speaker
// bound, the model folder, the parent's process id, the manifest (compact JSON of names and
// sizes) and "voices" or "turns".
std::vector<std::string> diarization_child_arguments(const ChildRequest& request,
                                                     std::int64_t parent_pid);

std::string encode_child_result(const ChildResult& result);
// nullopt unless the text is one complete, well-formed message.
std::optional<ChildResult> decode_child_result(std::string_view text);

// Runs the child's work for the arguments after the program name (the switch first) and
// returns the process's exit code: 0 after a success message, 1 otherwise.
int run_diarization_child(const std::vector<std::string>& arguments);

}  // namespace clipwise::speech
