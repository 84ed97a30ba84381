#include "test_support/whisper_model_files.h"

#include <fstream>

#include "core/speech/whisper_models.h"

namespace clipwise::test_support {

void write_whisper_model_files(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "config.json", std::ios::binary) << "{\"alignment_heads\": []}";
    std::ofstream(folder / "vocabulary.txt", std::ios::binary) << "<|endoftext|>\n";
    std::ofstream(folder / "model.bin", std::ios::binary) << "weights";
    // The stream above is already closed here, and growing the file pads it.
    std::filesystem::resize_file(folder / "model.bin",
                                 static_cast<std::uintmax_t>(speech::WHISPER_MODEL_MIN_BYTES));
}

void place_whisper_model(const std::filesystem::path& model, const std::string& quality) {
    const std::filesystem::path managed =
        speech::whisper_model_dir(speech::model_for_quality(quality));
    std::filesystem::create_directories(managed.parent_path());
    std::filesystem::create_directory_symlink(model, managed);
}

}  // namespace clipwise::test_support
