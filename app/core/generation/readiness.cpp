/*
 * Derives, from what is on disk, whether a text model can be used, and deletes an installed one.
 * resolve_status walks a chain of checks (file present, size plausible, runner available, receipt
 * valid) and stops at the first that fails. component_report does its own look-up of model and
 * runner for the panels, then asks resolve_status only when both are there and the file is
 * plausible. No state is kept between calls, so a report is only as fresh as its call.
 */
#include "core/generation/readiness.h"

#include <filesystem>

#include "core/base/path_text.h"
#include "core/base/paths.h"
#include "core/generation/runner_runtime.h"

namespace clipwise::generation {

namespace {

namespace fs = std::filesystem;

// The error_code overload makes a missing or unreadable path count as "no file" instead of
// throwing.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// True when `path` lies below `folder` (both resolved).
bool is_inside(const fs::path& path, const fs::path& folder) {
    // The comparison is on path text only, hence the need for resolved input. With folder /m,
    // /m/a/x gives "a/x" and passes, /n/x gives "../n/x" and is refused, /m itself gives ".", and
    // a path with another root gives an empty result.
    const auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

bool remove_model(const TextModel& model) {
    const fs::path path = paths::resolve_user_path(model_path(model));
    const fs::path text_dir = paths::resolve_user_path(text_models_dir(false));
    if (!is_inside(path, text_dir)) {
        return false;
    }
    try {
        // The receipt goes first: if that fails the model file stays, and no receipt of a
        // successful test is left behind for a file that is gone.
        clear_model_receipt(model, path);
    } catch (const std::exception&) {
        return false;
    }
    std::error_code ec;
    // A file that is already missing is not an error here, so removing a model twice still reports
    // success.
    fs::remove(path, ec);
    if (ec) {
        return false;
    }
    // Tidying only: text_dir itself is kept, and a failure to remove the subfolder does not change
    // the result, which depends on the model file alone.
    const fs::path folder = path.parent_path();
    if (folder != text_dir && fs::is_empty(folder, ec)) {
        fs::remove(folder, ec);
    }
    return !fs::exists(path, ec);
}

LlmStatus resolve_status(const TextModel& model, std::string_view device_mode,
                         const LocalAiEnvironment& env) {
    LlmStatus status;
    status.model_id = model.model_id;
    const fs::path path = model_path(model);
    status.model_path = paths::to_utf8(path);
    status.runner_available = runner_available(device_mode, env.runner);
    if (!is_file(path)) {
        status.state = NOT_INSTALLED;
        status.detail = "Model not downloaded.";
    } else if (!model_file_is_plausible(path, model.size_bytes)) {
        status.state = INVALID;
        status.detail = "Model file is invalid or incomplete.";
    } else if (!status.runner_available) {
        status.state = DETECTED;
        status.detail = "Model present but no validated runner is available.";
    } else if (!validation_receipt_valid(model, path, device_mode, env)) {
        status.state = DETECTED;
        status.detail = "Model and selected runner require a real local smoke test.";
    } else {
        status.state = READY;
        status.detail = "Runner and model passed the selected-device smoke test.";
    }
    return status;
}

LocalAiComponentReport component_report(const TextModel& model, std::string_view device_mode,
                                        const LocalAiEnvironment& env) {
    LocalAiComponentReport report;
    const fs::path path = paths::resolve_user_path(model_path(model));
    const json::Json info = runner_info(device_mode, env.runner);
    std::string runner = json::get_string(info, "path");
    // A runner that runner_info gives no path for can still be located by find_runner; an empty
    // string after both means no runner.
    if (runner.empty()) {
        if (auto found = find_runner(device_mode, env.runner)) {
            runner = paths::to_utf8(paths::resolve_user_path(*found));
        }
    }
    report.model_path = paths::to_utf8(path);
    report.runner_path = runner;
    report.model_present = is_file(path);
    report.runner_present = !runner.empty();
    report.device = json::get_string(info, "device", "CPU");
    report.gpu_status = json::get_string(info, "gpu_status", "not_available");
    report.runner_type = json::get_string(info, "runner_type", "cpu_only");
    if (!report.model_present && !report.runner_present) {
        report.state = COMPONENT_NOT_INSTALLED;
    } else if (!report.model_present) {
        report.state = COMPONENT_MISSING_MODEL;
    } else if (!report.runner_present) {
        report.state = COMPONENT_MISSING_RUNNER;
    } else if (!model_file_is_plausible(path, model.size_bytes)) {
        report.state = COMPONENT_INVALID_MODEL;
    } else if (resolve_status(model, device_mode, env).state != READY) {
        // Model and runner were both found by now, so any state other than READY is reported as a
        // need for validation.
        report.state = COMPONENT_VALIDATION_REQUIRED;
    } else {
        report.state = COMPONENT_READY;
    }
    return report;
}

}  // namespace clipwise::generation
