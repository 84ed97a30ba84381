// The prompt page of the real window: the content settings as the controls give them, the card
// text format both ways with awkward lines, one identity for the edits of a generation, the
// message of every kind of "Generate locally" that cannot run, and the main path with real
// parts: the local AI installed from a loopback HTTPS server (the tiny GGUF model, smoke-tested
// by the llama.cpp runner the build placed), a generation through that runner that fills all
// ten cards and names its repairs, and a card edit that survives saving and reopening the
// project.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

#include "core/content/master_prompt.h"
#include "core/content/projects.h"
#include "core/generation/generator.h"
#include "core/generation/local_ai_setup.h"
#include "core/generation/readiness.h"
#include "named_widget.h"
#include "published_tiny_model.h"
#include "test_support/runner_fixtures.h"
#include "test_support/temp_dir.h"
#include "test_support/transcript_shapes.h"
#include "ui/main_window.h"
#include "ui/pages/prompt_page.h"
#include "ui/pages/transcript_page.h"
#include "ui/panels/content_settings_panel.h"
#include "ui/panels/local_ai_installer.h"
#include "ui/panels/local_generation_panel.h"
#include "ui/panels/master_prompt_panel.h"
#include "window_frame.h"

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
namespace generation = clipwise::generation;
using clipwise::Transcript;
using clipwise::ui::ContentSettingsPanel;
using clipwise::ui::LocalGenerationPanel;
using clipwise::ui::MainWindow;
using clipwise::ui::MasterPromptPanel;

namespace {

constexpr int kRunLimitMs = 240000;  // only catches a hang

std::unique_ptr<MainWindow> make_window() {
    return std::make_unique<MainWindow>([](const std::string&) { return "ready"; });
}

void show(MainWindow& window, const Transcript& transcript) {
    window.session().set_transcript(transcript);
    window.transcript_page()->_set_transcript_text(
        QString::fromStdString(transcript.timestamped_text()));
}

// The window on screen at the prompt page, so that clicks land on the card's controls.
bool show_prompt_page(MainWindow& window) {
    window._select_page(MainWindow::PagePrompt);
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

// One of the ten result editors, by its record field.
QPlainTextEdit* card(const LocalGenerationPanel& page, const char* key) {
    const std::string name = std::string("txt_gen_") + key;
    return ts::named<QPlainTextEdit>(page, name.c_str());
}

// Replaces an editor's text as a user does with text from elsewhere: select all, paste.
void paste_into(QPlainTextEdit* editor, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
}

// Types one more line at the end of an editor.
void type_line(QPlainTextEdit* editor, const QString& line) {
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, line);
}

// Plays a recorded run in place of the runner, which cannot give a chosen result, warning or
// live update on demand. Each `step()` lets the next live update out; the step after the last
// ends the run: with its result, or, when the stop button was pressed meanwhile, as a stop
// that keeps the result as a partial one when there is a result.
class RecordedGeneration : public clipwise::ui::workers::GenerationWorker {
public:
    RecordedGeneration(std::vector<generation::LiveProgress> updates,
                       std::optional<generation::GeneratedOutputs> result)
        : GenerationWorker(clipwise::ui::workers::GenerationRequest{}),
          updates_(std::move(updates)),
          recorded_(std::move(result)) {}
    ~RecordedGeneration() override {
        gate_.release(static_cast<int>(updates_.size()) + 1);
        wait();
    }
    void step() { gate_.release(); }

protected:
    void call_core() override {
        for (const generation::LiveProgress& update : updates_) {
            gate_.acquire();
            emit live(update);
        }
        gate_.acquire();
        if (!recorded_ && !cancel_requested()) {
            throw std::runtime_error("the recorded run has no result");
        }
    }
    void emit_finished() override { emit finished_ok(*recorded_); }
    void emit_stopped() override {
        if (recorded_) {
            emit stopped_with_partial(*recorded_);
        } else {
            emit stopped();
        }
    }

private:
    const std::vector<generation::LiveProgress> updates_;
    const std::optional<generation::GeneratedOutputs> recorded_;
    QSemaphore gate_;
};

// Hands the panel a recorded run that ends at once with `outputs` and waits for its end.
bool play_result(LocalGenerationPanel& page, const generation::GeneratedOutputs& outputs) {
    QSignalSpy ended(&page, &LocalGenerationPanel::generationEnded);
    auto run =
        std::make_unique<RecordedGeneration>(std::vector<generation::LiveProgress>{}, outputs);
    RecordedGeneration* playing = run.get();
    page.follow_generation(std::move(run));
    playing->step();
    return ended.wait(kRunLimitMs) || !ended.isEmpty();
}

// Every text the generation status line shows, in order.
struct StatusTexts {
    QStringList seen;
    QTimer poll;
    void watch(QLabel* label) {
        QObject::connect(&poll, &QTimer::timeout, &poll, [this, label] {
            if (seen.isEmpty() || seen.last() != label->text()) {
                seen << label->text();
            }
        });
        poll.start(2);
    }
};

generation::GeneratedOutputs model_made_outputs() {
    generation::GeneratedOutputs outputs;
    outputs.youtube_titles = {"Why sourdough fails", "The starter secret"};
    outputs.chapters = {{"00:00:00", "Intro | welcome \\ hello"}, {"00:00:30", "Starter"}};
    outputs.shorts_ideas = {{"00:00:05",
                             "00:00:20",
                             "Never skip | this",
                             "Surprise",
                             "Watch",
                             "SECRET",
                             {"TikTok", "YouTube Shorts"},
                             8}};
    outputs.model_name = "Tiny";
    outputs.ai_model = "Tiny";
    outputs.device_mode = "cpu";
    outputs.warnings = {"one", "two", "three", "four"};
    return outputs;
}

// Puts `transcript` in the transcript page's text view as a user does (there, the text view, a
// paste over everything), then comes back to the prompt page.
void retype_transcript(MainWindow& window, const Transcript& transcript) {
    ts::click(ts::nav_button(window, MainWindow::PageTranscript));
    ts::click(ts::named<QPushButton>(window, "btn_view_text"));
    ts::paste_over(ts::named<QPlainTextEdit>(window, "txt_transcript"),
                   QString::fromStdString(transcript.timestamped_text()));
    ts::click(ts::nav_button(window, MainWindow::PagePrompt));
}

}  // namespace

