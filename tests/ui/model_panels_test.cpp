// The model panels of the real window against loopback HTTPS servers with a test CA: a Whisper
// model installed from a model hub that serves the real tiny.en files, with progress in the
// status line and the rows, a stop, and a second install that resumes the stopped file without
// fetching the finished ones again; its removal; and a local AI install whose model fails its
// digest, which keeps nothing, while "Generate locally" shows the setup's progress.

#include <filesystem>
#include <fstream>
#include <regex>

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include "core/base/json_io.h"
#include "core/base/logging.h"
#include "core/generation/text_models.h"
#include "core/net/file_digest.h"
#include "core/speech/whisper_models.h"
#include "modal_boxes.h"
#include "named_widget.h"
#include "published_tiny_model.h"
#include "test_support/https_test_bed.h"
#include "test_support/runner_fixtures.h"
#include "test_support/temp_dir.h"
#include "test_support/transcript_shapes.h"
#include "ui/main_window.h"
#include "ui/pages/import_page.h"
#include "ui/pages/prompt_page.h"
#include "ui/pages/settings_page.h"
#include "ui/pages/transcript_page.h"
#include "ui/panels/local_ai_installer.h"
#include "ui/panels/local_generation_panel.h"
#include "ui/panels/master_prompt_panel.h"
#include "ui/panels/model_rows.h"
#include "ui/panels/readiness_panel.h"
#include "ui/panels/whisper_installer.h"
#include "window_frame.h"

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
namespace generation = clipwise::generation;
namespace speech = clipwise::speech;
using clipwise::ui::MainWindow;

namespace {

constexpr int kRunLimitMs = 240000;  // only catches a hang

// The build supplies this folder. It must hold the four files named in kFiles, because
// `fs::file_size` throws when one is missing.
const fs::path kModelDir = CLIPWISE_TEST_WHISPER_MODEL_DIR;
const std::string kRepository = "Systran/faster-whisper-small";
// The leading slash makes this a server path. Appending a file name gives the path under which
// that file is served and its requests are counted.
const std::string kFilePrefix = "/" + kRepository + "/resolve/main/";
const char* const kFiles[] = {"config.json", "tokenizer.json", "vocabulary.txt", "model.bin"};

std::unique_ptr<MainWindow> make_window() {
    return std::make_unique<MainWindow>([](const std::string&) { return "ready"; });
}

// A model hub on loopback that publishes the real tiny.en files as the "small" model.
struct PublishedWhisperModel {
    ts::HttpsTestBed bed;

    // Sizes and digests are computed from the same files that are then served, so the listing
    // always agrees with the bytes. The listing itself is registered after the loop, once
    // `siblings` is complete.
    PublishedWhisperModel() {
        clipwise::json::Json siblings = clipwise::json::Json::array();
        for (const char* name : kFiles) {
            const auto size = static_cast<std::int64_t>(fs::file_size(kModelDir / name));
            siblings.push_back(
                {{"rfilename", name},
                 {"lfs",
                  {{"size", size}, {"sha256", clipwise::net::sha256_file(kModelDir / name)}}}});
            bed.server.serve(kFilePrefix + name, ts::Reply::from_file(kModelDir / name));
        }
        bed.server.serve(
            "/api/models/" + kRepository,
            ts::Reply::bytes(clipwise::json::dump({{"siblings", siblings}}), "application/json"));
    }

    // Registers a new reply for model.bin under the path the constructor used, this time with a
    // set rate. Call it before the install that should get it.
    void serve_model(std::int64_t bytes_per_second) {
        ts::Reply reply = ts::Reply::from_file(kModelDir / "model.bin");
        reply.bytes_per_second = bytes_per_second;
        bed.server.serve(kFilePrefix + "model.bin", reply);
    }

    speech::ModelHubAccess hub() const {
        speech::ModelHubAccess hub;
        hub.base_url = bed.url("");
        hub.policy.hosts = ts::HttpsTestBed::approval();
        hub.policy.trust = bed.trust;
        // Reports 2^40 bytes free whatever the path, so the outcome does not depend on the disk of
        // the test machine. The shift starts from `std::uintmax_t` because a 32-bit int cannot
        // hold the result.
        hub.policy.free_space = [](const fs::path&) { return std::uintmax_t{1} << 40; };
        return hub;
    }

    // The count runs over the whole life of the server, so it covers the stopped install and the
    // resumed one together.
    int requests_for(const std::string& name) const {
        return static_cast<int>(bed.server.requests_for(kFilePrefix + name).size());
    }
};

}  // namespace

