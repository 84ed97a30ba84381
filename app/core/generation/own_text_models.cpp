#include "core/generation/own_text_models.h"

#include <algorithm>

#include "core/base/path_text.h"
#include "core/base/paths.h"
#include "core/generation/generation_errors.h"
#include "core/generation/gguf_file.h"
#include "core/net/file_digest.h"

namespace clipwise::generation {

namespace fs = std::filesystem;

namespace {

void store(json::Json& settings, const std::vector<OwnTextModel>& models) {
    json::Json list = json::Json::array();
    for (const OwnTextModel& kept : models) {
        list.push_back(kept.to_json());
    }
    settings[OWN_TEXT_MODELS_SETTING] = std::move(list);
}

}  // namespace

json::Json OwnTextModel::to_json() const {
    return {{"path", paths::to_utf8(path)},
            {"name", name},
            {"size_bytes", size_bytes},
            {"sha256", sha256},
            {"architecture", architecture}};
}

OwnTextModel OwnTextModel::from_json(const json::Json& value) {
    OwnTextModel model;
    if (!value.is_object()) {
        return model;
    }
    model.path = paths::from_utf8(json::get_string(value, "path"));
    model.name = json::get_string(value, "name");
    model.sha256 = json::get_string(value, "sha256");
    model.architecture = json::get_string(value, "architecture");
    if (const auto it = value.find("size_bytes"); it != value.end() && it->is_number_integer()) {
        model.size_bytes = it->get<std::int64_t>();
    }
    return model;
}

TextModel OwnTextModel::as_text_model() const {
    TextModel model;
    model.model_id = "own-" + sha256.substr(0, 12);
    model.display_name = name;
    model.filename = name;
    model.sha256 = sha256;
    model.size_bytes = size_bytes;
    model.license_name = "the model's own licence";
    model.tier = "own";
    model.own_file = path;
    return model;
}

OwnTextModel inspect_own_text_model(const fs::path& file, const CancelFn& cancel) {
    const GgufHeader header = read_gguf_header(file);
    const fs::path absolute = paths::resolve_user_path(file);
    net::DigestHooks hooks;
    hooks.before_block = [&] {
        if (cancel && cancel()) {
            throw GenerationCancelled();
        }
    };
    OwnTextModel model;
    model.path = absolute;
    model.name = paths::to_utf8(absolute.filename());
    std::error_code ec;
    model.size_bytes = static_cast<std::int64_t>(fs::file_size(absolute, ec));
    model.sha256 = net::sha256_file(absolute, hooks);
    model.architecture = header.value("general.architecture");
    return model;
}

std::vector<OwnTextModel> own_text_models(const json::Json& settings) {
    std::vector<OwnTextModel> models;
    if (!settings.is_object()) {
        return models;
    }
    const auto it = settings.find(OWN_TEXT_MODELS_SETTING);
    if (it == settings.end() || !it->is_array()) {
        return models;
    }
    for (const json::Json& entry : *it) {
        OwnTextModel model = OwnTextModel::from_json(entry);
        if (!model.path.empty() && model.sha256.size() == 64) {
            models.push_back(std::move(model));
        }
    }
    return models;
}

void remember_own_text_model(json::Json& settings, const OwnTextModel& model) {
    std::vector<OwnTextModel> models = own_text_models(settings);
    std::erase_if(models, [&](const OwnTextModel& kept) { return kept.path == model.path; });
    models.push_back(model);
    store(settings, models);
}

bool forget_own_text_model(json::Json& settings, const fs::path& path) {
    std::vector<OwnTextModel> models = own_text_models(settings);
    const auto before = models.size();
    std::erase_if(models, [&](const OwnTextModel& kept) { return kept.path == path; });
    if (models.size() == before) {
        return false;
    }
    store(settings, models);
    return true;
}

}  // namespace clipwise::generation
