/*
 * Runs three self-checks and turns each outcome into text lines and an exit code. run_check_mode
 * picks the check from the switch; each check fills a CheckResult, whose exit code starts at 1, so
 * a path that does not reach a pass counts as a failure. Standard exceptions thrown by the work
 * under test become FAIL lines instead of leaving the check. The report file is written once the
 * verdict is known.
 */
#include "core/diagnostics/release_checks.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include <curl/curl.h>

#include "core/base/atomic_file.h"
#include "core/base/error_trace.h"
#include "core/base/path_text.h"
#include "core/base/temp_runs.h"
#include "core/base/text.h"
#include "core/media/media_tools.h"
#include "core/media/online_import.h"
#include "core/net/http_client.h"
#include "core/net/tls_trust.h"
#include "core/speech/whisper_errors.h"

namespace clipwise::diagnostics {

namespace {

namespace fs = std::filesystem;

constexpr const char* kEngine = "ENGINE_CHECK: ";
constexpr const char* kYt = "YT_CHECK: ";
constexpr const char* kInstall = "WHISPER_INSTALL_CHECK: ";

const char* verdict(bool passed) {
    return passed ? "PASS" : "FAIL";
}

// Writes the report; false when it could not be written.
bool write_report(std::string_view report_path, const CheckResult& result) {
    try {
        write_file_atomic(paths::from_utf8(report_path), result.report());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The model-hub client is the program's own HTTP client over libcurl; it loads when libcurl
// is there with TLS and HTTPS, and the hub's address is one it can request.
void load_model_hub_client() {
    // The version data comes from the library loaded at run time, so it describes that library and
    // not the headers this was compiled against.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
        throw net::TlsError("The HTTP library of the model-hub client has no TLS support.");
    }
    bool https = false;
    // The protocol list is an array of C strings closed by a null pointer; the loop stops there
    // and also copes with a null array.
    for (const char* const* protocol = info->protocols; protocol && *protocol; ++protocol) {
        https = https || std::string_view(*protocol) == "https";
    }
    if (!https) {
        throw net::TlsError("The HTTP library of the model-hub client cannot speak HTTPS.");
    }
    const std::string hub = speech::ModelHubAccess::default_model_hub_url();
    const auto parts = net::parse_url(hub);
    if (!parts || parts->scheme != "https") {
        throw net::RequestError("The model hub address is not an HTTPS address: " + hub);
    }
}

std::string found_or_missing(const std::optional<fs::path>& path) {
    // An empty path counts as missing just like an absent one. The engine check passes the bundle
    // as a plain path, which becomes an optional that holds a value, so only the emptiness test
    // can catch that case.
    return path && !path->empty() ? "found: " + paths::to_utf8(*path) : std::string("MISSING");
}

}  // namespace

std::string CheckResult::report() const {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

CheckResult run_engine_check(std::string_view report_path) {
    CheckResult result;
    StepTrace trace("Engine check steps (the last one failed):");
    try {
        // Each step is named before its work starts, so when something throws, the last name in
        // the trace is the step that failed.
        trace.step("Whisper engine: CTranslate2 computes on the CPU");
        if (!speech::whisper_engine_available()) {
            throw speech::WhisperError(
                "The Whisper engine (CTranslate2) could not compute on this computer.");
        }
        trace.step("model-hub client: HTTPS through libcurl");
        load_model_hub_client();
        trace.step("media downloader: its version");
        const std::string downloader_version =
            media::downloader_version(media::find_downloader().value_or(fs::path()));
        trace.step("ffmpeg lookup");
        const std::optional<fs::path> ffmpeg = media::find_ffmpeg();
        trace.step("TLS trust store: the shared context");
        const std::shared_ptr<const net::TlsContext>& context = net::ssl_context();
        const fs::path& bundle = context->bundle_path();

        // The component lines go in before the verdict, so a report that fails over ffmpeg or the
        // bundle still shows what was found.
        result.lines.push_back(std::string(kEngine) + kWhisperEngineComponent +
                               " OK; ffmpeg=" + found_or_missing(ffmpeg));
        result.lines.push_back(std::string(kEngine) + kDownloaderComponent + " " +
                               downloader_version);
        result.lines.push_back(std::string(kEngine) +
                               "tls trust=" + text::join(context->sources(), "+") + "; " +
                               kCaBundleComponent + "=" + found_or_missing(bundle));
        // When ffmpeg and the bundle are both absent, the FAIL line names only ffmpeg; the bundle
        // still reads MISSING in its own line. Both FAIL branches leave the exit code at its
        // initial 1.
        if (!ffmpeg) {
            result.lines.push_back(std::string(kEngine) + "FAIL - ffmpeg not resolvable");
        } else if (bundle.empty()) {
            result.lines.push_back(std::string(kEngine) +
                                   "FAIL - the CA bundle was not packaged with this build");
        } else {
            result.lines.push_back(std::string(kEngine) + "PASS");
            result.exit_code = 0;
        }
    } catch (const std::exception& error) {
        // The assignment replaces the lines collected so far, leaving just the error summary and
        // the trace.
        result.lines = {std::string(kEngine) + "FAIL - " + error_summary(error),
                        trace.text(error_summary(error))};
        result.exit_code = 1;
    }
    // A failed write alters only the exit code; the lines already hold their verdict and stay as
    // they are.
    if (!report_path.empty() && !write_report(report_path, result)) {
        result.exit_code = 1;
    }
    const std::string report = result.report();
    // The stream pointer is tested because fwrite needs a valid stream. The flush pushes the text
    // out before the caller goes on, perhaps to end the process.
    if (stdout != nullptr) {
        std::fwrite(report.data(), 1, report.size(), stdout);
        std::fflush(stdout);
    }
    return result;
}

CheckResult run_yt_check(std::string_view value) {
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    while (true) {
        // Splits at every bar and keeps empty pieces: "r.txt|a||b" gives "r.txt", "a", "" and "b".
        // A value without a bar gives one piece, the report path, so no address is tried and the
        // check fails.
        const std::size_t bar = value.find('|', begin);
        pieces.emplace_back(value.substr(begin, bar == std::string_view::npos ? bar : bar - begin));
        if (bar == std::string_view::npos) {
            break;
        }
        begin = bar + 1;
    }
    const std::string report_path = pieces.front();

    CheckResult result;
    // Without any address there is nothing that could pass.
    bool any_address = false;
    bool all_passed = true;
    for (std::size_t index = 1; index < pieces.size(); ++index) {
        const std::string& address = pieces[index];
        // Doubled or trailing bars leave empty pieces; they count neither as a pass nor as a
        // failure.
        if (address.empty()) {
            continue;
        }
        any_address = true;
        // The try block sits inside the loop, so one failing address gets its own FAIL line and
        // the later ones are still tried.
        try {
            const media::ImportedAudio audio = media::download_audio(address);
            // The check keeps nothing it downloaded.
            const temp_runs::RunFolder downloaded = temp_runs::RunFolder::adopt(audio.folder);
            // The error-code overloads keep a file system problem from throwing. The size is asked
            // only of a regular file, and when an error was reported the line prints 0 in its
            // place.
            std::error_code ec;
            const bool is_file = fs::is_regular_file(audio.path, ec);
            const std::uintmax_t size = is_file ? fs::file_size(audio.path, ec) : 0;
            // The limit itself is not enough: 50000 bytes fail, 50001 pass.
            const bool ok = is_file && !ec && size > kMinimumImportBytes;
            result.lines.push_back(std::string(kYt) + verdict(ok) + " " + address + " -> " +
                                   paths::to_utf8(audio.path.filename()) + " " +
                                   std::to_string(ec ? 0 : size) + " bytes \u00b7 " +
                                   text::first_code_points(audio.title, 60));
            all_passed = all_passed && ok;
        } catch (const std::exception& error) {
            result.lines.push_back(std::string(kYt) + "FAIL " + address + " - " +
                                   error_summary(error));
            all_passed = false;
        }
    }
    const bool passed = any_address && all_passed;
    result.lines.push_back(std::string(kYt) + verdict(passed));
    result.exit_code = passed ? 0 : 1;
    if (!report_path.empty()) {
        write_report(report_path, result);  // the verdict stands whether or not this works
    }
    return result;
}

CheckResult run_whisper_install_check(std::string_view value, const speech::ModelHubAccess& hub) {
    // Only the first bar splits, so later bars belong to the model name. Without a bar, substr
    // takes the whole value as the report path and the model name is empty.
    const std::size_t bar = value.find('|');
    const std::string report_path(value.substr(0, bar));
    const std::string named_model(bar == std::string_view::npos ? std::string_view()
                                                                : value.substr(bar + 1));
    const std::string model_id = named_model.empty() ? std::string("small") : named_model;

    CheckResult result;
    std::vector<std::string> ticks;
    std::string last_stage;
    StepTrace trace("Whisper install check steps (the last one failed):");
    trace.step("install_whisper_model(" + model_id + ") from " + hub.base_url);
    // The callback holds references to the trace, the ticks and the last stage, so it must not be
    // called after this function returns.
    const ProgressFn progress = [&](const std::string& stage, std::int64_t current,
                                    std::int64_t total) {
        if (stage != last_stage) {
            trace.step("stage " + stage);
            last_stage = stage;
        }
        // A zero total cannot be divided by. Such a call can still record its stage in the trace,
        // but it adds no tick.
        if (total == 0) {
            return;
        }
        // A tick is the stage plus the tenth reached: 37 of 100 gives 37 percent and the tick
        // "stage:3". Dropping a tick equal to the previous one leaves about one per tenth instead
        // of one per call.
        const auto percent = static_cast<long long>(
            std::trunc(static_cast<double>(current) / static_cast<double>(total) * 100.0));
        std::string tick = stage + ":" + std::to_string(percent / 10);
        if (ticks.empty() || ticks.back() != tick) {
            ticks.push_back(std::move(tick));
        }
    };
    try {
        const fs::path target = speech::install_whisper_model(model_id, progress, {}, hub);
        std::error_code ec;
        const bool model_bin = fs::is_regular_file(target / "model.bin", ec);
        // Passing takes both the model file and at least one tick, so an install that reported no
        // measurable progress fails even with model.bin in place.
        const bool passed = model_bin && !ticks.empty();
        result.lines.push_back(std::string(kInstall) + "model=" + named_model +
                               " target=" + paths::to_utf8(target) +
                               " model.bin=" + (model_bin ? "present" : "MISSING") +
                               " progress_ticks=" + std::to_string(ticks.size()));
        result.lines.push_back(std::string(kInstall) + verdict(passed));
        result.exit_code = passed ? 0 : 1;
    } catch (const std::exception& error) {
        result.lines = {std::string(kInstall) + "FAIL - " + error_summary(error),
                        trace.text(error_summary(error))};
        result.exit_code = 1;
    }
    if (!report_path.empty()) {
        write_report(report_path, result);
    }
    return result;
}

int run_check_mode(const startup::CheckSwitch& check) {
    switch (check.mode) {
        case startup::CheckMode::Engine:
            return run_engine_check(check.value).exit_code;
        case startup::CheckMode::OnlineImport:
            return run_yt_check(check.value).exit_code;
        case startup::CheckMode::WhisperInstall:
            // Leaves the switch instead of returning, so that the function ends in a return on
            // every path.
            break;
    }
    return run_whisper_install_check(check.value).exit_code;
}

}  // namespace clipwise::diagnostics
