#include "core/speech/own_whisper_model.h"

#include "core/base/json_io.h"
#include "core/base/path_text.h"
#include "core/speech/whisper_engine.h"
#include "core/speech/whisper_models.h"
#include "core/speech/whisper_tokenizer.h"

namespace clipwise::speech {

OwnWhisperModel check_whisper_model_folder(const std::filesystem::path& folder, bool load) {
    std::error_code ec;
    OwnWhisperModel model;
    model.folder = std::filesystem::absolute(folder, ec);
    if (ec) {
        model.folder = folder;
    }
    model.name = paths::to_utf8(model.folder.filename());
    const std::string lead = "The folder " + paths::to_utf8(model.folder) +
                             " does not hold a Whisper model for this program: ";
    if (!std::filesystem::is_directory(model.folder, ec)) {
        throw WhisperModelError(lead + "there is no such folder.");
    }
    if (const auto gap = whisper_model_gap(model.folder)) {
        throw WhisperModelError(lead + *gap + ".");
    }
    const auto config = json::read_text_file(model.folder / "config.json");
    const auto parsed = config ? json::parse(*config) : std::nullopt;
    if (!parsed || !parsed->is_object()) {
        throw WhisperModelError(lead + "its config.json is not a JSON object.");
    }
    try {
        WhisperTokenizer::from_model_dir(model.folder);
    } catch (const WhisperModelError& error) {
        throw WhisperModelError(lead + error.what());
    }
    model.model_bytes = std::filesystem::file_size(model.folder / "model.bin", ec);
    if (load) {
        WhisperLoadOptions options;
        options.model_dir = model.folder;
        options.compute_type = "int8";
        options.cpu_threads = 1;
        try {
            load_whisper_engine(options);
        } catch (const WhisperError& error) {
            throw WhisperModelError(lead + "it does not load (" + error.what() + ").");
        }
    }
    return model;
}

}  // namespace clipwise::speech
