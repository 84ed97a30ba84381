#include "core/generation/text_models.h"

#include <algorithm>
#include <array>
#include <fstream>

#include <QRegularExpression>
#include <QString>

#include "core/base/json_io.h"
#include "core/base/logging.h"
#include "core/base/path_text.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/settings.h"
#include "core/base/text.h"
#include "core/net/host_approval.h"
#include "core/speech/whisper_models.h"

namespace clipwise::generation {

namespace {

namespace fs = std::filesystem;

// Each address names a fixed repository revision of the model hub: a revision pins the bytes
// under the pinned digest, a branch name would not.

TextModel qwen_entry(const char* model_id, const char* display_name, const char* filename,
                     const char* repository, const char* revision, const char* remote_file,
                     const char* sha256, std::int64_t size_bytes, int min_ram_gb,
                     const char* tier) {
    // The download and the licence share one repository and revision, so the licence address shows
    // the text that belongs to the pinned file.
    const std::string base = "https://" + std::string(net::kModelHubHost) + "/" + repository;
    TextModel model;
    model.model_id = model_id;
    model.display_name = display_name;
    model.filename = filename;
    model.url = base + "/resolve/" + revision + "/" + remote_file + "?download=true";
    model.sha256 = sha256;
    model.size_bytes = size_bytes;
    model.quantization = "Q4_K_M";
    model.license_name = "Apache License 2.0";
    model.license_url = base + "/blob/" + revision + "/LICENSE";
    model.min_ram_gb = min_ram_gb;
    model.tier = tier;
    return model;
}

const auto& logger() {
    static const auto instance = logging::get_logger("app.core.text_models");
    return instance;
}

}  // namespace

// A new revision needs its digest and byte size changed with it, since model_is_valid compares the
// installed file with this exact size. The first entry must stay a sensible fallback, because
// get_model returns it for an unknown id.
const std::vector<TextModel> MODELS = {
    qwen_entry("qwen3-4b", "Qwen3-4B (Q4_K_M)", "qwen3-4b-q4_k_m.gguf", "Qwen/Qwen3-4B-GGUF",
               "bc640142c66e1fdd12af0bd68f40445458f3869b", "Qwen3-4B-Q4_K_M.gguf",
               "7485fe6f11af29433bc51cab58009521f205840f5b4ae3a32fa7f92e8534fdf5", 2'497'280'256, 8,
               "standard"),
    qwen_entry("qwen3-8b", "Qwen3-8B Premium (Q4_K_M)", "qwen3-8b-q4_k_m.gguf",
               "Qwen/Qwen3-8B-GGUF", "7c41481f57cb95916b40956ab2f0b139b296d974",
               "Qwen3-8B-Q4_K_M.gguf",
               "d98cdcbd03e17ce47681435b5150e34c1417f50b5c0019dd560e4882c5745785", 5'027'783'488,
               16, "premium"),
};

// The reference points into MODELS, which is constant, so it stays valid while the program runs.
// An unknown id gives no sign of the fallback; a caller that cares must compare the returned
// model_id.
const TextModel& get_model(std::string_view model_id) {
    if (model_id.empty()) {
        model_id = DEFAULT_MODEL_ID;
    }
    for (const auto& model : MODELS) {
        if (model.model_id == model_id) {
            return model;
        }
    }
    return MODELS.front();
}

fs::path models_root(bool create) {
    return speech::models_dir(create);
}

fs::path text_models_dir(bool create) {
    fs::path folder = models_root(create) / "text";
    if (create) {
        // A failure to create the folder is dropped here and the path is returned anyway, so it
        // shows up when the folder is first used.
        std::error_code ec;
        fs::create_directories(folder, ec);
    }
    return folder;
}

fs::path model_path(const TextModel* model) {
    const TextModel& chosen = model ? *model : get_model();
    if (!chosen.own_file.empty()) {
        return chosen.own_file;
    }
    return text_models_dir(false) / chosen.model_id / chosen.filename;
}

// Tests presence alone: a file cut short still counts as installed here, while model_is_valid
// would refuse it.
bool is_model_installed(const TextModel& model) {
    std::error_code ec;
    return fs::is_regular_file(model_path(model), ec);
}

// The checks run from cheapest to dearest and the digest is not computed, so a file with the right
// size and magic but altered contents passes. An expected_size of 0 skips the exact comparison and
// leaves only the minimum.
bool model_file_is_plausible(const fs::path& path, std::int64_t expected_size) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return false;
    }
    const auto size = fs::file_size(path, ec);
    // On failure file_size returns the largest possible value, which would pass the minimum, so ec
    // has to be tested as well.
    if (ec || size < static_cast<std::uintmax_t>(MIN_MODEL_BYTES)) {
        return false;
    }
    if (expected_size != 0 && size != static_cast<std::uintmax_t>(expected_size)) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::array<char, 4> magic{};
    if (!in.read(magic.data(), magic.size())) {
        return false;
    }
    return std::string_view(magic.data(), magic.size()) == "GGUF";
}

