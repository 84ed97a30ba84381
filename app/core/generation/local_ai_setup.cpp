#include "core/generation/local_ai_setup.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <regex>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/json_io.h"
#include "core/base/logging.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/random_id.h"
#include "core/base/text.h"
#include "core/generation/model_hash_record.h"
#include "core/generation/runner_archive.h"
#include "core/generation/runner_receipts.h"
#include "core/net/component_lock.h"
#include "core/net/setup_errors.h"
#include "core/speech/cache_environment.h"

namespace clipwise::generation {

namespace {

namespace fs = std::filesystem;
using json::Json;

const logging::Logger& logger() {
    static const logging::Logger instance = logging::get_logger("app.core.local_ai_setup");
    return instance;
}

std::string normalized_mode(std::string_view device_mode) {
    std::string mode = text::to_lower(device_mode);
    return mode.empty() ? std::string("auto") : mode;
}

void check_cancel(const CancelFn& cancel) {
    if (cancel_requested(cancel)) {
        throw net::DownloadCancelled("Setup cancelled.");
    }
}

void report(const ProgressFn& progress, const std::string& stage, std::int64_t current,
            std::int64_t total) {
    if (progress) {
        progress(stage, current, total);
    }
}

bool has_gguf_magic(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<char, 4> magic{};
    return in.read(magic.data(), magic.size()) &&
           std::string_view(magic.data(), magic.size()) == "GGUF";
}

fs::path temporary_twin(const fs::path& receipt) {
    fs::path twin = receipt;
    twin.replace_extension(".tmp");
    return twin;
}

// The first existing file among `candidates`, or nullopt.
std::optional<fs::path> first_existing(std::initializer_list<fs::path> candidates) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) {
            return candidate;
        }
    }
    return std::nullopt;
}

void copy_with_times(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::last_write_time(to, fs::last_write_time(from));
}

// The model's licence travels with it. A program whose resources lack a notice is damaged; the
// install says so instead of leaving a model without its licence.
void copy_licence_notices(const TextModel& model, const fs::path& model_file,
                          const LocalAiEnvironment& env) {
    const fs::path folder = model_file.parent_path();
    const std::pair<std::string, const char*> notices[] = {
        {QWEN_MODELS_NOTICE_PATH, "NOTICE.model.txt"},
        {model.license_text_path, "LICENSE.model.txt"},
    };
    for (const auto& [relative, name] : notices) {
        const fs::path source = env.resource_dir / fs::path(relative);
        std::error_code ec;
        if (!fs::is_regular_file(source, ec)) {
            throw net::VerificationError("The licence notice " + relative +
                                         " is missing from the program's files; reinstall "
                                         "Corvane Clipwise.");
        }
        fs::copy_file(source, folder / name, fs::copy_options::overwrite_existing);
    }
}

bool same_digest(std::string_view a, std::string_view b) {
    return a.size() == 64 && text::to_lower(a) == text::to_lower(b);
}

// Hashes the model file in full (stage "verify_model") and records the digest. True when the
// digest is the pinned one and the file did not change while it was read, nor since `expected`
// when that is given.
bool hash_matches_pin(const TextModel& model, const fs::path& path, const ProgressFn& progress,
                      const CancelFn& cancel,
                      const std::optional<ModelFileState>& expected = std::nullopt) {
    const auto digest = hash_model_file(path, progress, "verify_model", cancel);
    if (!digest || (expected && !(digest->state == *expected)) ||
        !same_digest(model.sha256, digest->sha256)) {
        return false;
    }
    record_model_digest(path, digest->state, digest->sha256);
    return true;
}

// --- runner installation ---------------------------------------------------------------------

struct RunnerInstall {
    std::string type;  // "cpu" or "gpu"
    const RunnerPins* pins;
    const LocalAiEnvironment* env;
    const ProgressFn* progress;
    const CancelFn* cancel;
};

fs::path download_archive(const RunnerRelease& release, const std::string& stage,
                          const RunnerInstall& install) {
    const fs::path partial = install.env->runner.user_data_dir / "runtime" / "downloads" /
                             ("llama-" + release.tag + ".zip.part");
    return net::download_verified_file(release.archive_url, partial, release.archive_size,
                                       release.archive_sha256, stage, RUNNER_SPACE_MARGIN,
                                       *install.progress, *install.cancel, install.env->downloads);
}

