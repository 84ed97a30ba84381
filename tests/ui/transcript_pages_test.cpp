// The transcript and export pages on a transcript the test hands in: the editor as the working
// copy (search, unsaved-change marking, "Save changes" with its revision), the export preview
// and the export with its history, and playback of the recording from a line with the line
// being heard highlighted (Qt Multimedia on GStreamer, which plays without a sound device).

#include <filesystem>
#include <fstream>
#include <sstream>

#include <QCheckBox>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>
#include <cmath>

#include "core/base/settings.h"
#include "core/content/exporters.h"
#include "core/content/readable_subtitles.h"
#include "core/speech/voice_library.h"
#include "modal_boxes.h"
#include "modal_watch.h"
#include "named_widget.h"
#include "test_support/media_fixtures.h"
#include "test_support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/pages/export_page.h"
#include "ui/pages/projects_page.h"
#include "ui/pages/prompt_page.h"
#include "ui/pages/transcript_page.h"
#include "ui/pages/transcript_player.h"
#include "ui/panels/master_prompt_panel.h"
#include "ui/panels/voice_matches_bar.h"
#include "window_frame.h"

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
using clipwise::Segment;
using clipwise::Transcript;
using clipwise::ui::MainWindow;

namespace {

// The callback ignores its argument and answers "ready" every time, so no test depends on what a
// real one would return.
std::unique_ptr<MainWindow> make_window() {
    return std::make_unique<MainWindow>([](const std::string&) { return "ready"; });
}

// The tests rely on these values. The times have fractions that the editor's whole seconds cannot
// show: 3.5 to 5.9 appears as 00:00:03 - 00:00:05. Two of the three lines share a speaker, and the
// default title holds a colon and a slash, which matter for suggested file names.
Transcript sample(const std::string& title = "Morning show: part 1/2") {
    Transcript transcript;
    transcript.meta.title = title;
    transcript.meta.source_type = "file";
    transcript.segments = {
        {0.25, 1.75, "Good morning and welcome.", std::string("Speaker 1")},
        {1.75, 3.5, "Today we talk about Bees.", std::string("Speaker 2")},
        {3.5, 5.9, "Thank you for listening.", std::string("Speaker 1")},
    };
    return transcript;
}

// Makes `transcript` the window's transcript and fills the editor as a finished run does.
void show(MainWindow& window, const Transcript& transcript) {
    window.session().set_transcript(transcript);
    window.transcript_page()->_set_transcript_text(
        QString::fromStdString(transcript.timestamped_text()));
}

// The sample as a recording this run diarized from `source`, its two voices kept with the names
// the voice library gave (`matches`); no voice library file yet.
Transcript diarized_sample(const std::string& source,
                           std::vector<clipwise::speech::VoiceMatch> matches = {}) {
    fs::remove(clipwise::speech::voice_library_path());
    Transcript diarized = sample();
    diarized.meta.source = source;
    clipwise::speech::RecordingVoices voices;
    voices.model = "m1";
    voices.voices = {{0, {0.6F, 0.8F}, 3.0}, {1, {1.0F, 0.0F}, 2.0}};
    voices.matches = std::move(matches);
    clipwise::speech::keep_recording_voices(diarized.meta, voices);
    return diarized;
}

// The editor's text view, shown as a click on its switch does.
QPlainTextEdit* text_view(MainWindow& window) {
    ts::click(ts::named<QPushButton>(window, "btn_view_text"));
    return ts::named<QPlainTextEdit>(window, "txt_transcript");
}

// Presses the undo (or, with Shift, the redo) keys as a user does: the window shown and active on
// the transcript page, the keys going to whatever holds the keyboard focus there. True once the
// transcript's history moved.
bool press_history_keys(MainWindow& window, Qt::KeyboardModifiers modifiers) {
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window) ||
        !ts::go_to_page(window, MainWindow::PageTranscript)) {
        return false;
    }
    QSignalSpy moved(&window.session().document(),
                     &clipwise::content::TranscriptDocument::historyChanged);
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr ? focus : &window, Qt::Key_Z, modifiers);
    return !moved.isEmpty() || moved.wait(10000);
}

