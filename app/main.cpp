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
#include "core/base/interrupts.h"
#include "core/base/logging.h"
#include "core/base/path_text.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/running_instance.h"
#include "core/base/settings.h"
#include "core/base/startup.h"
#include "core/base/temp_runs.h"
#include "core/diagnostics/data_controls.h"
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

    // Ctrl+C or a session that ends closes the window as its close button does: the unsaved
    // work is autosaved and the running tasks stop.
    const ui::CloseOnInterrupt close_on_interrupt(window);
    return ui::show_and_run(app, window, settings_notice);
}

// Announces this instance; the first one on the user-data folder clears the temp folder of
// what an instance that was killed left there.
instances::Presence announce_instance(const logging::Logger& log) {
    try {
        return instances::Presence::announce(paths::user_data_dir(), [&log] {
            if (const int removed = diagnostics::clear_temp_files(); removed > 0) {
                log.info("Removed " + std::to_string(removed) +
                         " temporary files left by an earlier run.");
            }
        });
    } catch (const std::exception& error) {
        log.warning(std::string("Could not check for other running instances: ") + error.what());
        return {};
    }
}

void tidy_temporary_runs(bool include_own, const logging::Logger& log) {
    try {
        temp_runs::remove_abandoned(paths::user_data_dir() / "temp", include_own);
    } catch (const std::exception& error) {
        log.warning(std::string("Could not tidy the temporary folder: ") + error.what());
    }
}

int run(int argc, char** argv, const std::vector<std::string>& arguments,
        const logging::Logger& log) {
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

}  // namespace

int main(int argc, char** argv) {
    // Where the program may use at most two processors, the page faults of the speech engine's
    // buffers cost a sixth of a transcription's CPU time (10-minute talk, two cores: 17.0 ->
    // 14.1 CPU s, peak memory unchanged). With more, its heap spreads further apart (peak 478 ->
    // 586 MiB on 15 cores) for the same share of CPU time, so there the buffers stay mapped
    // afresh. Decided here because the heap's settings must come before the first thread.
    if (platform::usable_processor_count() <= 2) {
        platform::keep_large_buffers_mapped();
    }
    // A windowed build may start without a console, and any command may be started with a
    // closed stream; nothing below may rely on one, and no file opened below may take the place
    // of a missing stream.
    platform::ensure_standard_streams();
    platform::treat_file_size_limit_as_write_error();
    logging::configure_logging(/*include_console=*/!paths::is_packaged_build());
    const auto log = logging::get_logger("clipwise");

    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

    // The diarization child ends with its parent, which stops it through the process runner.
    if (startup::is_diarization_child(arguments)) {
        return speech::run_diarization_child(arguments);
    }

    // From here a Ctrl+C stops the running work (children ended, partial files removed) and
    // then ends the program by it.
    interrupts::install();
    const instances::Presence presence = announce_instance(log);
    // Temporary files of runs whose program ended without tidying up (a crash, a kill) while
    // other instances kept running.
    tidy_temporary_runs(/*include_own=*/false, log);
    const int code = run(argc, argv, arguments, log);
    // The audio of online imports stays for the window's session only.
    tidy_temporary_runs(/*include_own=*/true, log);
    if (interrupts::requested()) {
        log.info("Ended on request.");
        interrupts::end_as_requested();
    }
    return code;
}
