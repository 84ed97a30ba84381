// The life of the work in the window: unsaved changes, the autosave 2.5 s after the last change,
// saving, starting, opening and deleting projects, the recovery offer at the first show, and
// the presets card. The crash tests kill real child processes with SIGKILL: this test program
// started again as a window that edits a project and autosaves, and as a loop of autosaves of a
// long transcript; and the real program while it offers the recovery.

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QtTest>

#include "core/base/atomic_file.h"
#include "core/base/json_io.h"
#include "core/base/platform.h"
#include "core/base/settings.h"
#include "core/content/autosave_slots.h"
#include "core/content/presets.h"
#include "core/content/projects.h"
#include "modal_boxes.h"
#include "named_widget.h"
#include "test_support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/pages/import_page.h"
#include "ui/pages/projects_page.h"
#include "ui/pages/prompt_page.h"
#include "ui/pages/settings_page.h"
#include "ui/pages/transcript_page.h"
#include "ui/panels/presets_card.h"
#include "window_frame.h"

namespace fs = std::filesystem;
namespace content = clipwise::content;
namespace ts = clipwise::test_support;
using clipwise::Transcript;
using clipwise::ui::MainWindow;

namespace {

// The edit the child window types into the transcript.
constexpr const char* kEdit = " (edited before the crash)";
constexpr const char* kChildMode = "CLIPWISE_PROJECTS_TEST_CHILD";

std::unique_ptr<MainWindow> make_window() {
    return std::make_unique<MainWindow>([](const std::string&) { return "ready"; });
}

Transcript sample(int segments = 3, const std::string& title = "Garden talk") {
    Transcript transcript;
    transcript.meta.title = title;
    transcript.meta.source = "/media/garden talk.mp4";
    transcript.meta.source_type = "file";
    for (int index = 0; index < segments; ++index) {
        transcript.segments.push_back({index * 2.0, index * 2.0 + 1.5,
                                       "Line number " + std::to_string(index) + " about roses.",
                                       std::nullopt});
    }
    return transcript;
}

// Makes the transcript the window's own, as a finished transcription leaves it.
void show_transcript(MainWindow& window, const Transcript& transcript) {
    window.session().set_transcript(transcript);
    window.transcript_page()->_set_transcript_text(
        QString::fromStdString(transcript.timestamped_text()));
}

// A project file as the program writes it, with a chosen time of the last save.
fs::path write_project(const std::string& name, const std::string& updated,
                       const std::string& prompt = {}) {
    content::Project project;
    project.name = name;
    project.set_transcript(sample(2, name));
    project.generated_prompt = prompt;
    project.updated = updated;
    const fs::path path = content::project_path(project);
    clipwise::write_file_atomic(path, project.to_text());
    return path;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

fs::path slot_path() {
    return content::projects_dir() / content::AUTOSAVE_NAME;
}

// Types at the end of the editor's first line, as a user does.
void type_on_first_line(QPlainTextEdit* editor, const QString& text) {
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClicks(editor, text);
}

// Runs the event loop until `done` or the generous limit that only catches hangs.
bool wait_until(const std::function<bool()>& done, int limit_ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit_ms) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

// Child: the window opens the newest saved project, the user types an edit, and the autosave
// runs; then the process waits to be killed.
int child_edit_and_wait() {
    auto window = make_window();
    window->show();
    if (!ts::go_to_page(*window, MainWindow::PageProjects)) {
        return 1;
    }
    ts::named<QListWidget>(*window->projects_page(), "list_projects")->setCurrentRow(0);
    window->projects_page()->_open_selected_project();
    type_on_first_line(ts::named<QPlainTextEdit>(*window, "txt_transcript"),
                       QString::fromLatin1(kEdit));
    if (!wait_until([] { return fs::exists(slot_path()); })) {
        return 2;
    }
    std::printf("AUTOSAVED\n");
    std::fflush(stdout);
    for (;;) {
        QTest::qWait(1000);
    }
}

// Child: autosaves a long project over and over, each time under another name.
int child_autosave_loop() {
    content::Project project;
    project.set_transcript(sample(10000, "Long interview"));
    for (int round = 0;; ++round) {
        project.name = "Round " + std::to_string(round);
        content::autosave(project);
        std::printf("WROTE %d\n", round);
        std::fflush(stdout);
    }
}

// Starts this test program as a child in `mode`, with the same user-data folder.
std::unique_ptr<QProcess> start_child(const char* mode) {
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kChildMode), QLatin1String(mode));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child->setProcessEnvironment(environment);
    child->start(QCoreApplication::applicationFilePath(), {});
    return child;
}