// Fills `prepared` with exactly the manifest's files, in manifest order.
void prepare_runner_folder(const fs::path& prepared, const fs::path& payload,
                           const std::optional<fs::path>& cuda_extract,
                           const RunnerInstall& install) {
    const fs::path& resources = install.env->resource_dir;
    fs::create_directory(prepared);
    for (const auto& entry : install.pins->manifest(install.type)) {
        std::optional<fs::path> source;
        if (entry.name == RUNNER_LICENSE_NAME) {
            source = first_existing({resources / "vendor" / "llama" / entry.name,
                                     resources / "licenses" / entry.name,
                                     resources / "llama" / entry.name});
            if (!source) {
                throw net::VerificationError("The pinned llama.cpp MIT license file is missing.");
            }
        } else if (entry.name == CUDA_LICENSE_NOTICE_NAME) {
            source = first_existing({resources / "licenses" / entry.name, resources / entry.name});
            if (!source) {
                throw net::VerificationError("The NVIDIA CUDA runtime licence notice is missing.");
            }
        } else {
            source = first_existing({payload / entry.name});
            if (!source && cuda_extract) {
                source = first_existing({*cuda_extract / entry.name});
            }
            if (!source) {
                throw net::VerificationError("Runner archive is missing required file: " +
                                             entry.name);
            }
        }
        copy_with_times(*source, prepared / entry.name);
    }
}

fs::path install_runner_locked(const RunnerInstall& install) {
    const RunnerPins& pins = *install.pins;
    const RunnerRelease& release = pins.release(install.type);
    const fs::path archive = download_archive(release, "runner", install);
    std::optional<fs::path> cuda_archive;
    if (install.type == "gpu") {
        cuda_archive = download_archive(pins.cuda_runtime_release, "runner_cuda_runtime", install);
    }
    check_cancel(*install.cancel);

    const RunnerEnvironment& runner_env = install.env->runner;
    const fs::path target =
        install.type == "gpu" ? gpu_runtime_dir(runner_env) : llama_runtime_dir(runner_env);
    const fs::path runtime = target.parent_path();
    const fs::path staging = runtime / ("llama.installing-" + random_id::hex_digits(8));
    const fs::path backup = runtime / ("llama.backup-" + random_id::hex_digits(8));

    try {
        fs::create_directories(staging);
        const fs::path payload = extract_runner_archive(archive, staging / "extract");
        std::optional<fs::path> cuda_extract;
        if (cuda_archive) {
            cuda_extract = staging / "cuda-extract";
            extract_cuda_runtime_archive(*cuda_archive, *cuda_extract);
        }
        check_cancel(*install.cancel);
        const fs::path prepared = staging / "prepared";
        prepare_runner_folder(prepared, payload, cuda_extract, install);
        write_runner_receipt(prepared, release.archive_sha256, install.type, pins);
        if (!validate_runner_receipt(prepared, install.type, pins)) {
            throw net::VerificationError("Extracted runner failed receipt validation.");
        }
        swap_into_place(prepared, target, backup);
        std::error_code ec;
        fs::remove(archive, ec);
        if (cuda_archive) {
            fs::remove(*cuda_archive, ec);
        }
    } catch (...) {
        std::error_code ec;
        fs::remove_all(staging, ec);
        throw;
    }
    std::error_code ec;
    fs::remove_all(staging, ec);
    return target;
}

}  // namespace

LocalAiEnvironment LocalAiEnvironment::current() {
    LocalAiEnvironment env;
    env.runner = RunnerEnvironment::current();
    env.resource_dir = paths::resource_root();
    return env;
}

fs::path resolved_model_path(const TextModel& model, const std::optional<fs::path>& target_path) {
    return paths::resolve_user_path(target_path ? *target_path : model_path(model));
}

void swap_into_place(const fs::path& prepared, const fs::path& target, const fs::path& backup) {
    std::error_code ec;
    try {
        if (fs::exists(target)) {
            fs::rename(target, backup);
        }
        fs::rename(prepared, target);
    } catch (...) {
        if (fs::exists(backup, ec) && !fs::exists(target, ec)) {
            fs::rename(backup, target, ec);
        }
        throw;
    }
    fs::remove_all(backup, ec);
}

