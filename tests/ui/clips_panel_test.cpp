// The clips panel and the transcript page's "Render clip": clips queue and render one at a
// time with real ffmpeg, show their progress, can be stopped while waiting or rendering (no
// file left), fail with the renderer's message, and once done offer open and show-in-folder.

#include <filesystem>
#include <tuple>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QtTest>

#include "core/base/settings.h"
#include "core/clips/clip_plan.h"
#include "core/generation/output_records.h"
#include "modal_boxes.h"
#include "named_widget.h"
#include "test_support/process_table.h"
#include "test_support/temp_dir.h"
#include "test_support/tools.h"
#include "ui/main_window.h"
#include "ui/pages/prompt_page.h"
#include "ui/pages/transcript_page.h"
#include "ui/panels/clips_panel.h"
#include "ui/panels/local_generation_panel.h"
#include "ui/translations.h"
#include "window_frame.h"

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
using clipwise::Segment;
using clipwise::Transcript;
using clipwise::ui::ClipState;

namespace {

void make_media(const std::vector<std::string>& arguments) {
    std::vector<std::string> full = {"-nostdin", "-v", "error", "-y"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    const auto result = ts::run_tool("ffmpeg", full);
    QVERIFY2(result.succeeded(), result.stderr_text.c_str());
}

Transcript sample(const fs::path& media) {
    Transcript transcript;
    transcript.meta.source = media.string();
    transcript.meta.duration = 8.0;
    transcript.segments = {
        {0.25, 1.75, "Good morning and welcome.", std::string("Speaker 1")},
        {1.75, 3.5, "Today we talk about bees.", std::string("Speaker 2")},
        {3.5, 5.9, "Thank you for listening.", std::string("Speaker 1")},
    };
    return transcript;
}

clipwise::clips::ClipRenderRequest request(const fs::path& media, const fs::path& output,
                                           double to) {
    clipwise::clips::ClipRenderRequest job;
    job.media = media;
    job.output = output;
    job.plan = clipwise::clips::plan_clip(sample(media), 0.0, to,
                                          clipwise::clips::ClipFrame::Vertical, {});
    return job;
}

}  // namespace

class ClipsPanelTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(user_data_.isValid());
        qputenv("CLIPWISE_USER_DATA_DIR", user_data_.path().toUtf8());
        make_media(
            {"-f", "lavfi", "-i", "sine=frequency=300", "-t", "8", "-c:a", "aac", audio_.string()});
        make_media({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
                    "sine", "-t", "20", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                    video_.string()});
        ts::adopt_orphans();
    }

    // Two clips wait in turn; stopping the waiting one takes it out at once, stopping the
    // running one ends ffmpeg and leaves no file, and the queue goes on with the next clip.
    void queueStopsAndGoesOn() {
        const clipwise::ui::Translator translator;
        clipwise::ui::ClipsPanel panel(translator);
        QVERIFY(panel.isHidden());
        const ts::TempDir out;
        const int slow =
            panel.enqueue(QStringLiteral("slow"), request(video_, out.path() / "slow.mp4", 20.0));
        const int waiting = panel.enqueue(QStringLiteral("waiting"),
                                          request(audio_, out.path() / "waiting.mp4", 3.0));
        QVERIFY(!panel.isHidden());
        QCOMPARE(panel.state(slow), ClipState::Running);
        QCOMPARE(panel.state(waiting), ClipState::Queued);
        QTRY_VERIFY_WITH_TIMEOUT(panel.percent(slow) > 0, 120000);

        QTest::mouseClick(panel.stop_button(waiting), Qt::LeftButton);
        QCOMPARE(panel.state(waiting), ClipState::Stopped);
        QTest::mouseClick(panel.stop_button(slow), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(panel.state(slow), ClipState::Stopped, 60000);
        QVERIFY(!panel.busy());
        QVERIFY(!panel.open_button(slow)->isVisibleTo(&panel));
        QCOMPARE(ts::entries_below(out.path()), std::vector<std::string>{});
        QCOMPARE(QString::fromStdString(ts::describe(ts::wait_until_no_running_children())),
                 QString());

        const int next =
            panel.enqueue(QStringLiteral("next"), request(audio_, out.path() / "next.mp4", 3.0));
        const int gone = panel.enqueue(QStringLiteral("gone"),
                                       request(out.path() / "gone.m4a", out.path() / "g.mp4", 3.0));
        QTRY_COMPARE_WITH_TIMEOUT(panel.state(next), ClipState::Finished, 120000);
        QTRY_COMPARE_WITH_TIMEOUT(panel.state(gone), ClipState::Failed, 60000);
        QVERIFY(panel.message(gone).contains(QStringLiteral("is not there any more")));
        QCOMPARE(ts::entries_below(out.path()), std::vector<std::string>{"next.mp4"});
    }

    // "Render clip" on the transcript page renders the selected lines' segments from the
    // recording into the export folder's "clips"; the finished row opens the clip and its
    // folder. Without a recording it says so.
    void transcriptPageRendersTheSelectedLines() {
        auto window =
            std::make_unique<clipwise::ui::MainWindow>([](const std::string&) { return "ready"; });
        ts::BoxRecorder boxes;
        boxes.watch(this);
        Transcript unsourced = sample(audio_);
        unsourced.meta.source.clear();
        window->session().set_transcript(unsourced);
        window->transcript_page()->_set_transcript_text(
            QString::fromStdString(unsourced.timestamped_text()));
        auto* page = window->transcript_page();
        QSignalSpy queued(page, &clipwise::ui::TranscriptPage::clipQueued);
        ts::click(page->btn_render_clip());
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 30000);
        QCOMPARE(queued.size(), 0);
        QVERIFY(boxes.texts.front().contains(QStringLiteral("recording")));

        const Transcript transcript = sample(audio_);
        window->session().set_transcript(transcript);
        window->transcript_page()->_set_transcript_text(
            QString::fromStdString(transcript.timestamped_text()));
        ts::click(ts::named<QPushButton>(*page, "btn_view_text"));
        // From the first line into the second, by keys.
        auto* editor = ts::named<QPlainTextEdit>(*page, "txt_transcript");
        QTest::keyClick(editor, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Down, Qt::ShiftModifier);
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(editor, Qt::Key_Right, Qt::ShiftModifier);
        }
        ts::click(page->btn_render_clip());
        QTRY_COMPARE_WITH_TIMEOUT(queued.size(), 1, 30000);

        auto* panel = ts::named<clipwise::ui::ClipsPanel>(*page, "clips_panel");
        QVERIFY(!panel->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(panel->state(1), ClipState::Finished, 120000);
        const fs::path clip = clipwise::settings::export_output_dir(window->session().settings()) /
                              "clips" / "talk-000000-000003.mp4";
        QVERIFY2(fs::is_regular_file(clip), clip.string().c_str());
        QStringList opened;
        panel->open_path = [&](const QString& path) { opened << path; };
        QTest::mouseClick(panel->open_button(1), Qt::LeftButton);
        QTest::mouseClick(panel->folder_button(1), Qt::LeftButton);
        QCOMPARE(opened, (QStringList{QString::fromStdString(clip.string()),
                                      QString::fromStdString(clip.parent_path().string())}));
    }

    // The prompt page's "Render clip ideas" queues one clip for every idea in the cards and
    // shows the transcript page, where they render one after another.
    void promptPageRendersEveryClipIdea() {
        auto window =
            std::make_unique<clipwise::ui::MainWindow>([](const std::string&) { return "ready"; });
        const Transcript transcript = sample(audio_);
        window->session().set_transcript(transcript);
        window->transcript_page()->_set_transcript_text(
            QString::fromStdString(transcript.timestamped_text()));
        ts::BoxRecorder boxes;
        boxes.watch(this);
        QSignalSpy requested(window->prompt_page()->generation,
                             &clipwise::ui::LocalGenerationPanel::clipsRequested);
        // No generation yet: nothing is asked for, and a box says why.
        QTest::mouseClick(window->prompt_page()->generation->btn_render_ideas(), Qt::LeftButton);
        QCOMPARE(requested.size(), 0);
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(boxes.texts.front().contains(QStringLiteral("no clip ideas")));
        clipwise::generation::GeneratedOutputs outputs;
        for (const auto& [start, end, hook] : {std::tuple{"00:00:00", "00:00:02", "Morning"},
                                               std::tuple{"00:00:03", "00:00:05", "Thanks"}}) {
            clipwise::generation::ShortIdea idea;
            idea.start = start;
            idea.end = end;
            idea.hook = hook;
            outputs.shorts_ideas.push_back(idea);
        }
        window->prompt_page()->generation->show_generation(outputs.to_dict());
        QTest::mouseClick(window->prompt_page()->generation->btn_render_ideas(), Qt::LeftButton);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.at(0).at(0).value<std::vector<clipwise::ui::ClipRequest>>().size(),
                 std::size_t{2});
        QCOMPARE(ts::page_stack(*window)->currentIndex(),
                 int(clipwise::ui::PageHost::PageTranscript));
        auto* panel = ts::named<clipwise::ui::ClipsPanel>(*window, "clips_panel");
        QCOMPARE(panel->state(1), ClipState::Running);
        QCOMPARE(panel->state(2), ClipState::Queued);
        QTRY_COMPARE_WITH_TIMEOUT(panel->state(2), ClipState::Finished, 120000);
        QCOMPARE(panel->state(1), ClipState::Finished);
        const fs::path folder =
            clipwise::settings::export_output_dir(window->session().settings()) / "clips";
        // Widened to whole words: "Today" runs past 2 s, "about" starts before 3 s.
        for (const char* name : {"talk-000000-000002.mp4", "talk-000002-000005.mp4"}) {
            QVERIFY2(fs::is_regular_file(folder / name),
                     (name + std::string(" not among ") +
                      clipwise::json::dump(clipwise::json::Json(ts::entries_below(folder))))
                         .c_str());
        }
    }

private:
    QTemporaryDir user_data_;
    ts::TempDir media_;
    fs::path audio_ = media_.path() / "talk.m4a";
    fs::path video_ = media_.path() / "wide.mp4";
};

QTEST_MAIN(ClipsPanelTest)
#include "clips_panel_test.moc"
