// The work session: the state the pages share and its signals, and, through a whole window,
// that what the user does on one page is what every other consumer reads.

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include "modal_watch.h"
#include "named_widget.h"
#include "window_frame.h"

#include "core/base/settings.h"
#include "ui/main_window.h"
#include "ui/pages/export_page.h"
#include "ui/pages/prompt_page.h"
#include "ui/pages/segment_model.h"
#include "ui/pages/transcript_page.h"
#include "ui/panels/master_prompt_panel.h"
#include "ui/work_session.h"

using clipwise::Transcript;
using clipwise::content::ContentSettings;
using clipwise::ui::MainWindow;
using clipwise::ui::SegmentModel;
namespace ts = clipwise::test_support;
using clipwise::ui::WorkSession;

namespace {

Transcript two_lines() {
    Transcript transcript;
    transcript.meta.title = "Garden talk";
    transcript.segments = {{0.0, 4.0, "Roses need sun.", std::nullopt},
                           {4.0, 9.0, "Tulips need cold winters.", std::nullopt}};
    return transcript;
}

std::unique_ptr<MainWindow> make_window() {
    return std::make_unique<MainWindow>([](const std::string&) { return "ready"; });
}

}  // namespace

class WorkSessionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(user_data_.isValid());
        qputenv("CLIPWISE_USER_DATA_DIR", user_data_.path().toUtf8());
    }

    void init() { QVERIFY(clipwise::settings::save_settings(clipwise::json::Json::object())); }

    // Settings that do not change emit nothing, so a page that shows the session's settings and
    // writes its own back cannot start a loop; the extra instructions count only in Pro mode.
    void contentSettingsChangeOnceAndFollowProMode() {
        WorkSession session(clipwise::json::Json::object());
        QSignalSpy changed(&session, &WorkSession::contentSettingsChanged);
        ContentSettings settings;
        settings.extra_instructions = "Mention the nursery.";
        session.set_content_settings(settings);
        session.set_content_settings(settings);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(session.content_settings().extra_instructions, std::string());
        QCOMPARE(session.stored_content_settings().extra_instructions,
                 std::string("Mention the nursery."));
        session.settings()["pro_mode"] = true;
        QCOMPARE(session.content_settings().extra_instructions,
                 std::string("Mention the nursery."));
    }

    // Unsaved work arms the autosave; clean work disarms it. A project created on demand takes
    // the best name there is.
    void dirtyStateAndNewProject() {
        WorkSession session(clipwise::json::Json::object());
        QSignalSpy dirty(&session, &WorkSession::dirtyChanged);
        session.mark_dirty();
        QVERIFY(session.is_dirty());
        QVERIFY(session.autosave_timer().isActive());
        session.set_dirty(false);
        QVERIFY(!session.autosave_timer().isActive());
        QCOMPARE(dirty.size(), 2);

        struct Case {
            QString input_title;
            std::string transcript_title;
            std::string name;
        };
        for (const Case& c :
             {Case{u"Interview"_qs, "Talk", "Interview"}, Case{QString(), "Talk", "Talk"},
              Case{QString(), "", WorkSession::kUntitled}}) {
            WorkSession fresh(clipwise::json::Json::object());
            clipwise::ui::MediaInput input;
            input.title = c.input_title;
            fresh.set_media_input(input);
            Transcript transcript;
            transcript.meta.title = c.transcript_title;
            fresh.set_transcript(transcript);
            QSignalSpy project(&fresh, &WorkSession::projectChanged);
            QCOMPARE(fresh.project_or_new().name, c.name);
            fresh.project_or_new();
            QCOMPARE(project.size(), 1);
        }
    }

    // The session's document is the transcript: an edit there is what readers read and unsaved
    // work, the saved version stays until it is marked saved, typing a view still holds is
    // seen by readers without becoming a step, and speakers' names go to the project.
    void documentIsTheTranscript() {
        WorkSession session(clipwise::json::Json::object());
        QVERIFY(session.transcript() == nullptr);
        QVERIFY(!session.working_transcript());
        QVERIFY(session.document().insert(0, {0.0, 1.0, "Typed before any transcript.", {}}));
        QVERIFY(!session.is_dirty());

        QSignalSpy replaced(&session, &WorkSession::transcriptChanged);
        session.set_transcript(two_lines());
        QCOMPARE(replaced.size(), 1);
        QCOMPARE(session.document().size(), std::size_t{2});
        QVERIFY(session.document().is_clean());
        QVERIFY(session.document().set_text(0, "Roses need shade."));
        QVERIFY(session.is_dirty());
        QCOMPARE(session.transcript()->segments[0].text, std::string("Roses need shade."));
        QCOMPARE(session.transcript()->meta.title, std::string("Garden talk"));
        QCOMPARE(session.saved_transcript()->segments[0].text, std::string("Roses need sun."));
        session.mark_transcript_saved();
        QCOMPARE(session.saved_transcript()->segments[0].text, std::string("Roses need shade."));
        QVERIFY(session.document().is_clean());

        // A view answers the readers' call with what is still typed in row 1.
        connect(&session, &WorkSession::pendingEditsWanted, this,
                [&session] { session.offer_typing(1, "Tulips need frost."); });
        QCOMPARE(session.working_transcript()->segments[1].text, std::string("Tulips need frost."));
        QCOMPARE(session.document().segments()[1].text, std::string("Tulips need cold winters."));
        QVERIFY(session.document().is_clean());  // reading made no step
        disconnect(&session, &WorkSession::pendingEditsWanted, this, nullptr);

        // Held for a run that empties the document, the unsaved edits stay in force.
        QVERIFY(session.document().set_text(1, "Tulips need snow."));
        session.hold_transcript();
        session.document().set_transcript({});
        QCOMPARE(session.transcript()->segments[1].text, std::string("Tulips need snow."));
        QCOMPARE(session.saved_transcript()->segments[1].text,
                 std::string("Tulips need cold winters."));

        Transcript spoken = two_lines();
        spoken.segments[0].speaker = "Speaker 1";
        session.set_transcript(spoken);
        QCOMPARE(session.transcript()->segments[1].text, std::string("Tulips need cold winters."));
        session.document().rename_speaker("Speaker 1", "Ann");
        QVERIFY(session.project() != nullptr);
        QCOMPARE(session.project()->speaker_names.at("Speaker 1"), std::string("Ann"));
        session.set_transcript(std::nullopt);
        QVERIFY(session.transcript() == nullptr);
        QCOMPARE(session.document().size(), std::size_t{0});
        session.set_dirty(false);
    }

    // Typing in the transcript editor reaches the session's readers at once: the working
    // transcript, the export preview and the master prompt read the edit before the document
    // has taken it as a step.
    void typedEditReachesEveryReader() {
        auto window = make_window();
        window->session().set_transcript(two_lines());
        window->transcript_page()->_set_transcript_text(
            QString::fromStdString(two_lines().timestamped_text()));
        QVERIFY(!window->session().is_dirty());

        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ts::click(ts::nav_button(*window, MainWindow::PageTranscript));
        ts::click(ts::named<QPushButton>(*window, "btn_view_text"));
        auto* editor = ts::named<QPlainTextEdit>(*window, "txt_transcript");
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_End);
        QTest::keyClick(editor, Qt::Key_Left);  // before the full stop
        QTest::keyClicks(editor, u" and water"_qs);

        QVERIFY(window->session().is_dirty());
        QCOMPARE(window->session().working_transcript()->segments.front().text,
                 std::string("Roses need sun and water."));
        // The times of an edited line stay those recognised.
        QCOMPARE(window->session().working_transcript()->segments.back().end, 9.0);
        ts::click(ts::nav_button(*window, MainWindow::PageExport));
        QVERIFY(ts::named<QPlainTextEdit>(*window, "txt_export_preview")
                    ->toPlainText()
                    .contains(u"Roses need sun and water."_qs));
        ts::click(ts::nav_button(*window, MainWindow::PagePrompt));
        ts::click(window->prompt_page()->master_prompt->btn_generate());
        QVERIFY(window->session().master_prompt().contains(u"Roses need sun and water."_qs));
        window->session().set_dirty(false);
        window->close();
    }

    // A click on a content control reaches the session; settings set on the session (a preset,
    // an opened project) reach the controls, as settled by them.
    void contentControlsAndSessionAgree() {
        auto window = make_window();
        QVERIFY(ts::go_to_page(*window, MainWindow::PagePrompt));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCheckBox* tiktok = ts::named<QCheckBox>(*window, "chk_platform_TikTok");
        // On the box itself: the widget may be wider than its box and label.
        QTest::mouseClick(tiktok, Qt::LeftButton, {}, QPoint(8, tiktok->height() / 2));
        QVERIFY(tiktok->isChecked());
        const auto platforms = window->session().content_settings().platforms;
        QCOMPARE(platforms, (std::vector<std::string>{"YouTube", "TikTok"}));

        ContentSettings preset;
        preset.platforms = {"Podcast"};
        preset.num_titles = 5;
        window->session().set_content_settings(preset);
        QVERIFY(ts::named<QCheckBox>(*window, "chk_platform_Podcast")->isChecked());
        QVERIFY(!ts::named<QCheckBox>(*window, "chk_platform_YouTube")->isChecked());
        QVERIFY(!ts::named<QCheckBox>(*window, "chk_chapters")->isChecked());
        QVERIFY(!ts::named<QCheckBox>(*window, "chk_chapters")->isEnabled());
        // Chapters need YouTube: the session keeps what the controls show.
        const ContentSettings shown = window->session().content_settings();
        QCOMPARE(shown.num_titles, 5);
        QCOMPARE(shown.output_types, std::vector<std::string>{"Short Clip Candidates"});
        window->session().set_dirty(false);
        window->close();
    }

    // What the user sees on the transcript page is what "Copy to clipboard" copies: a prompt
    // built before a text edit and a speaker's new name is built again from the edited
    // document, all through clicks and keys in the window.
    void copiedPromptFollowsEditsAndNames() {
        auto window = make_window();
        window->resize(1180, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        Transcript talk = two_lines();
        talk.segments[0].speaker = "Speaker 1";
        talk.segments[1].speaker = "Speaker 2";
        window->session().set_transcript(talk);

        auto& prompt_panel = *window->prompt_page()->master_prompt;
        ts::click(ts::nav_button(*window, MainWindow::PagePrompt));
        ts::click(prompt_panel.btn_generate());
        const auto* prompt = ts::named<QPlainTextEdit>(*window, "txt_prompt");
        QVERIFY(prompt->toPlainText().contains(u"Speaker 2: Tulips need cold winters."_qs));

        ts::click(ts::nav_button(*window, MainWindow::PageTranscript));
        auto* table = ts::named<QTableView>(*window, "tbl_segments");
        QTRY_VERIFY(table->isVisible());
        table->setFocus();
        table->setCurrentIndex(table->model()->index(0, SegmentModel::ColumnText));
        QTest::keyClick(table, Qt::Key_F2);
        auto* cell = ts::named<QLineEdit>(*table, "in_cell_text");
        QTRY_VERIFY(cell->hasFocus());
        cell->selectAll();
        QTest::keyClicks(cell, u"Roses need shade."_qs);
        QTest::keyClick(cell, Qt::Key_Return);
        QTRY_COMPARE(window->session().document().segments()[0].text,
                     std::string("Roses need shade."));

        auto* speakers = ts::named<QComboBox>(*window, "cb_speakers");
        speakers->setCurrentIndex(speakers->findData(u"Speaker 2"_qs));
        when_modal<QInputDialog>(this, [](QInputDialog* dialog) {
            auto* field = dialog->findChild<QLineEdit*>();
            field->selectAll();
            QTest::keyClicks(field, u"Lee"_qs);
            QTest::keyClick(field, Qt::Key_Return);
        });
        ts::click(window->transcript_page()->btn_rename_speaker());
        QTRY_COMPARE(window->session().speaker_names().at("Speaker 2"), std::string("Lee"));

        ts::click(ts::nav_button(*window, MainWindow::PagePrompt));
        QGuiApplication::clipboard()->clear();
        ts::click(prompt_panel.btn_copy());
        QTRY_VERIFY(!QGuiApplication::clipboard()->text().isEmpty());
        const QString copied = QGuiApplication::clipboard()->text();
        QVERIFY2(copied.contains(u"Speaker 1: Roses need shade."_qs) &&
                     copied.contains(u"Lee: Tulips need cold winters."_qs),
                 qPrintable(copied));
        QVERIFY(!copied.contains(u"Roses need sun."_qs));
        QVERIFY(!copied.contains(u"Speaker 2"_qs));
        window->session().set_dirty(false);
        window->close();
    }

private:
    QTemporaryDir user_data_;
};

QTEST_MAIN(WorkSessionTest)
#include "work_session_test.moc"
