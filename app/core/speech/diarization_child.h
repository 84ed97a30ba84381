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
    std::string error;
    std::string traceback;
};

// The child's command line after the program: the hidden switch, the audio file, the speaker
// bound, the model folder and the parent's process id.
std::vector<std::string> diarization_child_arguments(const std::filesystem::path& audio_path,
                                                     int speakers,
                                                     const std::filesystem::path& model_dir,
                                                     std::int64_t parent_pid);

std::string encode_child_result(const ChildResult& result);
// nullopt unless the text is one complete, well-formed message.
std::optional<ChildResult> decode_child_result(std::string_view text);

// Runs the child's work for the arguments after the program name (the switch first) and
// returns the process's exit code: 0 after a success message, 1 otherwise.
int run_diarization_child(const std::vector<std::string>& arguments);

}  // namespace clipwise::speech