class ModelPanelsTest : public QObject {
    Q_OBJECT

private slots:
    void whisperInstallShowsProgressStopsAndResumes() {
        ts::ScopedUserData user_data;
        PublishedWhisperModel hub;
        hub.serve_model(1024 * 1024);
        auto window = make_window();
        window->whisper_installer()->set_hub(hub.hub());
        QStringList questions;
        window->whisper_installer()->set_confirmation([&](const QString&, const QString& text) {
            questions << text;
            return true;
        });
        QVERIFY(ts::choose(ts::named<QComboBox>(*window, "cb_quality"), u"Fast"_qs));

        // The readiness panel holds the compact rows, the settings page the full ones.
        const auto& rows = ts::named<clipwise::ui::ModelRows>(*window, "model_rows")->_wm_rows();
        QCOMPARE(rows.size(), std::size_t{6});
        const clipwise::ui::WhisperRow& compact = rows[0];
        const clipwise::ui::WhisperRow& full = rows[3];
        QCOMPARE(compact.model_id, std::string("small"));
        QVERIFY(compact.remove == nullptr);
        QCOMPARE(compact.label->text(),
                 u"Quality Fast: small (~480 MB) \u2014 Not installed \u00B7 selected"_qs);
        QVERIFY(full.remove->isHidden());

        ts::click(compact.install);
        QCOMPARE(questions.size(), 1);
        QVERIFY(questions[0].startsWith(u"Install transcription model 'small' (~480 MB)?"_qs));
        QVERIFY(!ts::progress_bar(*window)->isHidden());
        QVERIFY(!window->btn_stop_download()->isHidden());
        QVERIFY(!window->import_page()->btn_start()->isEnabled());
        const QRegularExpression progress_line(
            u"^Downloading 'small' \u2014 \\d+% \u00B7 [\\d,]+ / [\\d,]+ MB$"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(
            progress_line.match(ts::status_line(*window)->text()).hasMatch() &&
                ts::progress_bar(*window)->value() > 0 &&
                fs::exists(speech::whisper_model_dir("small") / "model.bin.part"),
            kRunLimitMs);
        QVERIFY(compact.label->text().contains(u"Downloading\u2026"_qs));
        for (const auto& row : rows) {
            QVERIFY(!row.install->isEnabled());
        }

        ts::click(window->btn_stop_download());
        QVERIFY(!window->btn_stop_download()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(ts::status_line(*window)->text(),
                                  u"Download stopped. The verified partial download resumes when "
                                  "you install again."_qs,
                                  kRunLimitMs);
        QVERIFY(ts::progress_bar(*window)->isHidden());
        QVERIFY(compact.label->text().contains(u"Not installed"_qs));
        QVERIFY(compact.install->isEnabled());
        const auto partial_size = static_cast<std::int64_t>(
            fs::file_size(speech::whisper_model_dir("small") / "model.bin.part"));
        QVERIFY(partial_size > 0);

        hub.serve_model(0);
        ts::click(full.install);
        QTRY_COMPARE_WITH_TIMEOUT(ts::status_line(*window)->text(), u"Model 'small' installed."_qs,
                                  kRunLimitMs);
        QVERIFY(speech::whisper_model_installed("small"));
        for (const char* name : {"config.json", "tokenizer.json", "vocabulary.txt"}) {
            QVERIFY2(hub.requests_for(name) == 1, name);
        }
        const auto model_requests = hub.bed.server.requests_for(kFilePrefix + "model.bin");
        QCOMPARE(model_requests.size(), std::size_t{2});
        QCOMPARE(model_requests[1].header("range").value_or(""),
                 "bytes=" + std::to_string(partial_size) + "-");
        QVERIFY(compact.label->text().contains(u"Installed"_qs));
        QVERIFY(compact.install->isHidden());
        QVERIFY(!full.remove->isHidden());
        QVERIFY(ts::named<QLabel>(*window, "lbl_quality_model")->text().contains(u"Installed"_qs));

        // Removing it brings the install buttons back everywhere.
        ts::click(full.remove);
        QCOMPARE(questions.size(), 3);
        QCOMPARE(questions[2], u"Delete the downloaded model 'small' from your model folder?"_qs);
        QVERIFY(!speech::whisper_model_installed("small"));
        QVERIFY(!compact.install->isHidden());
        QVERIFY(full.remove->isHidden());
        QVERIFY(
            ts::named<QLabel>(*window, "lbl_quality_model")->text().contains(u"Not installed"_qs));
    }

    // A download that fails says so in the status line as well as in the warning, and in the
    // log; the status line no longer says that it is downloading.
    void whisperInstallFailureReplacesTheProgressLine() {
        ts::ScopedUserData user_data;
        const fs::path log_file = clipwise::logging::configure_logging(false);
        PublishedWhisperModel hub;
        hub.bed.server.serve(kFilePrefix + "model.bin", ts::Reply::bytes("not the model"));
        auto window = make_window();
        window->whisper_installer()->set_hub(hub.hub());
        window->whisper_installer()->set_confirmation(
            [](const QString&, const QString&) { return true; });
        QVERIFY(ts::choose(ts::named<QComboBox>(*window, "cb_quality"), u"Fast"_qs));
        ts::BoxRecorder warnings;
        warnings.watch(this);
        ts::click(ts::named<clipwise::ui::ModelRows>(*window, "model_rows")->_wm_rows()[0].install);
        QTRY_VERIFY_WITH_TIMEOUT(!warnings.texts.isEmpty(), kRunLimitMs);
        QVERIFY2(warnings.texts[0].startsWith(u"Model download failed: "_qs),
                 qPrintable(warnings.texts[0]));
        QCOMPARE(ts::status_line(*window)->text(), warnings.texts[0]);
        clipwise::logging::close_log_files();
        std::ifstream in(log_file);
        const std::string logged((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        QVERIFY(logged.find("Download of transcription model 'small' failed: ") !=
                std::string::npos);
    }

    // A model file that fails its digest ends the setup with the failure and leaves no file;
    // while it downloads, "Generate locally" and a second install show its progress instead.
    void localAiInstallWithABadDigestKeepsNothing() {
        ts::ScopedUserData user_data;
        ts::PublishedTinyModel tiny;
        std::string tampered = tiny.bytes;
        tampered[tampered.size() / 2] ^= 0x5a;
        ts::Reply slow = ts::Reply::bytes(tampered);
        slow.bytes_per_second = 512 * 1024;
        tiny.serve(slow);
        const fs::path log_file = clipwise::logging::configure_logging(false);
        auto window = make_window();
        clipwise::ui::LocalGenerationPanel& page = *window->prompt_page()->generation;
        tiny.offer(*window);
        clipwise::Transcript talk = ts::talk_transcript({.minutes = 1});
        window->session().set_transcript(talk);
        window->transcript_page()->_set_transcript_text(
            QString::fromStdString(talk.timestamped_text()));

        ts::click(page.btn_setup_local_ai());
        QMessageBox* confirmation =
            ts::open_box(*window, clipwise::ui::LocalAiInstaller::kConfirmationName);
        QVERIFY(confirmation != nullptr);
        ts::click(ts::accept_button(*confirmation));
        QVERIFY(window->session().worker_slot(clipwise::ui::WorkerSlot::LocalAiSetup) &&
                window->session().worker_slot(clipwise::ui::WorkerSlot::LocalAiSetup)->isRunning());
        QVERIFY(!page.btn_cancel_setup()->isHidden());
        QVERIFY(!page.btn_generate_local()->isEnabled());
        QVERIFY(!page.btn_setup_local_ai()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(
            ts::named<QLabel>(page, "lbl_generation_status")->text().contains(u" MB"_qs),
            kRunLimitMs);
        QVERIFY2(ts::named<QLabel>(page, "lbl_generation_status")
                     ->text()
                     .startsWith(u"Local AI setup: model \u2014 "_qs),
                 qPrintable(ts::named<QLabel>(page, "lbl_generation_status")->text()));
        // The models folder cannot move while the model downloads into it.
        QVERIFY(!window->settings_page()->btn_choose_models()->isEnabled());

        // "Generate locally" takes no click while the setup runs; asking for the setup again
        // shows how far the running one is.
        ts::click(page.btn_generate_local());
        QVERIFY(!window->session().worker_slot(clipwise::ui::WorkerSlot::Generation));
        window->prompt_page()->generation->local_ai()->_start_local_ai_setup(
            false, window->prompt_page()->generation->offered_model("tiny-test"));
        const QRegularExpression running(u"^Local AI setup: \u2026 \u2014 \\d+%$"_qs);
        QVERIFY2(running.match(ts::named<QLabel>(page, "lbl_generation_status")->text()).hasMatch(),
                 qPrintable(ts::named<QLabel>(page, "lbl_generation_status")->text()));
        QVERIFY(ts::open_box(*window, clipwise::ui::LocalAiInstaller::kConfirmationName) ==
                nullptr);

        QTRY_VERIFY_WITH_TIMEOUT(ts::named<QLabel>(page, "lbl_generation_status")
                                     ->text()
                                     .startsWith(u"Local AI setup failed: "_qs),
                                 kRunLimitMs);
        QVERIFY(ts::named<QProgressBar>(page, "progress_local_ai")->isHidden());
        // The window's status line, on the settings page where the setup sent the user, and the
        // log say so too.
        QCOMPARE(ts::status_line(*window)->text(),
                 ts::named<QLabel>(page, "lbl_generation_status")->text());
        clipwise::logging::close_log_files();
        {
            std::ifstream in(log_file);
            const std::string logged((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
            QVERIFY(logged.find("Local AI setup failed: ") != std::string::npos);
        }
        QTRY_VERIFY(page.btn_setup_local_ai()->isEnabled());
        QVERIFY(window->settings_page()->btn_choose_models()->isEnabled());
        const fs::path installed = generation::model_path(tiny.model);
        std::vector<fs::path> left;
        std::error_code error;
        if (fs::exists(installed.parent_path(), error)) {
            for (const auto& entry : fs::recursive_directory_iterator(installed.parent_path())) {
                left.push_back(entry.path());
            }
        }
        QVERIFY2(left.empty(), left.empty() ? "" : left.front().c_str());
        QVERIFY(page.lbl_local_ai_components()->text().contains(u"Missing model"_qs));
    }
};

// Supplies `main` with an application object, which widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ModelPanelsTest)
#include "model_panels_test.moc"
