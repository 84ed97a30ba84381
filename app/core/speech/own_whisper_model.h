#pragma once

// A Whisper model folder of the user's own (converted for CTranslate2 elsewhere, or copied from
// another program), checked before the program relies on it: the files the engine needs, a
// readable configuration and vocabulary, and a real load.

#include <filesystem>
#include <string>

#include "core/speech/whisper_errors.h"

namespace clipwise::speech {

struct OwnWhisperModel {
    std::filesystem::path folder;  // absolute
    std::string name;              // the folder's name, for lists and messages
    std::uintmax_t model_bytes = 0;
};

// Checks `folder`: "model.bin" of a plausible size, "config.json" holding a JSON object, a
// vocabulary the tokenizer reads with Whisper's special tokens ("tokenizer.json",
// "vocabulary.json" or "vocabulary.txt"); then, with `load`, loads it on the CPU. Throws
// WhisperModelError whose message names the folder and what is wrong with it.
OwnWhisperModel check_whisper_model_folder(const std::filesystem::path& folder, bool load = true);

}  // namespace clipwise::speech
