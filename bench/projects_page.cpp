// The window's side of keeping work: the projects page filled from 500 saved projects (ten of
// them broken files), the autosave of a 10,000-segment transcript with three revisions as the
// window captures it (the editor's text read back, the settings, the prompt), and the recovery
// of that slot into the window (read, loaded, shown in the editor). Target: under 100 ms each.
// Prints the best and the median of several runs, in milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "core/base/atomic_file.h"
#include "core/base/json_io.h"
#include "core/content/projects.h"
#include "test_support/temp_dir.h"
#include "test_support/transcript_shapes.h"
#include "ui/main_window.h"
#include "ui/pages/projects_page.h"
#include "ui/pages/transcript_page.h"

namespace {

using namespace clipwise;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 7;

struct Figure {
    double best_ms = 0;
    double median_ms = 0;
};

// `prepare` runs before each timed run, outside the time.
Figure measure(const std::function<void()>& work, const std::function<void()>& prepare = {}) {
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        if (prepare) {
            prepare();
        }
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

void print(const char* what, const Figure& figure) {
    std::printf("%-46s best %8.2f ms   median %8.2f ms%s\n", what, figure.best_ms, figure.median_ms,
                figure.median_ms < 100.0 ? "" : "   (over the target)");
}

Transcript talk(int segments) {
    test_support::TalkShape shape;
    shape.segment_seconds = 1.08;
    shape.minutes = segments * shape.segment_seconds / 60.0;
    shape.speakers = true;
    return test_support::talk_transcript(shape);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    test_support::ScopedUserData user_data;
    QApplication app(argc, argv);

    // 500 projects of 20-minute recordings, every fiftieth file cut in half.
    const Transcript short_talk = talk(1100);
    for (int index = 0; index < 500; ++index) {
        content::Project project;
        project.name = "Episode " + std::to_string(index);
        project.set_transcript(short_talk);
        const auto path = content::save_project(project);
        if (index % 50 == 7) {
            const std::string text = json::read_text_file(path).value();
            write_file_atomic(path, text.substr(0, text.size() / 2));
        }
    }

    ui::MainWindow window([](const std::string&) { return "ready"; });
    window.show();
    ui::ProjectsPage* page = window.projects_page();
    page->ask = [](const QString&, const QString&, bool) { return true; };

    std::printf("projects page and autosave in the window (target: under 100 ms each)\n");
    print("projects page fill, 500 projects (10 broken)",
          measure([&] { page->_refresh_recent_projects(); }));
    print("  of which reading the folder (list_projects)",
          measure([&] { content::list_projects(); }));
    const auto* listed = page->findChild<QListWidget*>(QStringLiteral("list_projects"));
    if (listed->count() != 490) {
        std::printf("warning: %d projects listed\n", listed->count());
    }

    // The working state of a long recording: three earlier revisions, the prompt settings.
    const Transcript long_talk = talk(10000);
    content::Project& project = window.session().project_or_new();
    project.name = "Long interview";
    for (int revision = 0; revision < 3; ++revision) {
        project.set_transcript(long_talk, /*keep_revision=*/true);
    }
    window.session().set_transcript(long_talk);
    window.transcript_page()->_set_transcript_text(
        QString::fromStdString(long_talk.timestamped_text()));
    window.session().set_master_prompt(QStringLiteral("A prompt of a few lines."));
    // Each autosave follows a keystroke, so the editor's text is read back every time.
    QTextCursor cursor(window.findChild<QPlainTextEdit*>(QStringLiteral("txt_transcript"))
                           ->document()
                           ->firstBlock());
    cursor.movePosition(QTextCursor::EndOfBlock);
    const auto type_a_letter = [&] { cursor.insertText(QStringLiteral("a")); };
    print("autosave, 10,000 segments + 3 revisions",
          measure([&] { window.projects_page()->_autosave_now(); }, type_a_letter));
    std::printf("  (slot: %.1f MB)\n", static_cast<double>(std::filesystem::file_size(
                                           content::projects_dir() / content::AUTOSAVE_NAME)) /
                                           1e6);
    window.session().set_dirty(false);

    print("recovery into the window (read, load, editor)",
          measure([&] { page->_maybe_offer_recovery(); }));
    print("  of which reading the slot (recover)", measure([&] { content::recover(); }));
    if (!window.session().transcript() || window.session().transcript()->segments.size() != 10000) {
        std::printf("warning: recovery gave another transcript\n");
    }
    window.session().set_dirty(false);
    window.close();
    return 0;
}