bool undo_by_keys(MainWindow& window) {
    return press_history_keys(window, Qt::ControlModifier);
}

bool redo_by_keys(MainWindow& window) {
    return press_history_keys(window, Qt::ControlModifier | Qt::ShiftModifier);
}

// Chooses speaker `identity` in the page's speaker list by keys.
void choose_speaker(MainWindow& window, const QString& identity) {
    auto* speakers = ts::named<QComboBox>(window, "cb_speakers");
    ts::choose(speakers, speakers->itemText(speakers->findData(identity)));
}

// Answers the next text or item question with `answer`, typed or chosen by keys.
void answer_next_question(QObject* context, const QString& answer) {
    when_modal<QInputDialog>(context, [answer](QInputDialog* dialog) {
        if (auto* items = dialog->findChild<QComboBox*>()) {
            ts::choose(items, answer);
            QTest::keyClick(items, Qt::Key_Return);
        } else {
            auto* field = dialog->findChild<QLineEdit*>();
            ts::type_over(field, answer);
            QTest::keyClick(field, Qt::Key_Return);
        }
    });
}

// Renames speaker `identity` as the user does: the speaker list, "Rename", the name typed.
void rename_by_hand(MainWindow& window, QObject* context, const QString& identity,
                    const QString& name) {
    choose_speaker(window, identity);
    answer_next_question(context, name);
    ts::click(window.transcript_page()->btn_rename_speaker());
}

// Puts the text view's cursor on line `line` (zero-based) by keys.
void cursor_to_line(QPlainTextEdit* editor, int line) {
    QTest::keyClick(editor, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < line; ++i) {
        QTest::keyClick(editor, Qt::Key_Down);
    }
}

// Binary mode keeps line endings as written, so a file can be compared byte for byte with an
// exporter's result. A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace

class TranscriptPagesTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the first `init()` and the first window, so the variable is in place when
    // settings are first saved. If the folder could not be created, the failed check keeps the
    // tests from running.
    void initTestCase() {
        QVERIFY(user_data_.isValid());
        qputenv("CLIPWISE_USER_DATA_DIR", user_data_.path().toUtf8());
    }

    // Runs before each test and stores an empty settings object, so nothing one test saves in the
    // settings carries over to the next.
    void init() { QVERIFY(clipwise::settings::save_settings(clipwise::json::Json::object())); }

    // Filling the editor never marks the work unsaved; typing does, once there is a transcript,
    // and starts the autosave timer. A search finds text in any letter case; clearing it keeps
    // the selection.
    void editorMarksUnsavedWorkAndSearches() {
        auto window = make_window();
        QPlainTextEdit* editor = text_view(*window);
        QTest::keyClicks(editor, QStringLiteral("typed before any transcript"));
        QVERIFY(!window->session().is_dirty());
        show(*window, sample());
        QVERIFY(!window->session().is_dirty());
        QVERIFY(!window->session().autosave_timer().isActive());

        auto* search = ts::named<QLineEdit>(*window, "in_search");
        ts::paste_over(search, QStringLiteral("bees"));
        QCOMPARE(editor->textCursor().selectedText(), QStringLiteral("Bees"));
        QTest::keyClick(search, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(search, Qt::Key_Backspace);
        QVERIFY(search->text().isEmpty());
        QCOMPARE(editor->textCursor().selectedText(), QStringLiteral("Bees"));
        ts::paste_over(search, QStringLiteral("no such words"));
        QCOMPARE(editor->textCursor().selectedText(), QStringLiteral("Bees"));

        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_End);
        QTest::keyClicks(editor, QStringLiteral("Wasps"));
        QVERIFY(window->session().is_dirty());
        QVERIFY(window->session().autosave_timer().isActive());
    }

    // "Save changes" archives the transcript as it was, keeps unchanged times exact, makes
    // typed times whole seconds, and says so; an emptied editor changes nothing but still
    // confirms; without a transcript it warns.
    void saveChangesKeepsARevision() {
        auto window = make_window();
        auto* page = window->transcript_page();
        QSignalSpy saved(page, &clipwise::ui::TranscriptPage::transcriptSaved);
        ts::BoxRecorder boxes;
        boxes.watch(this);
        ts::click(page->btn_save_transcript());
        QTRY_COMPARE_WITH_TIMEOUT(
            boxes.texts, QStringList{QStringLiteral("Please transcribe media first.")}, 30000);

        const Transcript before = sample();
        show(*window, before);
        QPlainTextEdit* editor = text_view(*window);
        ts::paste_over(editor,
                       QStringLiteral("[00:00:00 - 00:00:01] Speaker 1: Good morning, everyone.\n"
                                      "[00:00:01 - 00:00:03] Speaker 2: Today we talk about Bees.\n"
                                      "[00:00:04 - 00:00:06] Speaker 1: Thanks for listening.\n"
                                      "and goodbye"));
        // The editor's text reads back as three segments, the last line continuing the third.
        const std::vector<Segment> parsed = page->_segments_from_editor();
        QCOMPARE(parsed.size(), std::size_t{3});
        QCOMPARE(parsed[2].text, std::string("Thanks for listening. and goodbye"));
        QCOMPARE(parsed[2].start, 4.0);
        ts::click(page->btn_save_transcript());
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 30000);
        QCOMPARE(ts::status_line(*window)->text(), QStringLiteral("Save changes \u2713"));
        QVERIFY((window->session().project() != nullptr));
        const auto& revisions = window->session().project()->transcript_revisions;
        QCOMPARE(revisions.size(), std::size_t{1});
        QCOMPARE(Transcript::from_dict(revisions[0]["transcript"]).segments[0].text,
                 std::string("Good morning and welcome."));
        const auto& now = window->session().transcript()->segments;
        QCOMPARE(now.size(), std::size_t{3});
        QCOMPARE(now[0].text, std::string("Good morning, everyone."));
        QCOMPARE(now[0].start, 0.25);
        QCOMPARE(now[1].end, 3.5);
        QCOMPARE(now[2].start, 4.0);  // typed
        QCOMPARE(now[2].text, std::string("Thanks for listening. and goodbye"));
        QVERIFY(window->session().is_dirty());

        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Delete);
        QVERIFY(editor->toPlainText().isEmpty());
        ts::status_line(*window)->clear();
        ts::click(page->btn_save_transcript());
        QTRY_COMPARE_WITH_TIMEOUT(ts::status_line(*window)->text(),
                                  QStringLiteral("Save changes \u2713"), 30000);
        QCOMPARE(saved.size(), 1);  // nothing was stored
        QCOMPARE(window->session().project()->transcript_revisions.size(), std::size_t{1});
        QCOMPARE(window->session().transcript()->segments.size(), std::size_t{3});
    }

    // The preview follows the format and the edits, shows at most 8000 characters, and says
    // when there is no transcript; every export writes the whole text, lands in the project's
    // history and marks the work unsaved.
    void exportsPreviewAndRecord() {
        auto window = make_window();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto* page = window->export_page();
        auto* format = ts::named<QComboBox>(*page, "cb_format");
        const auto* preview = ts::named<QPlainTextEdit>(*page, "txt_export_preview");
        QSignalSpy exported(page, &clipwise::ui::ExportPage::exported);
        ts::click(ts::nav_button(*window, MainWindow::PageExport));
        QCOMPARE(preview->toPlainText(),
                 QStringLiteral("No transcript yet. Import media and run transcription."));
        ts::BoxRecorder boxes;
        boxes.watch(this);
        bool asked = false;
        page->ask_save_path = [&](const QString&, const QString&, const QString&) {
            asked = true;
            return QString();
        };
        ts::click(page->btn_export());
        QTRY_COMPARE_WITH_TIMEOUT(
            boxes.texts, QStringList{QStringLiteral("Please transcribe media first.")}, 30000);
        QVERIFY(!asked);

        Transcript longer = sample("");
        for (int i = 0; i < 400; ++i) {
            longer.segments.push_back(
                {6.0 + i, 7.0 + i, "A long line of talk number " + std::to_string(i) + ".", {}});
        }
        show(*window, longer);
        // A line typed at the end of the text view.
        QPlainTextEdit* editor = text_view(*window);
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, QStringLiteral("[00:30:00 - 00:30:01] The end."));
        ts::click(ts::nav_button(*window, MainWindow::PageExport));
        ts::choose(format, QStringLiteral("TXT"));
        QCOMPARE(preview->toPlainText().size(), 8000);

        QStringList suggested;
        QStringList titles;
        int count = 0;
        page->ask_save_path = [&](const QString& title, const QString& path, const QString&) {
            suggested << path;
            titles << title;
            return QString::fromStdString(
                (dir_.path() / ("out" + std::to_string(++count))).string());
        };
        window->session().set_dirty(false);
        ts::click(page->btn_export());
        ts::choose(format, QStringLiteral("LLM-ready JSON"));
        ts::click(page->btn_export());
        QTRY_COMPARE_WITH_TIMEOUT(exported.size(), 2, 30000);
        const std::string full = read_file(dir_.path() / "out1");
        QVERIFY(full.size() > 8000);
        QVERIFY(full.find("The end.") != std::string::npos);
        QVERIFY(read_file(dir_.path() / "out2").find("\"ai_provenance\"") == std::string::npos);
        QCOMPARE(window->session().project()->export_history.size(), std::size_t{2});
        QCOMPARE(window->session().project()->export_history[1]["format"],
                 clipwise::json::Json("LLM-ready JSON"));
        QVERIFY(window->session().is_dirty());
        QVERIFY(ts::status_line(*window)->text().startsWith(QStringLiteral("Saved to ")));
        QVERIFY(suggested[0].endsWith(QStringLiteral("/exports/transcript.txt")));
        QCOMPARE(titles[0], QStringLiteral("Export now"));

        // Characters that file names cannot hold are replaced.
        show(*window, sample());
        ts::click(page->btn_export());
        QTRY_COMPARE_WITH_TIMEOUT(exported.size(), 3, 30000);
        QVERIFY2(suggested[2].endsWith(QStringLiteral("/exports/Morning show_ part 1_2.json")),
                 qPrintable(suggested[2]));
        window->session().set_dirty(false);
        window->close();
    }

    // Readable subtitles are offered for SRT and VTT only; checked, preview and file hold the
    // re-cut cues.
    void exportsReadableSubtitles() {
        auto window = make_window();
        Transcript talk = sample("");
        talk.segments.push_back({6.0, 16.0,
                                 "A long recognised segment that no viewer could read in one "
                                 "cue, because it goes on and on. It has two sentences.",
                                 std::string("Speaker 2")});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        show(*window, talk);
        auto* page = window->export_page();
        auto* format = ts::named<QComboBox>(*page, "cb_format");
        auto* readable = ts::named<QCheckBox>(*page, "chk_readable");
        ts::click(ts::nav_button(*window, MainWindow::PageExport));
        ts::choose(format, QStringLiteral("TXT"));
        QVERIFY(!readable->isEnabled());
        ts::choose(format, QStringLiteral("VTT"));
        QVERIFY(readable->isEnabled());
        ts::click(readable);
        QVERIFY(readable->isChecked());
        const Transcript working = *window->session().transcript();
        QCOMPARE(ts::named<QPlainTextEdit>(*page, "txt_export_preview")->toPlainText(),
                 QString::fromStdString(clipwise::content::export_vtt_readable(working)));
        ts::choose(format, QStringLiteral("SRT"));
        page->ask_save_path = [&](const QString&, const QString&, const QString&) {
            return QString::fromStdString((dir_.path() / "readable.srt").string());
        };
        QSignalSpy exported(page, &clipwise::ui::ExportPage::exported);
        ts::click(page->btn_export());
        QTRY_COMPARE_WITH_TIMEOUT(exported.size(), 1, 30000);
        QCOMPARE(read_file(dir_.path() / "readable.srt"),
                 clipwise::content::export_srt_readable(working));
        QVERIFY(clipwise::content::export_srt_readable(working) !=
                clipwise::content::export_srt(working));
        window->session().set_dirty(false);
        window->close();
    }

    // Naming a speaker of a recording this run diarized saves their voice under the name; a
    // transcript without known voices is only renamed; a voice library that is not the
    // program's own is reported and the name still set.
    void namingASpeakerSavesTheirVoice() {
        namespace speech = clipwise::speech;
        const auto library = speech::voice_library_path();
        auto window = make_window();
        text_view(*window);  // the lines below read the names from the text view
        const Transcript diarized = diarized_sample("/media/diarized.wav");
        show(*window, diarized);
        rename_by_hand(*window, this, QStringLiteral("Speaker 2"), QStringLiteral("Lee"));
        QTRY_COMPARE_WITH_TIMEOUT(window->session().speaker_names().at("Speaker 2"),
                                  std::string("Lee"), 30000);
        auto saved = speech::load_voice_library(library);
        QCOMPARE(saved.size(), std::size_t{1});
        QCOMPARE(saved[0].name, std::string("Lee"));
        QCOMPARE(saved[0].model, std::string("m1"));
        QCOMPARE(saved[0].embedding, (std::vector<float>{1.0F, 0.0F}));

        Transcript other = sample();
        other.meta.source = "/media/typed.wav";
        show(*window, other);
        rename_by_hand(*window, this, QStringLiteral("Speaker 1"), QStringLiteral("Dana"));
        QTRY_COMPARE_WITH_TIMEOUT(window->session().speaker_names().at("Speaker 1"),
                                  std::string("Dana"), 30000);
        QCOMPARE(speech::load_voice_library(library).size(), std::size_t{1});

        show(*window, diarized);
        std::ofstream(library, std::ios::trunc) << "[1]";
        ts::BoxRecorder boxes;
        boxes.watch(this);
        rename_by_hand(*window, this, QStringLiteral("Speaker 1"), QStringLiteral("Ann"));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 30000);
        QVERIFY(boxes.texts[0].contains(QStringLiteral("is not a Clipwise voice library")));
        QVERIFY(ts::named<QPlainTextEdit>(*window, "txt_transcript")
                    ->toPlainText()
                    .contains(QStringLiteral("] Ann: Good")));
        fs::remove(library);
    }

    // The names the voice library gave become the speakers' names once, are shown with their
    // similarity, and are undone in one click, which is one step of the editor's undo; none of
    // this saves a voice.
    void voiceLibraryNamesAreShownAndUndoneInOneClick() {
        const auto library = clipwise::speech::voice_library_path();
        auto window = make_window();
        auto* page = window->transcript_page();
        text_view(*window);  // the lines below read the names from the text view
        // As a finished transcription hands it over: through the session alone.
        window->session().set_transcript(
            diarized_sample("/media/named.wav", {{0, "Diane", 0.8349}}));
        page->refresh_speakers();
        auto* bar = page->voice_matches();
        QVERIFY2(ts::named<QPlainTextEdit>(*window, "txt_transcript")
                     ->toPlainText()
                     .contains(QStringLiteral("] Diane: Good")),
                 qPrintable(ts::named<QPlainTextEdit>(*window, "txt_transcript")->toPlainText()));
        QCOMPARE(window->session().project()->speaker_names.at("Speaker 1"), std::string("Diane"));
        QCOMPARE(*window->session().working_transcript()->segments[0].speaker,
                 std::string("Speaker 1"));
        QVERIFY(!bar->voice_matches_bar()->isHidden());
        QCOMPARE(bar->lbl_voice_matches()->text(),
                 QStringLiteral("Named from the voice library: Speaker 1 is Diane (similarity "
                                "0.83)."));

        QTest::mouseClick(bar->btn_undo_voice_names(), Qt::LeftButton);
        QVERIFY2(ts::named<QPlainTextEdit>(*window, "txt_transcript")
                     ->toPlainText()
                     .contains(QStringLiteral("] Speaker 1: Good morning")),
                 qPrintable(ts::named<QPlainTextEdit>(*window, "txt_transcript")->toPlainText()));
        QVERIFY(bar->voice_matches_bar()->isHidden());
        page->refresh_speakers();  // undone names are not put back
        QVERIFY(bar->voice_matches_bar()->isHidden());
        QVERIFY(!fs::exists(library));

        QVERIFY(undo_by_keys(*window));  // the editor's undo puts the names back in one step
        QVERIFY(ts::named<QPlainTextEdit>(*window, "txt_transcript")
                    ->toPlainText()
                    .contains(QStringLiteral("] Diane: Good")));
        QTRY_VERIFY(!bar->voice_matches_bar()->isHidden());

        // A transcript without names from the library shows no bar.
        show(*window, sample());
        page->refresh_speakers();
        QVERIFY(bar->voice_matches_bar()->isHidden());
    }

    // Speakers with names: renaming changes every line, the exports and the master prompt while
    // the lines keep their identities; a name in use is refused; merging and changing one
    // line's speaker work; each is one undo step, names included; the names live in the project.
    void speakersWithNames() {
        auto window = make_window();
        auto* page = window->transcript_page();
        show(*window, sample());
        QPlainTextEdit* editor = text_view(*window);
        auto* speakers = ts::named<QComboBox>(*window, "cb_speakers");
        QCOMPARE(speakers->count(), 2);
        rename_by_hand(*window, this, QStringLiteral("Speaker 1"), QStringLiteral(" Dana "));
        QTRY_VERIFY_WITH_TIMEOUT(window->session().project() != nullptr, 30000);
        const QString renamed = ts::named<QPlainTextEdit>(*window, "txt_transcript")->toPlainText();
        QVERIFY2(renamed.contains(QStringLiteral("] Dana: Good morning and welcome.")) &&
                     renamed.contains(QStringLiteral("] Dana: Thank you for listening.")),
                 qPrintable(renamed));
        QCOMPARE(speakers->itemText(0), QStringLiteral("Dana (Speaker 1)"));
        QCOMPARE(window->session().project()->speaker_names.at("Speaker 1"), std::string("Dana"));
        QCOMPARE(*window->session().transcript()->segments[0].speaker, std::string("Speaker 1"));
        QVERIFY(ts::go_to_page(*window, MainWindow::PageExport));
        ts::choose(ts::named<QComboBox>(*window, "cb_format"), QStringLiteral("SRT"));
        QVERIFY(ts::named<QPlainTextEdit>(*window, "txt_export_preview")
                    ->toPlainText()
                    .contains(QStringLiteral("Dana: Good morning")));
        window->prompt_page()->master_prompt->_generate_prompt(false);
        QVERIFY(window->session().master_prompt().contains(QStringLiteral("Dana: Good morning")));

        ts::BoxRecorder boxes;
        boxes.watch(this);
        rename_by_hand(*window, this, QStringLiteral("Speaker 2"), QStringLiteral("Dana"));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 30000);
        QVERIFY(!window->session().speaker_names().contains("Speaker 2"));
        QVERIFY(boxes.texts[0].contains(QStringLiteral("already used")));

        QVERIFY(undo_by_keys(*window));
        QVERIFY(ts::named<QPlainTextEdit>(*window, "txt_transcript")
                    ->toPlainText()
                    .contains(QStringLiteral("] Speaker 1: Good morning")));
        QVERIFY(window->session().project()->speaker_names.empty());
        QVERIFY(redo_by_keys(*window));
        QCOMPARE(window->session().project()->speaker_names.at("Speaker 1"), std::string("Dana"));
        QCOMPARE(ts::named<QPlainTextEdit>(*window, "txt_transcript")->toPlainText(), renamed);

        choose_speaker(*window, QStringLiteral("Speaker 2"));
        answer_next_question(this, QStringLiteral("Dana"));
        ts::click(page->btn_merge_speaker());
        QTRY_VERIFY_WITH_TIMEOUT(ts::named<QPlainTextEdit>(*window, "txt_transcript")
                                     ->toPlainText()
                                     .contains(QStringLiteral("] Dana: Today we talk about Bees.")),
                                 30000);
        QCOMPARE(speakers->count(), 1);
        QVERIFY(undo_by_keys(*window));
        QCOMPARE(ts::named<QPlainTextEdit>(*window, "txt_transcript")->toPlainText(), renamed);

        cursor_to_line(editor, 2);
        answer_next_question(this, window->translator().t(QStringLiteral("speaker_none")));
        ts::click(page->btn_line_speaker());
        QTRY_COMPARE_WITH_TIMEOUT(editor->document()->findBlockByNumber(2).text(),
                                  QStringLiteral("[00:00:03 - 00:00:05] Thank you for listening."),
                                  30000);
        cursor_to_line(editor, 2);
        answer_next_question(this, QStringLiteral("Speaker 2"));
        ts::click(page->btn_line_speaker());
        QTRY_COMPARE_WITH_TIMEOUT(
            editor->document()->findBlockByNumber(2).text(),
            QStringLiteral("[00:00:03 - 00:00:05] Speaker 2: Thank you for listening."), 30000);
        QVERIFY(!window->session().transcript()->segments[2].text.starts_with("Speaker"));

        // Saved and opened again, the project shows the names and reads them back as identities.
        QSignalSpy stored(page, &clipwise::ui::TranscriptPage::transcriptSaved);
        ts::click(page->btn_save_transcript());
        QTRY_COMPARE_WITH_TIMEOUT(stored.size(), 1, 30000);
        const clipwise::content::Project saved = *window->session().project();
        auto reopened = make_window();
        reopened->projects_page()->_load_project(saved);
        text_view(*reopened);
        QVERIFY(ts::named<QPlainTextEdit>(*reopened, "txt_transcript")
                    ->toPlainText()
                    .contains(QStringLiteral("] Dana: Good morning")));
        QCOMPARE(*reopened->session().transcript()->segments[0].speaker, std::string("Speaker 1"));
        QCOMPARE(*reopened->session().transcript()->segments[2].speaker, std::string("Speaker 2"));
    }

    // A click on a line's times (or Ctrl+Enter on it) plays the recording from that segment;
    // the line being heard is highlighted. A recording that is gone says so, and editing works.
    void playsFromALineAndHighlightsIt() {
        auto window = make_window();
        window->resize(1180, 800);
        const fs::path recording = ts::make_video(dir_.path() / "clip.mp4", 8.0, true);
        Transcript transcript = sample();
        transcript.meta.source = recording.string();
        show(*window, transcript);
        clipwise::ui::TranscriptPlayer* player = window->transcript_page()->player();
        QCOMPARE(player->source(), std::optional<fs::path>(recording));

        // Ctrl+Enter on the second line of the text view.
        auto* editor = ts::named<QPlainTextEdit>(*window, "txt_transcript");
        cursor_to_line(editor, 1);
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(player->playing(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 1.75, 60000);
        // The highlight follows to the line being heard: the second, then the third.
        const auto heard_line = [&] {
            const auto selections =
                ts::named<QPlainTextEdit>(*window, "txt_transcript")->extraSelections();
            return selections.isEmpty() ? -1 : selections.front().cursor.blockNumber();
        };
        QTRY_VERIFY_WITH_TIMEOUT(heard_line() == 1 || heard_line() == 2, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(heard_line(), 2, 60000);
        // The recording is a video: its picture shows beside the waveform.
        QTRY_VERIFY_WITH_TIMEOUT(!player->lbl_video->isHidden(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!player->lbl_video->pixmap().isNull(), 60000);
        // Alt+Left and Alt+Right skip 5 s within the recording; the speed choice reaches it.
        player->cb_speed->setCurrentIndex(player->cb_speed->findData(2.0));
        QCOMPARE(player->speed(), 2.0);
        player->toggle();  // paused where it is
        QVERIFY(!player->playing());
        // Paused, the highlight follows the position the player is sent to.
        for (const auto& [seconds, line] :
             {std::pair{0.5, 0}, std::pair{4.0, 2}, std::pair{7.0, -1}}) {
            QVERIFY(player->seek(seconds));
            QTRY_COMPARE_WITH_TIMEOUT(heard_line(), line, 60000);
        }
        QVERIFY(player->seek(1.0));
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(player->position() - 1.0) < 0.3, 60000);
        // Window shortcuts reach the active window.
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_Right, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(player->position() - 6.0) < 0.3, 60000);
        QTest::keyClick(window.get(), Qt::Key_Right, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 7.0, 60000);  // not past the end
        QTest::keyClick(window.get(), Qt::Key_Left, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(player->position() < 4.0, 60000);
        player->stop();

        transcript.meta.source = (dir_.path() / "moved-away.mp4").string();
        show(*window, transcript);
        // On the transcript page's text view, where a user presses it.
        ts::click(ts::nav_button(*window, MainWindow::PageTranscript));
        text_view(*window);
        cursor_to_line(editor, 0);
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(!player->playing());
        QVERIFY(!player->lbl_playback->isHidden());
        QVERIFY(player->lbl_playback->text().contains(QStringLiteral("moved-away.mp4")));
        QTest::keyClicks(editor, QStringLiteral("still editable"));
        QVERIFY(window->session().is_dirty());
    }

    // Every control that shows no text of its own has a name for assistive technology.
    void controlsHaveAccessibleNames() {
        auto window = make_window();
        // The search goes through all levels, so controls on pages that are not selected are
        // checked as well.
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            const bool needs_name = qobject_cast<QLineEdit*>(widget) != nullptr ||
                                    qobject_cast<QComboBox*>(widget) != nullptr ||
                                    qobject_cast<QPlainTextEdit*>(widget) != nullptr ||
                                    qobject_cast<QAbstractSpinBox*>(widget) != nullptr ||
                                    qobject_cast<QAbstractSlider*>(widget) != nullptr ||
                                    (qobject_cast<QAbstractButton*>(widget) != nullptr &&
                                     qobject_cast<QAbstractButton*>(widget)->text().isEmpty());
            // Leaves out scroll bars and the inner parts of compound controls, such as the line
            // edit of a spin box or the clear button of a line edit. For those, the control that
            // contains them is the one to carry the name.
            if (!needs_name || qobject_cast<QScrollBar*>(widget) != nullptr ||
                qobject_cast<QLineEdit*>(widget->parentWidget()) != nullptr ||
                qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) != nullptr ||
                qobject_cast<QComboBox*>(widget->parentWidget()) != nullptr ||
                qobject_cast<QAbstractScrollArea*>(widget->parentWidget()) != nullptr) {
                continue;
            }
            // The message gives the class and the object name, since the failing line is the same
            // for every control.
            QVERIFY2(!widget->accessibleName().isEmpty(),
                     qPrintable(QString::fromLatin1(widget->metaObject()->className()) +
                                QLatin1Char(' ') + widget->objectName()));
        }
    }

private:
    // Lives as long as the test object, so the folder named in the environment variable exists for
    // every test and is removed at the end.
    QTemporaryDir user_data_;
    // Holds the exported files and the recording, apart from the user data.
    ts::TempDir dir_;
};

QTEST_MAIN(TranscriptPagesTest)
#include "transcript_pages_test.moc"
