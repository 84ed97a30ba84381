// Start-up to a shown main window, measured from outside the process: the parent notes the
// monotonic clock, starts this program again in its child role, and the child reports the
// clock when its window is first exposed on the screen. The child goes through the entry
// point's window steps (logging, settings locations, model caches, application, icon, window,
// start-up checks, show). Dynamic loading and Qt's platform start count, as they do for a user.
//
// Scenarios: an empty user-data folder (a fresh installation), the same folder on a second
// start, and a user-data folder holding 200 saved projects of half-hour talks. The target is a
// shown window in under 1000 ms in each.
//
// Runs on the platform named by QT_QPA_PLATFORM, else on the display in DISPLAY, else offscreen.
//   bench_startup [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QTimer>
#include <QWindow>

#include "core/base/logging.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/process_runner.h"
#include "core/base/settings.h"
#include "core/base/transcript.h"
#include "core/content/projects.h"
#include "core/speech/cache_environment.h"
#include "ui/main_window.h"

namespace {

using namespace clipwise;
using Clock = std::chrono::steady_clock;

constexpr const char* kChildSwitch = "--child-started-at=";

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The child: the entry point's window steps, then one line "shown_ms <value>" on stdout.
int run_child(int argc, char** argv, long long started_ns) {
    logging::configure_logging(/*include_console=*/false);
    settings::fix_startup_locations();
    speech::configure_cache_environment(paths::sub_user_dir("models"));

    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvane Clipwise");
    const QString icon = platform::to_qstring(paths::assets_dir() / "clipwise.png");
    if (QFile::exists(icon)) {
        QApplication::setWindowIcon(QIcon(icon));
    }
    ui::MainWindow window;
    if (!window.run_startup_checks()) {
        return 1;
    }
    window.show();

    // Poll until the platform reports the window exposed (a mapped, drawable surface).
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (window.windowHandle() != nullptr && window.windowHandle()->isExposed()) {
            const double shown_ms = static_cast<double>(now_ns() - started_ns) / 1e6;
            std::printf("shown_ms %.1f\n", shown_ms);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
    });
    poll.start(0);
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(2); });
    return QApplication::exec();
}

std::optional<double> measure_once(const std::filesystem::path& user_data,
                                   const std::string& platform_name) {
    process::ProcessOptions options;
    options.program = platform::executable_path();
    options.environment["CLIPWISE_USER_DATA_DIR"] = user_data.string();
    options.environment["QT_QPA_PLATFORM"] = platform_name;
    options.timeout = std::chrono::seconds(60);
    options.arguments = {std::string(kChildSwitch) + std::to_string(now_ns())};
    const auto result = process::run_process(options);
    const auto at = result.stdout_text.find("shown_ms ");
    if (!result.succeeded() || at == std::string::npos) {
        std::fprintf(stderr, "child failed (exit %d): %s\n", result.exit_code,
                     result.stderr_text.c_str());
        return std::nullopt;
    }
    return std::stod(result.stdout_text.substr(at + 9));
}

// Projects as the program saves them, each with a 30-minute transcript of 450 segments.
void write_projects(const std::filesystem::path& user_data, int count) {
    const auto folder = user_data / "projects";
    std::filesystem::create_directories(folder);
    Transcript transcript;
    transcript.meta.source = "/home/creator/recordings/episode.mp4";
    transcript.meta.language = "en";
    transcript.meta.duration = 1800.0;
    transcript.meta.quality = "Balanced";
    for (int index = 0; index < 450; ++index) {
        const double start = index * 4.0;
        transcript.segments.push_back(
            {start, start + 3.8,
             "Segment " + std::to_string(index) +
                 " of the talk, where the speaker explains one more step of the workflow.",
             std::nullopt});
    }
    for (int index = 0; index < count; ++index) {
        content::Project project;
        project.name = "Episode " + std::to_string(index + 1);
        transcript.meta.title = project.name;
        project.set_transcript(transcript);
        content::save_project(project, folder);
    }
}

void report(const char* scenario, std::vector<double> times) {
    if (times.empty()) {
        std::printf("%-34s no successful run\n", scenario);
        return;
    }
    std::sort(times.begin(), times.end());
    std::printf("%-34s runs %zu  min %7.1f ms  median %7.1f ms  max %7.1f ms\n", scenario,
                times.size(), times.front(), times[times.size() / 2], times.back());
}

std::vector<double> measure(const std::filesystem::path& user_data, const std::string& platform,
                            int runs) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        if (auto shown = measure_once(user_data, platform)) {
            times.push_back(*shown);
        }
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument.rfind(kChildSwitch, 0) == 0) {
            return run_child(argc, argv, std::stoll(argument.substr(std::strlen(kChildSwitch))));
        }
    }

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::string platform_name = "offscreen";
    if (const char* named = std::getenv("QT_QPA_PLATFORM"); named != nullptr && *named != '\0') {
        platform_name = named;
    } else if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display) {
        platform_name = "xcb";
    }
    std::printf("start-up to a shown main window, platform %s, %d runs each\n",
                platform_name.c_str(), runs);

    const auto root = std::filesystem::temp_directory_path() /
                      ("clipwise-bench-startup-" + std::to_string(platform::current_process_id()));
    std::filesystem::remove_all(root);

    // An empty user-data folder: the first start of a fresh installation.
    const auto empty = root / "empty";
    std::filesystem::create_directories(empty);
    report("empty user-data folder, first run", measure(empty, platform_name, 1));
    const auto fresh = root / "fresh";
    std::vector<double> fresh_times;
    for (int run = 0; run < runs; ++run) {
        std::filesystem::remove_all(fresh);
        std::filesystem::create_directories(fresh);
        if (auto shown = measure_once(fresh, platform_name)) {
            fresh_times.push_back(*shown);
        }
    }
    report("empty user-data folder", fresh_times);
    // The same folder again: settings and logs now exist.
    report("second start, same folder", measure(fresh, platform_name, runs));

    const auto with_projects = root / "projects";
    write_projects(with_projects, 200);
    std::uintmax_t project_bytes = 0;
    int project_files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(with_projects / "projects")) {
        project_bytes += entry.file_size();
        ++project_files;
    }
    std::printf("(%d project files, %.1f MB)\n", project_files,
                static_cast<double>(project_bytes) / 1e6);
    report("200 saved projects, first run", measure(with_projects, platform_name, 1));
    report("200 saved projects", measure(with_projects, platform_name, runs));
    std::printf("target: a shown window in under 1000 ms in every scenario\n");

    std::filesystem::remove_all(root);
    return 0;
}