bool wait_for_output(QProcess& child, const QByteArray& line, QByteArray* seen = nullptr,
                     int limit_ms = 120000) {
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    while (!output.contains(line) && timer.elapsed() < limit_ms &&
           child.state() != QProcess::NotRunning) {
        child.waitForReadyRead(200);
        output += child.readAllStandardOutput() + child.readAllStandardError();
    }
    if (seen != nullptr) {
        *seen = output;
    }
    return output.contains(line);
}

void kill_hard(QProcess& child) {
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    child.waitForFinished(30000);
}

// Answers the next modal question with `button`, recording its title and text.
struct Answer {
    QString title;
    QString text;
    bool asked = false;
};
void answer_next_box(QObject* context, QMessageBox::StandardButton button, Answer& answer) {
    clipwise::test_support::when_a_modal_box_opens(context, [&answer, button](QMessageBox* box) {
        answer.title = box->windowTitle();
        answer.text = box->text();
        answer.asked = true;
        box->button(button)->click();
    });
}

// The boxes a window opens when it is first shown, each answered with its escape or default
// button.
struct Boxes {
    QStringList titles;
    QStringList texts;
};
Boxes show_recording_boxes(QObject* context, MainWindow& window) {
    clipwise::test_support::BoxRecorder recorder;
    recorder.watch(context);
    window.show();
    // The recovery question opens while the window shows; the licence question after it, from
    // the event queue. A marker queued now runs after both have been asked; the wait ends once
    // it has run and no box is open any more.
    bool queue_passed = false;
    QTimer::singleShot(0, context, [&queue_passed] { queue_passed = true; });
    const bool settled = QTest::qWaitFor(
        [&] { return queue_passed && QApplication::activeModalWidget() == nullptr; }, 60000);
    if (!settled) {
        // Shows in every caller's comparison of the titles.
        recorder.titles << QStringLiteral("(a box was still open after a minute)");
    }
    return {recorder.titles, recorder.texts};
}

QStringList item_texts(const QListWidget* list) {
    QStringList texts;
    for (int row = 0; row < list->count(); ++row) {
        texts << list->item(row)->text();
    }
    return texts;
}

}  // namespace

class ProjectsPageTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        user_data_ = std::make_unique<ts::ScopedUserData>();
        QVERIFY(clipwise::settings::save_settings(clipwise::json::Json::object()));
    }
    void cleanup() { user_data_.reset(); }

    // Three changes within two seconds lead to one autosave, 2.5 s after the last: each change
    // pushes the pending autosave back. An autosave is not a save: the work stays unsaved.
    void changesAreAutosavedAfterTheLastOne() {
        auto window = make_window();
        window->show();
        show_transcript(*window, sample());
        for (int change = 0; change < 3; ++change) {
            type_on_first_line(ts::named<QPlainTextEdit>(*window, "txt_transcript"),
                               QStringLiteral("!"));
            QVERIFY(window->session().autosave_timer().isActive());
            QVERIFY(window->session().autosave_timer().remainingTime() > 2000);
            QVERIFY(!fs::exists(slot_path()));
            // Let the delay run down a little; the next change must start it over.
            QVERIFY(wait_until(
                [&] { return window->session().autosave_timer().remainingTime() < 1900; }));
        }
        QCOMPARE(ts::named<QLabel>(*window->projects_page(), "lbl_project_status")->text(),
                 u"Unsaved changes"_qs);
        QVERIFY(wait_until([] { return fs::exists(slot_path()); }));
        QVERIFY(!window->session().autosave_timer().isActive());
        QVERIFY(window->session().is_dirty());
        QVERIFY(ts::named<QLabel>(*window->projects_page(), "lbl_project_status")
                    ->text()
                    .startsWith(u"Autosaved · "_qs));

        const std::optional<content::Project> slot = content::recover();
        QVERIFY(slot.has_value());
        QCOMPARE(slot->name, std::string("Garden talk"));
        QCOMPARE(slot->get_transcript().segments.front().text,
                 std::string("Line number 0 about roses.!!!"));
        QCOMPARE(slot->source, std::string("/media/garden talk.mp4"));
        // Nothing was saved as a project.
        QCOMPARE(content::list_projects().size(), std::size_t{0});
        window->close();
    }

    // A blank master prompt and no segments: nothing to autosave, nothing to save.
    void blankWorkIsNeverSaved() {
        auto window = make_window();
        window->show();
        window->session().set_transcript(Transcript{});
        window->session().set_master_prompt(u"  \n\t "_qs);
        QVERIFY(!window->projects_page()->_has_saveable_content());
        window->session().mark_dirty();
        window->projects_page()->_autosave_now();
        QVERIFY(!fs::exists(slot_path()));
        QCOMPARE(ts::named<QLabel>(*window->projects_page(), "lbl_project_status")->text(),
                 u"No project open"_qs);

        QVERIFY(ts::go_to_page(*window, MainWindow::PageProjects));
        Answer answer;
        answer_next_box(this, QMessageBox::Ok, answer);
        window->projects_page()->_save_current_project();
        QVERIFY(answer.asked);
        QCOMPARE(answer.title, u"Save project"_qs);
        QCOMPARE(answer.text, u"Nothing to save yet — transcribe or edit first."_qs);
        QCOMPARE(ts::status_line(*window)->text(), answer.text);
        QVERIFY(content::list_projects().empty());

        // A master prompt alone is work worth keeping.
        window->session().set_master_prompt(u"Write chapters."_qs);
        QVERIFY(window->projects_page()->_has_saveable_content());
        window->close();
    }

    // Saving writes the project named after the chosen file, clears the recovery slot and
    // lists the project; a stopped transcription's segments are saveable although nothing was
    // marked unsaved.
    void saveWritesTheProjectAndClearsTheSlot() {
        ts::TempDir media;
        const fs::path recording = media.path() / "Weekly show 12.mp4";
        std::ofstream(recording) << "not decoded here";
        auto window = make_window();
        window->show();
        QVERIFY(window->open_recording(recording));
        show_transcript(*window, sample(2, ""));
        QVERIFY(!window->session().is_dirty());
        QVERIFY(window->projects_page()->_has_saveable_content());
        window->projects_page()->_autosave_now();
        QVERIFY(fs::exists(slot_path()));

        QVERIFY(ts::go_to_page(*window, MainWindow::PageProjects));
        QTest::mouseClick(window->projects_page()->btn_save_project(), Qt::LeftButton);
        QVERIFY(!window->session().is_dirty());
        QVERIFY(!fs::exists(slot_path()));
        const auto listed = content::list_projects();
        QCOMPARE(listed.size(), std::size_t{1});
        QCOMPARE(listed.front().name, std::string("Weekly show 12"));
        QCOMPARE(ts::status_line(*window)->text(), u"Project saved: Weekly show 12 · "_qs +
                                                       QString::fromStdString(listed.front().path));
        QCOMPARE(ts::named<QLabel>(*window->projects_page(), "lbl_project_status")->text(),
                 u"Weekly show 12"_qs);
        QCOMPARE(ts::named<QListWidget>(*window->projects_page(), "list_projects")->count(), 1);
        QVERIFY(window->projects_page()->lbl_projects_empty()->isHidden());
        QVERIFY(ts::named<QListWidget>(*window->projects_page(), "list_projects")
                    ->item(0)
                    ->text()
                    .startsWith(u"Weekly show 12   ·   "_qs));

        const content::Project saved = content::load_project(listed.front().path);
        QCOMPARE(saved.source, platform_path(recording));
        QCOMPARE(saved.get_transcript().segments.size(), std::size_t{2});
        QCOMPARE(saved.prompt_settings, content::ContentSettings{}.to_dict());
        window->close();
    }

    // Opening lands on the prompt page when the project has a prompt, else on the transcript
    // page; the work is clean, its source named, its settings applied unless they no longer fit.
    void openLoadsTheProject_data() {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("unknown_setting");
        QTest::addColumn<int>("page");
        QTest::newRow("with prompt") << u"Chapters please."_qs << false << 1;
        QTest::newRow("without prompt") << QString() << false << 2;
        QTest::newRow("settings of another version") << QString() << true << 2;
    }
    void openLoadsTheProject() {
        QFETCH(QString, prompt);
        QFETCH(bool, unknown_setting);
        QFETCH(int, page);
        content::Project project;
        project.name = "Roses";
        project.source = "https://www.youtube.com/watch?v=abc";
        project.source_type = "youtube";
        project.set_transcript(sample(4, "Rose pruning"));
        project.generated_prompt = prompt.toStdString();
        content::ContentSettings settings;
        settings.num_titles = 7;
        project.prompt_settings = settings.to_dict();
        if (unknown_setting) {
            project.prompt_settings["tone"] = "calm";
        }
        content::save_project(project);

        auto window = make_window();
        window->show();
        QVERIFY(ts::go_to_page(*window, MainWindow::PageProjects));
        ts::named<QListWidget>(*window->projects_page(), "list_projects")->setCurrentRow(0);
        window->projects_page()->_open_selected_project();
        QCOMPARE(ts::page_stack(*window)->currentIndex(), page);
        QCOMPARE(ts::status_line(*window)->text(), u"Project opened: Roses"_qs);
        QVERIFY(!window->session().is_dirty());
        QCOMPARE(window->session().transcript()->segments.size(), std::size_t{4});
        QVERIFY(ts::named<QPlainTextEdit>(*window, "txt_transcript")
                    ->toPlainText()
                    .contains(u"Line number 3 about roses."_qs));
        QCOMPARE(window->session().media_input().source_type, u"youtube"_qs);
        QCOMPARE(window->session().media_input().title, u"Rose pruning"_qs);
        QVERIFY(!window->session().media_input().path);
        QCOMPARE(ts::named<QLabel>(*window, "lbl_file")->text(), u"YouTube: Rose pruning"_qs);
        QCOMPARE(window->session().master_prompt(), prompt);
        QCOMPARE(window->session().content_settings().num_titles, unknown_setting ? 3 : 7);
        QCOMPARE(ts::named<QLabel>(*window->projects_page(), "lbl_project_status")->text(),
                 u"Roses"_qs);
        window->close();
    }

    // 500 saved projects and a few broken files: the list shows the readable ones newest
    // first, never rewrites a broken file, and opens the newest.
    void fiveHundredProjectsListNewestFirst() {
        for (int index = 0; index < 500; ++index) {
            // Times out of order, so that the list must sort them.
            const int minute = (index * 7919) % 500;
            char updated[40];
            std::snprintf(updated, sizeof updated, "2026-%02d-%02dT%02d:%02d:00+00:00",
                          1 + minute / 100, 1 + (minute / 4) % 25, minute % 24, minute % 60);
            write_project("Episode " + std::to_string(index), updated);
        }
        const std::map<std::string, std::string> broken{
            {"aaaa_not json.cvcwproj.json", "{\"name\": \"half"},
            {"bbbb_array.cvcwproj.json", "[1, 2, 3]"},
            {"cccc_empty.cvcwproj.json", ""},
            {"dddd_binary.cvcwproj.json", std::string("\x89PNG\r\n\x1a\n\0\0", 10)}};
        for (const auto& [name, bytes] : broken) {
            std::ofstream(content::projects_dir() / name, std::ios::binary) << bytes;
        }
        const auto before =
            fs::last_write_time(content::projects_dir() / "bbbb_array.cvcwproj.json");

        auto window = make_window();
        window->show();
        QVERIFY(ts::go_to_page(*window, MainWindow::PageProjects));
        QListWidget* list = ts::named<QListWidget>(*window->projects_page(), "list_projects");
        QCOMPARE(list->count(), 500);
        const QStringList texts = item_texts(list);
        QStringList times;
        for (const QString& text : texts) {
            times << text.section(u"   ·   "_qs, 1);
        }
        QStringList sorted = times;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        QCOMPARE(times, sorted);

        list->setCurrentRow(0);
        window->projects_page()->_open_selected_project();
        const auto summaries = content::list_projects();
        QCOMPARE(QString::fromStdString(window->session().project()->name),
                 QString::fromStdString(summaries.front().name));
        QCOMPARE(QString::fromStdString(window->session().project()->updated)
                     .left(16)
                     .replace(u'T', u' '),
                 times.front());
        for (const auto& [name, bytes] : broken) {
            QCOMPARE(read_bytes(content::projects_dir() / name), bytes);
        }
        QCOMPARE(fs::last_write_time(content::projects_dir() / "bbbb_array.cvcwproj.json"), before);
        window->close();
    }

    // A delete asks first (No is the default); it removes only the listed file, whatever the
    // project's id and name hold, refuses a path outside the projects folder, and keeps the
    // open project open so that a save writes it again.
    void deleteStaysInsideTheProjectsFolder() {
        const fs::path outside = user_data_->path() / "victim.cvcwproj.json";
        std::ofstream(outside) << "{\"id\": \"victim\"}";
        const fs::path sibling = user_data_->path() / "settings.json";
        const std::string sibling_bytes = read_bytes(sibling);
        // A project whose id and name try to lead out of the folder.
        content::Project hostile;
        hostile.id = "../../victim";
        hostile.name = "../../../settings";
        hostile.set_transcript(sample());
        const fs::path hostile_file = content::save_project(hostile);
        QCOMPARE(hostile_file.parent_path(), content::projects_dir());

        auto window = make_window();
        window->show();
        QVERIFY(ts::go_to_page(*window, MainWindow::PageProjects));
        clipwise::ui::ProjectsPage* page = window->projects_page();
        page->_delete_selected_project();
        QCOMPARE(ts::status_line(*window)->text(), u"Select a project in the list first."_qs);

        ts::named<QListWidget>(*page, "list_projects")->setCurrentRow(0);
        page->_open_selected_project();
        Answer declined;
        answer_next_box(this, QMessageBox::No, declined);
        page->_delete_selected_project();
        QCOMPARE(declined.title, u"Delete"_qs);
        QCOMPARE(declined.text, u"Delete this project permanently?"_qs);
        QVERIFY(fs::exists(hostile_file));

        Answer accepted;
        answer_next_box(this, QMessageBox::Yes, accepted);
        page->_delete_selected_project();
        QVERIFY(accepted.asked);
        QVERIFY(!fs::exists(hostile_file));
        QVERIFY(fs::exists(outside));
        QCOMPARE(read_bytes(sibling), sibling_bytes);
        QCOMPARE(ts::status_line(*window)->text(), u"Project deleted."_qs);
        QCOMPARE(ts::named<QListWidget>(*page, "list_projects")->count(), 0);
        QVERIFY(!page->lbl_projects_empty()->isHidden());

        // The open project is still open; saving it writes its file again.
        QCOMPARE(window->session().project()->id, std::string("../../victim"));
        window->projects_page()->_save_current_project();
        QVERIFY(fs::exists(hostile_file));

        // An item that names a file outside the folder is refused with the store's text.
        ts::named<QListWidget>(*page, "list_projects")->setCurrentRow(0);
        ts::named<QListWidget>(*page, "list_projects")
            ->item(0)
            ->setData(Qt::UserRole, clipwise::platform::to_qstring(outside));
        clipwise::test_support::BoxRecorder recorder;
        recorder.button_text = u"&Yes"_qs;
        recorder.watch(this);
        page->_delete_selected_project();
        // The question, then the store's refusal.
        QCOMPARE(recorder.titles, (QStringList{u"Delete"_qs, u"Corvane Clipwise"_qs}));
        QVERIFY(fs::exists(outside));
        window->close();
    }

    // "New project" offers to save unsaved work, then starts empty and clears the slot.
    void newProjectOffersToSaveThenStartsEmpty() {
        auto window = make_window();
        window->show();
        show_transcript(*window, sample());
        type_on_first_line(ts::named<QPlainTextEdit>(*window, "txt_transcript"), u"?"_qs);
        window->projects_page()->_autosave_now();
        QVERIFY(fs::exists(slot_path()));

        // The status of a generation of the old work goes with it.
        ts::named<QLabel>(*window->prompt_page(), "lbl_generation_status")
            ->setText(u"Generated 10 fields."_qs);

        Answer answer;
        answer_next_box(this, QMessageBox::Yes, answer);
        window->projects_page()->_new_project();
        QVERIFY(ts::named<QLabel>(*window->prompt_page(), "lbl_generation_status")->text() !=
                u"Generated 10 fields."_qs);
        QCOMPARE(answer.title, u"Save project"_qs);
        QCOMPARE(answer.text, u"Unsaved changes"_qs);
        QCOMPARE(content::list_projects().size(), std::size_t{1});
        QVERIFY(!window->session().project());
        QVERIFY(!window->session().transcript());
        QVERIFY(ts::named<QPlainTextEdit>(*window, "txt_transcript")->toPlainText().isEmpty());
        QVERIFY(window->session().master_prompt().isEmpty());
        QCOMPARE(ts::named<QLabel>(*window, "lbl_file")->text(), u"No file selected"_qs);
        QVERIFY(!window->session().is_dirty());
        QVERIFY(!window->session().autosave_timer().isActive());
        QVERIFY(!fs::exists(slot_path()));
        QCOMPARE(ts::page_stack(*window)->currentIndex(), 0);
        QCOMPARE(ts::named<QLabel>(*window->projects_page(), "lbl_project_status")->text(),
                 u"No project open"_qs);
        window->close();
    }

    // The crash: a child window opens a project, the user's edit is autosaved, the process is
    // killed. The next start offers the work back and restores the edit as unsaved work; a
    // start after a declined offer finds nothing to offer.
    void killedWindowOffersItsEditBack() {
        write_project("Before the crash", "2026-05-01T10:00:00+00:00");
        auto child = start_child("edit");
        QByteArray output;
        QVERIFY2(wait_for_output(*child, "AUTOSAVED", &output), output.constData());
        kill_hard(*child);
        QCOMPARE(child->exitStatus(), QProcess::CrashExit);

        {
            Answer answer;
            answer_next_box(this, QMessageBox::Yes, answer);
            auto window = make_window();
            window->show();
            QVERIFY(answer.asked);
            QCOMPARE(answer.title, u"Restore unsaved work?"_qs);
            QCOMPARE(answer.text,
                     u"Clipwise found autosaved work from your last session. Restore it?"_qs);
            QVERIFY(ts::named<QPlainTextEdit>(*window, "txt_transcript")
                        ->toPlainText()
                        .contains(QLatin1String(kEdit)));
            QCOMPARE(window->session().transcript()->segments.front().text,
                     "Line number 0 about roses." + std::string(kEdit));
            QCOMPARE(window->session().project()->name, std::string("Before the crash"));
            QVERIFY(window->session().is_dirty());
            QCOMPARE(ts::named<QLabel>(*window->projects_page(), "lbl_project_status")->text(),
                     u"Unsaved changes"_qs);
            QCOMPARE(ts::page_stack(*window)->currentIndex(), 2);
            // Restored work stays recoverable until it is saved.
            QVERIFY(fs::exists(slot_path()));
            window->close();
        }
        {
            Answer declined;
            answer_next_box(this, QMessageBox::No, declined);
            auto window = make_window();
            window->show();
            QVERIFY(declined.asked);
            QVERIFY(!fs::exists(slot_path()));
            QVERIFY(!window->session().transcript());
            window->close();
        }
        auto window = make_window();
        QVERIFY(show_recording_boxes(this, *window).titles.isEmpty());
        window->close();
    }

    // A kill in the middle of an autosave of a long transcript never leaves a slot that
    // cannot be read: the slot holds one complete autosave, the last or the one before.
    void killDuringAutosaveLeavesAReadableSlot() {
        for (int round = 0; round < 6; ++round) {
            auto child = start_child("autosave-loop");
            QVERIFY(wait_for_output(*child, "WROTE 0"));
            // Kill at different points of a write (one takes tens of milliseconds).
            QTest::qWait(15 + round * 23);
            kill_hard(*child);
            QCOMPARE(child->exitStatus(), QProcess::CrashExit);
            const std::optional<content::Project> slot = content::recover();
            QVERIFY2(slot.has_value(), qPrintable(QString::number(round)));
            QVERIFY(slot->name.rfind("Round ", 0) == 0);
            QCOMPARE(slot->get_transcript().segments.size(), std::size_t{10000});
        }
    }

    // Two running instances: a second window neither offers nor deletes the autosave of a
    // window that still runs in another process, and keeps its own work in a slot of its own.
    // Once the first window's process is gone, its work is offered at the next start.
    void aSecondWindowLeavesALiveWindowsAutosaveAlone() {
        write_project("Live work", "2026-05-01T10:00:00+00:00");
        auto child = start_child("edit");
        QByteArray output;
        QVERIFY2(wait_for_output(*child, "AUTOSAVED", &output), output.constData());
        const std::string live_slot = read_bytes(slot_path());

        {
            auto window = make_window();
            QCOMPARE(show_recording_boxes(this, *window).titles, QStringList{});

            show_transcript(*window, sample(2, "Second window"));
            type_on_first_line(ts::named<QPlainTextEdit>(*window, "txt_transcript"), u"!"_qs);
            window->projects_page()->_autosave_now();
            const fs::path own_slot = content::autosave_slot_path(2);
            QCOMPARE(content::load_project(own_slot).name, std::string("Second window"));
            QCOMPARE(read_bytes(slot_path()), live_slot);

            // Its new project clears its own slot only.
            Answer declined;
            answer_next_box(this, QMessageBox::No, declined);
            window->projects_page()->_new_project();
            QVERIFY(declined.asked);
            QVERIFY(!fs::exists(own_slot));
            QCOMPARE(read_bytes(slot_path()), live_slot);
            window->close();
        }

        kill_hard(*child);
        Answer answer;
        answer_next_box(this, QMessageBox::Yes, answer);
        auto window = make_window();
        window->show();
        QVERIFY(answer.asked);
        QVERIFY(ts::named<QPlainTextEdit>(*window, "txt_transcript")
                    ->toPlainText()
                    .contains(QLatin1String(kEdit)));
        window->close();
    }

    // An autosave that cannot be read restores nothing: it is not offered; the user is told,
    // and the file is kept, bytes unchanged, under a name that is not offered again (an earlier
    // kept copy is never written over). The next start finds nothing to say.
    void unreadableAutosaveIsKeptAsideAndNotOffered_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("earlier_copy");
        QTest::newRow("cut off") << QByteArray("{\"id\": \"a1\", \"name\": \"Half wri") << false;
        QTest::newRow("not a project") << QByteArray("[1, 2, 3]") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("binary, with an earlier copy") << QByteArray("\x00\xff\xfe{\x01", 5) << true;
    }

    void unreadableAutosaveIsKeptAsideAndNotOffered() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, earlier_copy);
        const std::string written = bytes.toStdString();
        clipwise::write_file_atomic(slot_path(), written);
        fs::path kept = slot_path();
        kept += ".broken";
        if (earlier_copy) {
            clipwise::write_file_atomic(kept, "an earlier unreadable autosave");
            kept += "-2";
        }

        {
            auto window = make_window();
            const Boxes boxes = show_recording_boxes(this, *window);
            QCOMPARE(boxes.titles, QStringList{u"Autosaved work could not be read"_qs});
            QVERIFY(boxes.texts.first().contains(clipwise::platform::to_qstring(kept)));
            QVERIFY(!fs::exists(slot_path()));
            QCOMPARE(read_bytes(kept), written);
            QVERIFY(!window->session().transcript());
            window->close();
        }
        if (earlier_copy) {
            fs::path first = slot_path();
            first += ".broken";
            QCOMPARE(read_bytes(first), std::string("an earlier unreadable autosave"));
        }

        auto window = make_window();
        QCOMPARE(show_recording_boxes(this, *window).titles, QStringList{});
        window->close();
    }

    // The real program killed while it offers the recovery: the offer itself never touches
    // the slot, so the work is still there at the next start.
    void realProgramKilledDuringTheOfferKeepsTheSlot() {
        content::Project project;
        project.name = "Offered";
        project.set_transcript(sample());
        content::autosave(project);
        const std::string slot_bytes = read_bytes(slot_path());

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(CLIPWISE_TEST_PROGRAM), {});
        QByteArray output;
        QVERIFY2(wait_for_output(program, "Offering to restore autosaved work.", &output),
                 output.constData());
        kill_hard(program);
        QCOMPARE(read_bytes(slot_path()), slot_bytes);
        QCOMPARE(content::recover()->name, std::string("Offered"));
    }

    // Presets: an empty name saves as "preset", the same name overwrites, loading applies and
    // opens the prompt page, deleting needs no question, reset restores the defaults.
    void presetsSaveLoadDeleteAndReset() {
        auto window = make_window();
        window->show();
        clipwise::ui::PresetsCard* card = window->settings_page()->presets();
        QLineEdit* name = ts::named<QLineEdit>(*card->frame(), "in_preset");
        QComboBox* listed = ts::named<QComboBox>(*card->frame(), "cb_presets");
        content::ContentSettings settings;
        settings.num_titles = 5;
        window->session().set_content_settings(settings);
        QTest::keyClicks(name, u"   "_qs);
        QTest::mouseClick(card->btn_save_preset(), Qt::LeftButton);
        QCOMPARE(ts::status_line(*window)->text(), u"Saved to presets/preset.json"_qs);
        name->clear();
        QTest::keyClicks(name, u" Shorts: daily/fast "_qs);
        card->_save_preset();
        settings.num_titles = 9;
        window->session().set_content_settings(settings);
        card->_save_preset();  // the same name again
        QCOMPARE(listed->count(), 2);
        QCOMPARE(content::load_preset("Shorts: daily/fast").num_titles, 9);
        QCOMPARE(content::load_preset("preset").num_titles, 5);

        card->_reset_default();
        QCOMPARE(window->session().content_settings().num_titles, 3);
        listed->setCurrentText(u"preset"_qs);
        card->_load_preset();
        QCOMPARE(window->session().content_settings().num_titles, 5);
        QCOMPARE(ts::page_stack(*window)->currentIndex(), 1);
        QCOMPARE(ts::status_line(*window)->text(), u"Ready."_qs);

        card->_delete_preset();
        QCOMPARE(listed->count(), 1);
        QVERIFY(!fs::exists(content::presets_dir() / "preset.json"));

        // A preset file that cannot be parsed is reported and changes nothing.
        std::ofstream(content::presets_dir() / "broken.json") << "{";
        card->_reload_presets();
        listed->setCurrentText(u"broken"_qs);
        Answer warned;
        answer_next_box(this, QMessageBox::Ok, warned);
        card->_load_preset();
        QVERIFY(warned.asked);
        QCOMPARE(window->session().content_settings().num_titles, 5);
        window->close();
    }

private:
    static std::string platform_path(const fs::path& path) {
        return clipwise::platform::to_qstring(fs::absolute(path)).toStdString();
    }

    std::unique_ptr<ts::ScopedUserData> user_data_;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QByteArray mode = qgetenv(kChildMode);
    if (mode == "edit") {
        return child_edit_and_wait();
    }
    if (mode == "autosave-loop") {
        return child_autosave_loop();
    }
    ProjectsPageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "projects_page_test.moc"