fs::path install_runner(const ProgressFn& progress, const CancelFn& cancel,
                        std::string_view device_mode, const LocalAiEnvironment& env) {
    const std::string mode = normalized_mode(device_mode);
    const bool gpu_present = nvidia_gpu_available(env.runner);
    if (mode == "gpu" && !gpu_present) {
        throw net::SetupError(
            "Force GPU is selected, but no compatible NVIDIA GPU/driver is available.");
    }
    RunnerInstall install{mode != "cpu" && gpu_present ? "gpu" : "cpu", env.runner.pins, &env,
                          &progress, &cancel};
    if (!env.runner.pins->download_supported) {
        throw net::SetupError(
            "The pinned Phase-3 llama.cpp runtime currently supports Windows x64 only.");
    }
    if (!runner_downloadable(*env.runner.pins, install.type)) {
        // Never download what cannot be verified.
        throw net::SetupError(
            "The llama.cpp runner cannot be downloaded by this version: its published checksums "
            "are not known yet.");
    }
    {
        const fs::path lock =
            env.runner.user_data_dir / "runtime" / (".llama-" + install.type + "-setup.lock");
        auto guard = net::component_lock(lock);
        install_runner_locked(install);
    }
    const auto runner = find_validated_runner(install.type, env.runner);
    if (!runner || !runner_available(install.type, env.runner)) {
        throw net::VerificationError("Installed runner is not validated.");
    }
    return *runner;
}

fs::path model_receipt_path(const TextModel& model, const std::optional<fs::path>& target_path) {
    // The user's own folder is theirs: nothing of ours is written beside their file.
    if (!model.own_file.empty()) {
        return paths::user_data_dir() / "own-models" /
               (model.model_id + std::string(MODEL_RECEIPT_NAME));
    }
    return resolved_model_path(model, target_path).parent_path() / std::string(MODEL_RECEIPT_NAME);
}

void clear_model_receipt(const TextModel& model, const std::optional<fs::path>& target_path) {
    std::error_code ec;
    fs::remove(model_receipt_path(model, target_path), ec);
    forget_model_digest(resolved_model_path(model, target_path));
}

