#pragma once

// The release QA run: proves on a built program, with nobody at the keyboard, that the real
// window works. It drives a constructed, hidden main window through its own members (languages,
// theme, button feedback, the local generation and local AI install buttons, the legal texts and
// dialog, the master prompt, platform-aware settings and generation, every export, a project
// saved and loaded again, the model rows, the default configuration) and writes a JSON receipt
// of named checks. It needs no network, no model and no runner: generation answers with a fixed
// text. The run leaves the receipt, the export files in "frozen-exports" beside it and the
// language setting "ru"; the project it saves is deleted again.

#include <filesystem>

#include "core/base/errors.h"
#include "core/base/json_io.h"
#include "core/base/paths.h"
#include "core/base/transcript.h"
#include "core/legal/legal.h"

class QApplication;

namespace clipwise::ui {

class MainWindow;

// The window lacks something the run drives (a member that was never built, a platform box).
class ReleaseQaError : public Error {
public:
    using Error::Error;
};

// Where the run looks for the files a build ships. The program's own folders; tests name copies
// with a file taken away.
struct ReleaseQaOptions {
    std::filesystem::path assets_dir = paths::assets_dir();
    std::filesystem::path legal_dir = legal::packaged_legal_dir();
};

// The transcript the run works on and the model answer it generates from.
Transcript release_qa_transcript();
json::Json release_qa_answer();

// Runs every check and writes the receipt (replacing an existing file); 0 when all passed,
// 2 otherwise. An error during the checks ends them and is recorded in the receipt under
// "error"; only a failure to write the receipt is thrown (FileWriteError).
int run_release_qa(QApplication& app, MainWindow& window, const std::filesystem::path& receipt_path,
                   const ReleaseQaOptions& options = {});

}  // namespace clipwise::ui
