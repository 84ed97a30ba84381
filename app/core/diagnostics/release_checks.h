#pragma once

// The window-less check modes that prove a packaged build can do its work: load the whole
// transcription stack, import the audio of online videos, and install a Whisper model. Each
// returns its verdict as an exit code (0 pass, 1 fail) and its report lines; the report goes to
// the file the switch names. None shows a window, and only the engine check also prints its
// report, because a packaged build may have no console at all.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/startup.h"
#include "core/speech/whisper_models.h"

namespace clipwise::diagnostics {

// The component names the engine check reports.
inline constexpr const char* kWhisperEngineComponent = "whisper-ctranslate2";
inline constexpr const char* kDownloaderComponent = "yt-dlp";
inline constexpr const char* kCaBundleComponent = "ca-bundle";

// An online import passes when its audio file is larger than this.
inline constexpr std::uintmax_t kMinimumImportBytes = 50000;

struct CheckResult {
    int exit_code = 1;
    std::vector<std::string> lines;  // a line may hold line feeds of its own (a trace)

    // The lines joined by line feeds, plus a final line feed.
    std::string report() const;
};

// "--engine-check[=REPORT]": the Whisper engine computes, the model-hub client and the media
// downloader load, ffmpeg is found and the shared TLS context is built. The report is written
// to `report_path` when it is not empty (a failed write turns a pass into a failure) and to
// standard output.
CheckResult run_engine_check(std::string_view report_path);

// "--yt-check=REPORT|ADDRESS|...": each address imported with the program's own online import.
// Each downloaded file is deleted afterwards. The report goes to the file only.
CheckResult run_yt_check(std::string_view value);

// "--whisper-install-check=REPORT|MODEL": the model manager's install of MODEL ("small" when
// empty) from `hub`, which is the program's model hub everywhere but in tests.
CheckResult run_whisper_install_check(std::string_view value,
                                      const speech::ModelHubAccess& hub = {});

// The check a switch names; returns its exit code.
int run_check_mode(const startup::CheckSwitch& check);

}  // namespace clipwise::diagnostics
