// Entry point of Corvane Clipwise: streams, logging, the hidden diarization-child switch, the
// window-less modes, then the window.

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QTimer>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/base/logging.h"
#include "core/base/path_text.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/settings.h"
#include "core/base/startup.h"
#include "core/diagnostics/release_checks.h"
#include "core/speech/diarization_child.h"
#include "core/speech/whisper_models.h"
#include "ui/main_window.h"
#include "ui/release_qa.h"
#include "ui/window_start.h"

namespace {

using namespace clipwise;

int run_window(int argc, char** argv, const std::vector<std::string>& arguments,
               const std::optional<std::string>& settings_notice, const logging::Logger& log) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvane Clipwise");

    const auto icon_path = paths::assets_dir() / "clipwise.png";
    if (QFile::exists(platform::to_qstring(icon_path))) {
        QApplication::setWindowIcon(QIcon(platform::to_qstring(icon_path)));
    } else {
        log.warning("clipwise.png not found in assets \u2014 using default icon");
    }

    ui::MainWindow window;

    // The release QA run takes over a constructed window that the entry point never shows.
    if (const auto receipt = startup::find_release_qa_receipt(arguments)) {
        try {
            return ui::run_release_qa(app, window, paths::from_utf8(*receipt));
        } catch (const std::exception& error) {
            log.error(std::string("The release QA receipt could not be written: ") + error.what());
            return 1;
        }
    }

    // A recording named on the command line is opened once the window shows.
    std::vector<std::string> remaining;
    const QStringList qt_arguments = QApplication::arguments();
    for (qsizetype index = 1; index < qt_arguments.size(); ++index) {
        remaining.push_back(qt_arguments[index].toStdString());
    }
    if (const auto recording = startup::find_recording_argument(remaining)) {
        const std::filesystem::path path = platform::to_path(QString::fromStdString(*recording));
        QTimer::singleShot(0, &window, [&window, path] { window.open_recording(path); });
    }

    return ui::show_and_run(app, window, settings_notice);
}

}  // namespace

int main(int argc, char** argv) {
    // A windowed build may start without a console; nothing below may rely on one.
    if (paths::is_packaged_build()) {
        platform::ensure_standard_streams();
    }
    logging::configure_logging(/*include_console=*/!paths::is_packaged_build());
    const auto log = logging::get_logger("clipwise");

    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

    if (startup::is_diarization_child(arguments)) {
        return speech::run_diarization_child(arguments);
    }

    if (const auto check = startup::find_check_switch(arguments)) {
        return diagnostics::run_check_mode(*check);
    }

    if (auto command = cli::find_command(arguments)) {
        return cli::run_command(*command, arguments);
    }

    // The window's settings file and default export folder stay where they were at start-up.
    // A settings file that does not read is moved aside before anything can save over it.
    std::optional<std::string> settings_notice;
    try {
        settings::fix_startup_locations();
        settings_notice = settings::set_aside_unreadable_settings(settings::active_locations());
    } catch (const std::exception& error) {
        log.warning(std::string("Could not locate the settings: ") + error.what());
    }

    try {
        speech::configure_cache_environment();
    } catch (const std::exception& error) {
        log.warning(std::string("Could not prepare the model caches: ") + error.what());
    }

    return run_window(argc, argv, arguments, settings_notice, log);
}