class PromptPageTest : public QObject {
    Q_OBJECT

private slots:
    // Unchecking YouTube takes its chapters away; no platform means YouTube; the extra
    // instructions count only in Pro mode; applied settings come back as they were given.
    void contentSettingsFollowTheControls() {
        ts::ScopedUserData user_data;
        auto window = make_window();
        const ContentSettingsPanel& page = *window->prompt_page()->content;
        QVERIFY(ts::go_to_page(*window, MainWindow::PagePrompt));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->findChildren<QCheckBox*>(QRegularExpression(u"^chk_platform_"_qs)).size(),
                 qsizetype{7});
        QVERIFY(ts::named<QCheckBox>(*window, "chk_platform_YouTube")->isChecked());

        ts::click(ts::named<QCheckBox>(page, "chk_platform_YouTube"));
        QVERIFY(!ts::named<QCheckBox>(page, "chk_chapters")->isChecked());
        QVERIFY(!ts::named<QCheckBox>(page, "chk_chapters")->isEnabled());
        QVERIFY(!ts::named<QSpinBox>(page, "sp_chapters")->isEnabled());
        clipwise::content::ContentSettings collected = window->session().content_settings();
        QCOMPARE(collected.platforms, std::vector<std::string>{"YouTube"});
        QCOMPARE(collected.output_types, std::vector<std::string>{"Short Clip Candidates"});

        QPlainTextEdit* extra = ts::named<QPlainTextEdit>(page, "txt_extra");
        ts::pro_switch(*window)->setChecked(true);
        extra->setFocus();
        QTest::keyClicks(extra, u"Mention the bakery."_qs);
        ts::pro_switch(*window)->setChecked(false);
        QCOMPARE(window->session().content_settings().extra_instructions, std::string());
        ts::pro_switch(*window)->setChecked(true);
        QVERIFY(!page.extra_card()->isHidden());
        QCOMPARE(window->session().content_settings().extra_instructions,
                 std::string("Mention the bakery."));