bool model_is_valid(const TextModel& model) {
    return model_file_is_plausible(model_path(model), model.size_bytes);
}

// The pattern may match anywhere in the name, in any case, with at most one separator:
// "Qwen2.5-7B", "my-qwen2_5" and "qwen25" match, "qwen3-4b" does not.
bool is_legacy_qwen25_name(std::string_view name) {
    static const QRegularExpression pattern("qwen2[._-]?5",
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())))
        .hasMatch();
}

// Matches files and folders alike, by name only. The list is complete before it is returned, so
// the cleanup never deletes entries while a directory iterator is still walking over them.
std::vector<fs::path> legacy_qwen25_paths() {
    const fs::path folder = text_models_dir(false);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return {};
    }
    std::vector<std::pair<std::string, fs::path>> listed;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return {};
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return {};
        }
        const std::string name = paths::to_utf8(it->path().filename());
        if (is_legacy_qwen25_name(name)) {
            listed.emplace_back(text::to_lower(name), it->path());
        }
    }
    // Directory order is unspecified; sorting by the lower-case name gives reports a steady order.
    std::sort(listed.begin(), listed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> out;
    for (auto& entry : listed) {
        out.push_back(std::move(entry.second));
    }
    return out;
}

// Each candidate is handled on its own, so one that cannot be deleted adds a warning and the rest
// are still tried.
LegacyCleanup cleanup_legacy_qwen25_models() {
    LegacyCleanup result;
    const fs::path folder = text_models_dir(false);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return result;
    }
    // Both sides of the parent comparison below must be resolved the same way, or a models folder
    // reached through a link would never equal its entries' parents.
    const fs::path resolved_folder = paths::resolve_user_path(folder);
    for (const fs::path& candidate : legacy_qwen25_paths()) {
        // A link that leads out of the text folder, or to a name that no longer matches, is left
        // alone: the cleanup never follows anything elsewhere.
        const fs::path target = paths::resolve_user_path(candidate);
        if (target.parent_path() != resolved_folder ||
            !is_legacy_qwen25_name(paths::to_utf8(target.filename()))) {
            continue;
        }
        std::error_code remove_error;
        // symlink_status does not follow links, so only a real directory is removed with its
        // contents. If the status query fails, remove is not called, since its success would clear
        // the error that is reported below.
        if (fs::is_directory(fs::symlink_status(target, remove_error))) {
            fs::remove_all(target, remove_error);
        } else if (!remove_error) {
            fs::remove(target, remove_error);
        }
        if (remove_error) {
            std::string warning = "Could not delete legacy Qwen2.5 model '" +
                                  paths::to_utf8(candidate) + "': " + remove_error.message();
            logger().warning(warning);
            result.warnings.push_back(std::move(warning));
            continue;
        }
        logger().info("Deleted legacy Qwen2.5 local-AI model: " + paths::to_utf8(target));
        result.deleted.push_back(paths::to_utf8(target));
    }
    return result;
}

}  // namespace clipwise::generation