bool verify_model_file(const TextModel& model, bool full_hash, const ProgressFn& progress,
                       const CancelFn& cancel, const std::optional<fs::path>& target_path) {
    const fs::path path = resolved_model_path(model, target_path);
    try {
        const auto state = model_file_state(path);
        if (!state || state->size != model.size_bytes || !has_gguf_magic(path)) {
            return false;
        }
        return !full_hash || hash_matches_pin(model, path, progress, cancel);
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

fs::path download_model(const TextModel& model, const ProgressFn& progress, const CancelFn& cancel,
                        const std::optional<fs::path>& target_path, const LocalAiEnvironment& env) {
    if (!model.downloadable() || model.size_bytes <= 0) {
        throw net::SetupError("The selected model does not have complete pinned metadata.");
    }
    const fs::path path = resolved_model_path(model, target_path);
    fs::create_directories(path.parent_path());
    std::error_code ec;
    if (fs::exists(path, ec)) {
        if (!verify_model_file(model, true, progress, cancel, path)) {
            throw net::RepairRequiredError("The installed model is corrupt; run Repair local AI.");
        }
        copy_licence_notices(model, path, env);
        return path;
    }
    fs::path partial = path;
    partial += ".part";
    net::download_verified_file(model.url, partial, model.size_bytes, model.sha256, "model",
                                MODEL_SPACE_MARGIN, progress, cancel, env.downloads);
    try {
        if (!has_gguf_magic(partial)) {
            throw net::VerificationError("Downloaded model is not a GGUF file.");
        }
        fs::rename(partial, path);
        platform::sync_directory(path.parent_path());
        copy_licence_notices(model, path, env);
        clear_model_receipt(model, path);
    } catch (...) {
        fs::remove(partial, ec);
        throw;
    }
    return path;
}

fs::path repair_model(const TextModel& model, const ProgressFn& progress, const CancelFn& cancel,
                      const std::optional<fs::path>& target_path, const LocalAiEnvironment& env) {
    const fs::path path = resolved_model_path(model, target_path);
    std::error_code ec;
    if (fs::exists(path, ec) && verify_model_file(model, true, progress, cancel, path)) {
        clear_model_receipt(model, path);
        return path;
    }
    fs::remove(path, ec);
    clear_model_receipt(model, path);
    return download_model(model, progress, cancel, path, env);
}

bool validation_receipt_valid(const TextModel& model, const std::optional<fs::path>& target_path,
                              std::string_view device_mode, const LocalAiEnvironment& env) {
    const fs::path path = resolved_model_path(model, target_path);
    const Json receipt = json::read_object_file(model_receipt_path(model, path));
    const auto state = model_file_state(path);
    if (!state) {
        return false;
    }
    const int schema = static_cast<int>(json::get_integer(receipt, "schema", 0));
    if ((schema != 1 && schema != 2 && schema != 3) ||
        json::get_string(receipt, "smoke_version") != SMOKE_VERSION) {
        return false;
    }
    if (json::get_string(receipt, "model_id") != model.model_id ||
        json::get_string(receipt, "model_sha256") != model.sha256) {
        return false;
    }
    if (json::get_integer(receipt, "model_size", -1) != state->size ||
        state->size != model.size_bytes ||
        json::get_integer(receipt, "model_mtime_ns", -1) != state->mtime_ns) {
        return false;
    }
    // The validated runner of the mode; finding one is what `runner_available` answers.
    const auto runner = find_validated_candidate(device_mode, env.runner);
    if (!runner) {
        return false;
    }
    const std::string& type = runner->runner_type;
    const Json record =
        schema == 3 ? json::get_object(json::get_object(receipt, "runners"), type) : receipt;
    if (json::get_string(record, "runner_tag") != env.runner.pins->tag) {
        return false;
    }
    if (schema != 3 && json::get_string(receipt, "runner_type", "cpu") != type) {
        return false;
    }
    if (type == "gpu" && !gpu_runner_probe(env.runner)) {
        return false;
    }
    const std::string fingerprint =
        runner_fingerprint(runner->path.parent_path(), type, env.runner);
    if (fingerprint.empty() || json::get_string(record, "runner_fingerprint") != fingerprint) {
        return false;
    }
    if (auto recorded = recorded_model_digest(path, *state)) {
        return same_digest(model.sha256, *recorded);
    }
    try {
        return hash_matches_pin(model, path, {}, {}, *state);
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<RunnerSpeed> measured_runner_speed(const TextModel& model,
                                                 std::string_view runner_type,
                                                 const std::optional<fs::path>& target_path) {
    const Json receipt =
        json::read_object_file(model_receipt_path(model, resolved_model_path(model, target_path)));
    const Json entry = json::get_object(json::get_object(receipt, "runners"), runner_type);
    auto positive = [&](const char* key) -> std::optional<double> {
        const auto it = entry.find(key);
        if (it == entry.end() || !it->is_number() || !(it->get<double>() > 0.0)) {
            return std::nullopt;
        }
        return it->get<double>();
    };
    const auto prompt_speed = positive("prompt_tokens_per_second");
    const auto answer_speed = positive("answer_tokens_per_second");
    if (!prompt_speed || !answer_speed) {
        return std::nullopt;
    }
    return RunnerSpeed{*prompt_speed, *answer_speed};
}

fs::path run_smoke_test(const TextModel& model, const CancelFn& cancel, const ProgressFn& progress,
                        const std::optional<fs::path>& target_path, std::string_view device_mode,
                        const LocalAiEnvironment& env) {
    const fs::path path = resolved_model_path(model, target_path);
    if (!verify_model_file(model, true, progress, cancel, path)) {
        throw net::VerificationError("The model failed full verification before the smoke test.");
    }
    if (!runner_available(device_mode, env.runner)) {
        throw net::VerificationError("The llama.cpp runner is not validated.");
    }
    RunnerConfig config = RunnerConfig::for_device(device_mode, env.runner);
    // Measured as a generation at this moment would run: with all its threads on processors that
    // others keep busy it would crawl, and every later limit would follow that crawl.
    config.threads =
        threads_for_idle_processors(config.threads, platform::idle_processors(IDLE_SAMPLE_WINDOW));
    config.ctx_size = 1024;
    config.max_tokens = 32;
    config.temperature = 0.0;
    config.seed = 1;

    const auto before = model_file_state(path);
    const CompletionResult smoke =
        run_watched_completion(SMOKE_PROMPT, path, config, std::nullopt, cancel,
                               env.smoke_timeout_seconds, env.runner, {}, RunnerWatch{});
    const std::string& output = smoke.answer;
    static const std::regex ready(R"(\{\s*"status"\s*:\s*"ready"\s*\})", std::regex::icase);
    if (!std::regex_search(output, ready)) {
        throw net::VerificationError("Local AI smoke test returned an unexpected response.");
    }
    const auto after = model_file_state(path);
    if (!before || !after || !(*before == *after)) {
        throw net::VerificationError("The model changed during the CPU smoke test.");
    }
    if (!hash_matches_pin(model, path, progress, cancel, *before)) {
        throw net::VerificationError("The model changed after verification.");
    }

    const std::string type = config.device_mode;
    const auto runner = find_validated_runner(type, env.runner);
    const std::string fingerprint =
        runner ? runner_fingerprint(runner->parent_path(), type, env.runner) : std::string();

    const fs::path receipt_path = model_receipt_path(model, path);
    fs::create_directories(receipt_path.parent_path());
    const Json existing = json::read_object_file(receipt_path);
    Json runners = Json::object();
    if (json::get_integer(existing, "schema") == 3 &&
        json::get_string(existing, "model_id") == model.model_id &&
        json::get_string(existing, "model_sha256") == model.sha256 &&
        json::get_integer(existing, "model_size", -1) == before->size &&
        json::get_integer(existing, "model_mtime_ns", -1) == before->mtime_ns) {
        runners = json::get_object(existing, "runners");
    }
    const std::string now = clock::utc_timestamp();
    runners[type] = Json{{"runner_tag", env.runner.pins->tag},
                         {"runner_fingerprint", fingerprint},
                         {"validated_at", now}};
    // Generation time limits follow this computer's speed with this model.
    if (smoke.speed) {
        runners[type]["prompt_tokens_per_second"] = smoke.speed->prompt_tokens_per_second;
        runners[type]["answer_tokens_per_second"] = smoke.speed->answer_tokens_per_second;
    }
    const Json receipt = {
        {"schema", 3},
        {"smoke_version", std::string(SMOKE_VERSION)},
        {"model_id", model.model_id},
        {"model_sha256", model.sha256},
        {"model_size", before->size},
        {"model_mtime_ns", before->mtime_ns},
        {"runners", runners},
        {"validated_at", now},
    };
    write_file_atomic_via(receipt_path, temporary_twin(receipt_path), json::dump(receipt));
    return receipt_path;
}

void setup_local_ai(bool repair, const ProgressFn& progress, const CancelFn& cancel,
                    const TextModel& model, const std::optional<fs::path>& target_path,
                    std::string_view device_mode, const LocalAiEnvironment& env) {
    speech::configure_cache_environment(models_root(true));

    const LegacyCleanup cleanup = cleanup_legacy_qwen25_models();
    if (!cleanup.deleted.empty()) {
        const auto count = static_cast<std::int64_t>(cleanup.deleted.size());
        report(progress, "cleanup_qwen25", count, count);
    }

    std::string mode = normalized_mode(device_mode);
    const bool gpu_wanted = mode == "gpu" || (mode == "auto" && nvidia_gpu_available(env.runner));
    const std::string wanted_type = gpu_wanted ? "gpu" : "cpu";
    if (!runner_available(wanted_type, env.runner)) {
        try {
            install_runner(progress, cancel, gpu_wanted ? mode : "cpu", env);
        } catch (const net::SetupError& error) {
            if (!(mode == "auto" && gpu_wanted)) {
                throw;
            }
            logger().warning(std::string("GPU runner setup failed; falling back to CPU: ") +
                             error.what());
            report(progress, "gpu_fallback_cpu", 0, 1);
            install_runner(progress, cancel, "cpu", env);
            mode = "cpu";
        }
    }
    if (gpu_wanted && !runner_available("cpu", env.runner)) {
        // Generation falls back to the CPU when a GPU run fails.
        install_runner(progress, cancel, "cpu", env);
    }
    check_cancel(cancel);

    const fs::path path = resolved_model_path(model, target_path);
    auto guard = net::component_lock(path.parent_path() / ".local-ai-setup.lock");
    if (repair) {
        repair_model(model, progress, cancel, path, env);
    } else {
        download_model(model, progress, cancel, path, env);
    }
    report(progress, "smoke", 0, 1);
    run_smoke_test(model, cancel, {}, path, mode, env);
    report(progress, "smoke", 1, 1);
}

}  // namespace clipwise::generation