        clipwise::content::ContentSettings wanted;
        wanted.platforms = {"YouTube", "Podcast"};
        wanted.output_types = {"YouTube Chapters"};
        wanted.num_chapters = 25;
        wanted.num_titles = 7;
        wanted.num_hashtag_sets = 99;  // clamped by the spin box
        wanted.output_language = "German";
        wanted.style = "Serious";
        wanted.thumbnail_enabled = true;
        wanted.thumbnail_format = "1:1 square";
        wanted.thumbnail_style = "Documentary";
        wanted.extra_instructions = "Keep it short.";
        window->session().set_content_settings(wanted);
        wanted.num_hashtag_sets = 30;
        QCOMPARE(window->session().content_settings().to_dict(), wanted.to_dict());

        // An unknown language leaves the selection; a language switch keeps it.
        wanted.output_language = "Klingon";
        window->session().set_content_settings(wanted);
        const QComboBox* language = ts::named<QComboBox>(page, "cb_out_lang");
        QCOMPARE(language->currentData().toString(), u"German"_qs);
        QVERIFY(ts::switch_language(*window, u"de"_qs));
        QCOMPARE(language->currentData().toString(), u"German"_qs);
        QCOMPARE(language->itemText(0), window->translator().t(u"same_as_source"_qs));

        // In German the lists show German texts and keep the English values the settings and
        // the master prompt are written with; a stored value selects its item.
        const QComboBox* style = ts::named<QComboBox>(page, "cb_style");
        QCOMPARE(style->currentText(), u"Seriös"_qs);
        QCOMPARE(language->currentText(), u"Deutsch"_qs);
        wanted.output_language = "German";
        QCOMPARE(window->session().content_settings().to_dict(), wanted.to_dict());
        wanted.output_language = "Russian";
        wanted.style = "Aggressive / click-focused";
        wanted.thumbnail_format = "9:16 TikTok/Reels cover";
        wanted.thumbnail_style = "Tech / AI";
        window->session().set_content_settings(wanted);
        QCOMPARE(window->session().content_settings().to_dict(), wanted.to_dict());
        QCOMPARE(ts::named<QComboBox>(page, "cb_thumb_style")->currentText(), u"Technik / KI"_qs);
        window->session().set_dirty(false);
        window->close();
    }

    // The master prompt button: a warning without a transcript, else the prompt of the core
    // for the collected settings; the prompt exports as a file recorded in the project.
    void masterPromptBuildsAndExports() {
        ts::ScopedUserData user_data;
        auto window = make_window();
        MasterPromptPanel& page = *window->prompt_page()->master_prompt;
        QVERIFY(ts::go_to_page(*window, MainWindow::PagePrompt));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QPlainTextEdit* prompt = ts::named<QPlainTextEdit>(page, "txt_prompt");
        QCheckBox* include = ts::named<QCheckBox>(page, "chk_include");
        QStringList warnings;
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                warnings << box->text();
                box->close();
            }
        });
        answer.start(10);
        ts::click(page.btn_generate());
        QCOMPARE(warnings, QStringList{u"Please transcribe media first."_qs});
        QVERIFY(prompt->toPlainText().isEmpty());

        const Transcript talk = ts::talk_transcript({.minutes = 2});
        show(*window, talk);
        ts::click(include);
        QVERIFY(!include->isChecked());
        ts::click(page.btn_generate());
        QCOMPARE(prompt->toPlainText().toStdString(),
                 clipwise::content::build_master_prompt(talk, window->session().content_settings(),
                                                        false));
        QVERIFY(window->session().is_dirty());

        const fs::path target = user_data.path() / "prompt.md";
        QString filter;
        QString suggested;
        page.ask_save_path = [&](const QString&, const QString& path, const QString& pattern) {
            filter = pattern;
            suggested = path;
            return QString::fromStdString(target.string());
        };
        ts::click(page.btn_prompt_md());
        QCOMPARE(filter, u"*.md"_qs);
        QVERIFY2(suggested.endsWith(u"/master_prompt.md"_qs), qPrintable(suggested));
        QCOMPARE(QString::fromStdString(ts::read_bytes(target)), prompt->toPlainText());
        QCOMPARE(window->session().project()->export_history.back()["format"],
                 clipwise::json::Json("prompt.md"));
        QCOMPARE(warnings.size(), 1);

        // The prompt as built follows the edits made since: a word corrected in the transcript
        // and a setting changed reach the copy. A prompt typed over by hand is copied as typed.
        Transcript corrected = talk;
        corrected.segments[0].text = "Corrected Zebulon opening line.";
        retype_transcript(*window, corrected);
        ts::click(include);
        ts::click(page.btn_copy());
        const QString copied = QGuiApplication::clipboard()->text();
        QVERIFY(copied.contains(u"Corrected Zebulon opening line."_qs));
        QCOMPARE(copied.toStdString(), clipwise::content::build_master_prompt(
                                           *window->session().named_transcript(),
                                           window->session().content_settings(), true));
        QCOMPARE(prompt->toPlainText(), copied);
        ts::named<QPlainTextEdit>(*window, "txt_prompt")->setPlainText(u"My own prompt."_qs);
        corrected.segments[0].text = "Edited once more.";
        retype_transcript(*window, corrected);
        ts::click(page.btn_copy());
        QCOMPARE(QGuiApplication::clipboard()->text(), u"My own prompt."_qs);
        QCOMPARE(warnings.size(), 1);
        // "Copied!" confirms the copy just made, then the button offers the next one.
        QCOMPARE(page.btn_copy()->text(), window->translator().t(u"copied"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(page.btn_copy()->text(),
                                  window->translator().t(u"copy_clipboard"_qs), 30000);
        window->session().set_dirty(false);
        window->close();
    }

    // Cards written from a record read back to the same content, bars and backslashes
    // included; hand-typed lines are read leniently.
    void cardTextFormatBothWays() {
        ts::ScopedUserData user_data;
        auto window = make_window();
        LocalGenerationPanel& page = *window->prompt_page()->generation;
        QVERIFY(show_prompt_page(*window));
        const generation::GeneratedOutputs outputs = model_made_outputs();
        QVERIFY(play_result(page, outputs));
        QCOMPARE(card(page, "chapters")->toPlainText(),
                 u"00:00:00 | Intro \\| welcome \\\\ hello\n00:00:30 | Starter"_qs);
        // Saving reads the cards back.
        ts::click(page.btn_save_generation());
        generation::GeneratedOutputs back = *page.last_generation();
        QCOMPARE(back.chapters, outputs.chapters);
        QCOMPARE(back.shorts_ideas, outputs.shorts_ideas);
        QCOMPARE(back.youtube_titles, outputs.youtube_titles);
        QCOMPARE(back.generation_id == outputs.generation_id, false);
        QCOMPARE(back.model_name, outputs.model_name);

        paste_into(card(page, "chapters"), u"  00:01:00  \n | Only a label\nends in \\"_qs);
        paste_into(
            card(page, "shorts_ideas"),
            u"a|b|c|d|e|f| TikTok, ,X |12/10\na|b|c|d|e|f|g|none\nJust a hook | cap | more"_qs);
        ts::click(page.btn_save_generation());
        back = *page.last_generation();
        QCOMPARE(back.chapters.size(), std::size_t{3});
        QCOMPARE(back.chapters[0], (generation::Chapter{"00:01:00", ""}));
        QCOMPARE(back.chapters[1], (generation::Chapter{"00:00:00", "Only a label"}));
        QCOMPARE(back.chapters[2].time, std::string("ends in \\"));
        QCOMPARE(back.shorts_ideas.size(), std::size_t{3});
        QCOMPARE(back.shorts_ideas[0].confidence, 10);
        QCOMPARE(back.shorts_ideas[0].best_platforms, (std::vector<std::string>{"TikTok", "X"}));
        QCOMPARE(back.shorts_ideas[1].confidence, 0);
        QCOMPARE(back.shorts_ideas[2].hook, std::string("Just a hook"));
        QCOMPARE(back.shorts_ideas[2].caption, std::string("cap | more"));
        QCOMPARE(back.shorts_ideas[2].start, std::string());
    }

    // Two edits and a save store one generation whose source is the model's; a later edit
    // and save store a new revision whose source is still the model's. Four warnings show
    // three; another model clears the cards and the banner.
    void editsKeepOneIdentityPerRevision() {
        ts::ScopedUserData user_data;
        auto window = make_window();
        LocalGenerationPanel& page = *window->prompt_page()->generation;
        QVERIFY(show_prompt_page(*window));
        const generation::GeneratedOutputs made = model_made_outputs();
        QVERIFY(play_result(page, made));
        QCOMPARE(ts::named<QLabel>(page, "lbl_generation_status")->text(),
                 u"Local generation complete.  \u00B7  one / two / three"_qs);
        QVERIFY(!page.lbl_ai_provenance()->isHidden());
        QVERIFY(page.lbl_ai_provenance()->text().contains(u"Model: Tiny"_qs));
        QCOMPARE(window->session().project()->outputs["generations"].size(), std::size_t{1});

        type_line(card(page, "youtube_titles"), u"Edited once"_qs);
        const std::string working_id =
            window->prompt_page()->generation->edited_generation()->generation_id;
        type_line(card(page, "youtube_titles"), u"Edited twice"_qs);
        QCOMPARE(window->prompt_page()->generation->edited_generation()->generation_id, working_id);
        QVERIFY(working_id != made.generation_id);
        QCOMPARE(window->prompt_page()->generation->edited_generation()->source_generation_id,
                 made.generation_id);
        QSignalSpy saved(&page, &LocalGenerationPanel::generationSaved);
        ts::click(page.btn_save_generation());
        QCOMPARE(saved.size(), 1);
        QCOMPARE(ts::named<QLabel>(page, "lbl_generation_status")->text(),
                 u"Outputs saved to project."_qs);
        QVERIFY(!window->prompt_page()->generation->edited_generation());
        const auto& generations = window->session().project()->outputs["generations"];
        QCOMPARE(generations.size(), std::size_t{2});
        QCOMPARE(generations[1]["generation_id"], clipwise::json::Json(working_id));
        QCOMPARE(generations[1]["youtube_titles"].size(), std::size_t{4});

        paste_into(card(page, "ctas"), u"Subscribe"_qs);
        ts::click(page.btn_save_generation());
        const auto& after = window->session().project()->outputs["generations"];
        QCOMPARE(after.size(), std::size_t{3});
        QVERIFY(after[2]["generation_id"] != clipwise::json::Json(working_id));
        QCOMPARE(after[2]["source_generation_id"], clipwise::json::Json(made.generation_id));
        QCOMPARE(window->prompt_page()->generation->last_generation_provenance()->at("ai_model"),
                 clipwise::json::Json("Tiny"));

        QComboBox* models = ts::named<QComboBox>(page, "cb_local_ai_model");
        QVERIFY(models->count() >= 2);
        QVERIFY(ts::choose(models, models->itemText(models->count() - 1)));
        QVERIFY(ts::choose(models, models->itemText(0)));
        QVERIFY(!window->prompt_page()->generation->last_generation());
        QVERIFY(card(page, "ctas")->toPlainText().isEmpty());
        QVERIFY(page.lbl_ai_provenance()->isHidden());
        QVERIFY(!window->prompt_page()->generation->last_generation_provenance());
    }

    // "Generate locally" without a transcript and without an installed model each says why
    // and starts nothing; the offered install leads to the install confirmation.
    void generateThatCannotRunSaysWhy() {
        ts::ScopedUserData user_data;
        auto window = make_window();
        LocalGenerationPanel& page = *window->prompt_page()->generation;
        QVERIFY(show_prompt_page(*window));
        ts::click(page.btn_generate_local());
        QVERIFY(window->_notice_box());
        QCOMPARE(window->_notice_box()->text(), u"Please transcribe media first."_qs);
        QCOMPARE(ts::named<QLabel>(page, "lbl_generation_status")->text(),
                 u"Please transcribe media first."_qs);
        window->_notice_box()->close();
        QVERIFY(!window->session().worker_slot(clipwise::ui::WorkerSlot::Generation));

        show(*window, ts::talk_transcript({.minutes = 1}));
        ts::click(page.btn_generate_local());
        QVERIFY(!window->session().worker_slot(clipwise::ui::WorkerSlot::Generation));
        QMessageBox* missing = ts::open_box(*window, LocalGenerationPanel::kMissingModelBoxName);
        QVERIFY(missing != nullptr);
        const QString name = QString::fromStdString(page._selected_local_model().display_name);
        QCOMPARE(missing->text(),
                 u"The selected local AI model '%1' is not installed yet. Install it now? The "
                 "Master Prompt for ChatGPT/Claude/Gemini keeps working without it."_qs.arg(name));
        QCOMPARE(ts::named<QLabel>(page, "lbl_generation_status")->text(),
                 window->translator().t(u"local_ai_unavailable_fallback"_qs));
        // The runner the build placed is found; only the model is missing.
        QVERIFY2(
            page.lbl_local_ai_components()->text().startsWith(u"Local AI status: Missing model"_qs),
            qPrintable(page.lbl_local_ai_components()->text()));

        // Install from the box: the confirmation names size, source, licence and destination.
        QAbstractButton* install = nullptr;
        for (QAbstractButton* button : missing->buttons()) {
            if (button->text() == u"Install Local AI"_qs) {
                install = button;
            }
        }
        QVERIFY(install != nullptr);
        ts::click(install);
        const char* confirmation = clipwise::ui::LocalAiInstaller::kConfirmationName;
        QTRY_VERIFY(ts::open_box(*window, confirmation) != nullptr);
        const QString summary = ts::open_box(*window, confirmation)->text();
        for (const QString& part : {u"Install Local AI?"_qs, u"Source: https://"_qs,
                                    u"Model licence: Apache License 2.0"_qs, u"Destination: "_qs,
                                    u"not downloaded in CPU mode"_qs}) {
            QVERIFY2(summary.contains(part), qPrintable(part + u" in "_qs + summary));
        }
        QVERIFY(!page.btn_setup_local_ai()->isEnabled());
        // A second request brings the open confirmation forward instead of a second one.
        QMessageBox* open = ts::open_box(*window, confirmation);
        window->prompt_page()->generation->local_ai()->_start_local_ai_setup(
            false, window->prompt_page()->generation->offered_model(
                       page._selected_local_model().model_id));
        const QList<QMessageBox*> boxes =
            window->findChildren<QMessageBox*>(QLatin1String(confirmation));
        QCOMPARE(std::count_if(boxes.begin(), boxes.end(),
                               [](const QMessageBox* box) { return box->isVisible(); }),
                 1);
        QCOMPARE(ts::open_box(*window, confirmation), open);
        QTest::keyClick(open, Qt::Key_Escape);
        QTRY_VERIFY(ts::open_box(*window, confirmation) == nullptr);
        QVERIFY(page.btn_setup_local_ai()->isEnabled());
        QVERIFY(!window->session().worker_slot(clipwise::ui::WorkerSlot::LocalAiSetup));
    }

    // While the runner works the status says the stage, tokens, speed and time left, and each
    // card fills once its field is complete; a stop with fields complete keeps them, marked.
    void liveProgressAndAPartialResult() {
        ts::ScopedUserData user_data;
        auto window = make_window();
        LocalGenerationPanel& page = *window->prompt_page()->generation;
        QVERIFY(show_prompt_page(*window));
        QLabel* status = ts::named<QLabel>(page, "lbl_generation_status");
        generation::LiveProgress reading;
        reading.elapsed_seconds = 3.4;
        generation::LiveProgress reading_left = reading;
        reading_left.seconds_left = 10.2;
        generation::LiveProgress writing;
        writing.answering = true;
        writing.elapsed_seconds = 20;
        writing.answer_tokens = 42;
        writing.tokens_per_second = 10.55;
        writing.seconds_left = 30;
        writing.fields = {{"youtube_titles", {"Rye | flour", "Starter"}},
                          {"chapters", {{{"time", "00:00:00"}, {"label", "Intro"}}}}};

        QSignalSpy ended(&page, &LocalGenerationPanel::generationEnded);
        auto owned = std::make_unique<RecordedGeneration>(
            std::vector<generation::LiveProgress>{reading, reading_left, writing}, std::nullopt);
        RecordedGeneration* run = owned.get();
        page.follow_generation(std::move(owned));
        QVERIFY(page.generation_active());
        QVERIFY(!page.btn_generate_local()->isEnabled());
        run->step();
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), u"Reading the prompt\u2026 3 s"_qs, kRunLimitMs);
        run->step();
        QTRY_COMPARE_WITH_TIMEOUT(status->text(),
                                  u"Reading the prompt\u2026 3 s, about 10 s left"_qs, kRunLimitMs);
        run->step();
        QTRY_COMPARE_WITH_TIMEOUT(
            status->text(),
            u"Writing the answer: about 42 tokens, 10.6 tokens/s, about 30 s left"_qs, kRunLimitMs);
        QCOMPARE(card(page, "youtube_titles")->toPlainText(), u"Rye | flour\nStarter"_qs);
        QCOMPARE(card(page, "chapters")->toPlainText(), u"00:00:00 | Intro"_qs);
        QVERIFY(card(page, "youtube_description")->toPlainText().isEmpty());
        QVERIFY(!page.last_generation().has_value());  // nothing is a result yet
        // A stop with nothing kept: the unchecked fields leave the cards.
        ts::click(page.btn_cancel_generation());
        run->step();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kRunLimitMs);
        QCOMPARE(status->text(), u"Local generation cancelled."_qs);
        QVERIFY(card(page, "youtube_titles")->toPlainText().isEmpty());
        QVERIFY(card(page, "chapters")->toPlainText().isEmpty());
        QVERIFY(!page.generation_active());

        generation::GeneratedOutputs partial = model_made_outputs();
        partial.warnings = {generation::PARTIAL_RESULT_WARNING, "two", "three", "four"};
        owned =
            std::make_unique<RecordedGeneration>(std::vector<generation::LiveProgress>{}, partial);
        run = owned.get();
        page.follow_generation(std::move(owned));
        ts::click(page.btn_cancel_generation());
        run->step();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, kRunLimitMs);
        QVERIFY(page.last_generation().has_value());
        QCOMPARE(status->text(),
                 u"Local generation stopped; the fields that were complete were kept as a partial "
                 "result.  \u00B7  two / three"_qs);
        QCOMPARE(card(page, "youtube_titles")->toPlainText(),
                 u"Why sourdough fails\nThe starter secret"_qs);
    }

    // The whole path with real parts, from the install to a reopened project.
    void installGenerateEditSaveAndReopen() {
        ts::ScopedUserData user_data;
        // It answers with publishing copy that needs repairs: too few chapters, too few
        // hashtags, a field the answer format does not know.
        ts::PublishedTinyModel tiny(CLIPWISE_TEST_TINY_CONTENT_GGUF);
        auto window = make_window();
        LocalGenerationPanel& page = *window->prompt_page()->generation;
        tiny.offer(*window);
        // Slow enough for the download's progress to be seen.
        ts::Reply slow = ts::Reply::bytes(tiny.bytes);
        slow.bytes_per_second = 1024 * 1024;
        tiny.serve(slow);
        StatusTexts status;
        status.watch(ts::named<QLabel>(page, "lbl_generation_status"));

        ts::click(page.btn_setup_local_ai());
        QMessageBox* confirmation =
            ts::open_box(*window, clipwise::ui::LocalAiInstaller::kConfirmationName);
        QVERIFY(confirmation != nullptr);
        QVERIFY(confirmation->text().contains(u"Tiny test model"_qs));
        ts::click(ts::accept_button(*confirmation));
        QVERIFY(window->session().worker_slot(clipwise::ui::WorkerSlot::LocalAiSetup));
        QCOMPARE(ts::page_stack(*window)->currentIndex(), int(MainWindow::PageSettings));
        QTRY_COMPARE_WITH_TIMEOUT(ts::named<QLabel>(page, "lbl_generation_status")->text(),
                                  u"Local AI validated and ready."_qs, kRunLimitMs);
        QVERIFY2(status.seen.filter(u"Local AI setup: model"_qs).size() >= 1,
                 qPrintable(status.seen.join(u'\n')));
        QVERIFY(page.lbl_local_ai_components()->text().startsWith(u"Local AI status: Ready"_qs));
        QVERIFY(page.btn_generate_local()->isEnabled());

        // A generation over every platform and output.
        show(*window, ts::talk_transcript({.minutes = 1}));
        for (QCheckBox* check :
             window->findChildren<QCheckBox*>(QRegularExpression(u"^chk_platform_"_qs))) {
            check->setChecked(true);
        }
        ts::named<QCheckBox>(*window->prompt_page()->content, "chk_thumb")->setChecked(true);
        status.seen.clear();
        QSignalSpy started(&page, &LocalGenerationPanel::generationStarted);
        ts::click(page.btn_generate_local());
        QCOMPARE(started.size(), 1);
        QVERIFY(window->session().worker_slot(clipwise::ui::WorkerSlot::Generation));
        QCOMPARE(page.btn_generate_local()->text(), u"Generating..."_qs);
        QVERIFY(!page.btn_generate_local()->isEnabled());
        // A second request while it runs starts nothing and keeps the run's stage in view.
        const auto* running =
            window->session().worker_slot(clipwise::ui::WorkerSlot::Generation).get();
        ts::click(page.btn_generate_local());
        QCOMPARE(started.size(), 1);
        QCOMPARE(window->session().worker_slot(clipwise::ui::WorkerSlot::Generation).get(),
                 running);
        QVERIFY(!ts::named<QLabel>(page, "lbl_generation_status")->text().isEmpty());
        QTRY_VERIFY2_WITH_TIMEOUT(ts::named<QLabel>(page, "lbl_generation_status")
                                      ->text()
                                      .startsWith(u"Local generation complete."_qs),
                                  qPrintable(status.seen.join(u'\n')), kRunLimitMs);
        // The runner's progress as it reads the prompt; a run past its estimate shows no time
        // left rather than "about 0 s".
        QVERIFY2(!status.seen.filter(u"Reading the prompt\u2026"_qs).isEmpty(),
                 qPrintable(status.seen.join(u'\n')));
        QVERIFY2(status.seen.filter(u"about 0 s left"_qs).isEmpty(),
                 qPrintable(status.seen.join(u'\n')));

        const generation::GeneratedOutputs made =
            *window->prompt_page()->generation->last_generation();
        QVERIFY(!made.warnings.empty());
        QVERIFY2(ts::named<QLabel>(page, "lbl_generation_status")
                     ->text()
                     .contains(QString::fromStdString(made.warnings[0])),
                 qPrintable(ts::named<QLabel>(page, "lbl_generation_status")->text()));
        for (const clipwise::ui::GenerationCard& result : clipwise::ui::GENERATION_CARDS) {
            QVERIFY2(!card(page, result.key)->toPlainText().trimmed().isEmpty(), result.key);
        }
        QCOMPARE(made.device_mode, std::string("cpu"));
        QVERIFY(page.lbl_ai_provenance()->text().contains(u"Device: cpu"_qs));
        QCOMPARE(page.btn_generate_local()->text(), u"Generate locally"_qs);

        // An edit, saved to the project and the project to disk, comes back on reopening.
        paste_into(card(page, "youtube_titles"), u"A title typed by hand"_qs);
        ts::click(page.btn_save_generation());
        const fs::path saved = clipwise::content::save_project(*window->session().project());
        const clipwise::content::Project reopened = clipwise::content::load_project(saved);
        const auto latest = reopened.latest_generation();
        QVERIFY(latest.has_value());
        const auto restored = generation::GeneratedOutputs::from_dict(*latest);
        QCOMPARE(restored.youtube_titles, std::vector<std::string>{"A title typed by hand"});
        QCOMPARE(restored.source_generation_id, made.generation_id);

        auto second = make_window();
        LocalGenerationPanel& reopened_page = *second->prompt_page()->generation;
        reopened_page.show_generation(*latest);
        QCOMPARE(reopened_page.last_generation()->generation_id, restored.generation_id);
        QCOMPARE(card(reopened_page, "youtube_titles")->toPlainText(), u"A title typed by hand"_qs);
        QCOMPARE(card(reopened_page, "chapters")->toPlainText(),
                 card(page, "chapters")->toPlainText());
    }
};

QTEST_MAIN(PromptPageTest)
#include "prompt_page_test.moc"
