#pragma once

// Whisper model folders for tests that only ask whether a model is there: the files a complete
// model has, with a model.bin of the smallest size taken for a model (a sparse file, so it
// costs no disk space).

#include <filesystem>
#include <string>

namespace clipwise::test_support {

// Writes config.json, vocabulary.txt and a model.bin of WHISPER_MODEL_MIN_BYTES into `folder`.
void write_whisper_model_files(const std::filesystem::path& folder);

// Makes the real model folder `model` the installed model of `quality` in the current user
// data, by a link where the download would put it.
void place_whisper_model(const std::filesystem::path& model, const std::string& quality);

}  // namespace clipwise::test_support
