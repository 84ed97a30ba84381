#pragma once

// Whisper model folders for tests that only ask whether a model is there: the files a complete
// model has, with a model.bin of the smallest size taken for a model (a sparse file, so it
// costs no disk space).

#include <filesystem>

namespace clipwise::test_support {

// Writes config.json, vocabulary.txt and a model.bin of WHISPER_MODEL_MIN_BYTES into `folder`.
void write_whisper_model_files(const std::filesystem::path& folder);

}  // namespace clipwise::test_support
