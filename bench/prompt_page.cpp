// The prompt page on the real window offscreen: the time from a click on "Generate locally" to
// the first progress stage shown (the readiness check of a ready model included; the model is
// the tiny test GGUF, installed and smoke-tested by the llama.cpp runner the build placed), the
// whole generation for comparison, and the time to rebuild the master prompt for a transcript of
// 10,000 segments (the editor read back, the prompt built and shown). Each a median of several
// runs. Prints figures; never fails on a time. Target: under 100 ms for the click and for the
// rebuild.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "core/base/transcript.h"
#include "core/generation/local_ai_setup.h"
#include "core/generation/readiness.h"
#include "core/net/file_digest.h"
#include "test_support/transcript_shapes.h"
#include "ui/main_window.h"
#include "ui/pages/prompt_page.h"
#include "ui/pages/transcript_page.h"
#include "ui/panels/local_ai_installer.h"
#include "ui/panels/local_generation_panel.h"
#include "ui/panels/master_prompt_panel.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point began) {
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

double median(std::vector<double> figures) {
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

clipwise::Transcript ten_thousand_segments() {
    clipwise::test_support::TalkShape shape;
    shape.segment_seconds = 1.08;
    shape.minutes = 10000.5 * shape.segment_seconds / 60.0;  // exactly 10,000 whole segments
    return clipwise::test_support::talk_transcript(shape);
}

// The tiny model installed where the catalogue entry says, smoke-tested on the CPU.
clipwise::generation::TextModel ready_tiny_model() {
    const fs::path source = CLIPWISE_BENCH_TINY_GGUF;
    clipwise::generation::TextModel model;
    model.model_id = "tiny-bench";
    model.display_name = "Tiny bench model";
    model.filename = "tiny-ready.gguf";
    model.size_bytes = static_cast<std::int64_t>(fs::file_size(source));
    model.sha256 = clipwise::net::sha256_file(source);
    const fs::path target = clipwise::generation::model_path(model);
    fs::create_directories(target.parent_path());
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    clipwise::generation::run_smoke_test(model, {}, {}, std::nullopt, "cpu");
    return model;
}

void wait_until(const std::function<bool()>& done) {
    const auto limit = Clock::now() + std::chrono::minutes(5);
    while (!done() && Clock::now() < limit) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir user_data;
    qputenv("CLIPWISE_USER_DATA_DIR", user_data.path().toUtf8());
    QApplication app(argc, argv);

    const clipwise::generation::TextModel model = ready_tiny_model();
    clipwise::ui::MainWindow window([](const std::string&) { return "ready"; });
    window.resize(1180, 800);
    window.show();
    clipwise::ui::LocalGenerationPanel& page = *window.prompt_page()->generation;
    std::vector<clipwise::generation::TextModel> offered = page.catalogue();
    offered.push_back(model);
    page.set_catalogue(offered);
    page.set_constrain_answers(false);  // the tiny model repeats its one answer
    page.findChild<QComboBox*>(QStringLiteral("cb_local_ai_model"))
        ->setCurrentIndex(page.findChild<QComboBox*>(QStringLiteral("cb_local_ai_model"))
                              ->findData(QString::fromStdString(model.model_id)));
    page.findChild<QComboBox*>(QStringLiteral("cb_local_ai_device"))
        ->setCurrentIndex(
            page.findChild<QComboBox*>(QStringLiteral("cb_local_ai_device"))->findData(u"cpu"_qs));
    window._select_page(clipwise::ui::MainWindow::PagePrompt);
    if (clipwise::generation::component_report(model, "cpu").state != "ready") {
        std::fprintf(stderr, "the tiny model did not become ready\n");
        return 1;
    }

    const clipwise::Transcript talk = clipwise::test_support::talk_transcript({.minutes = 1});
    window.session().set_transcript(talk);
    window.transcript_page()->_set_transcript_text(QString::fromStdString(talk.timestamped_text()));
    const QString preparing = window.translator().t(u"gen_preparing_prompt"_qs);
    std::vector<double> to_first_stage;
    std::vector<double> whole_run;
    for (int run = 0; run < 5; ++run) {
        page.findChild<QLabel*>(QStringLiteral("lbl_generation_status"))->clear();
        const auto began = Clock::now();
        page.btn_generate_local()->click();
        wait_until([&] {
            return page.findChild<QLabel*>(QStringLiteral("lbl_generation_status"))->text() ==
                   preparing;
        });
        to_first_stage.push_back(ms_since(began));
        wait_until([&] { return !page.generation_active(); });
        whole_run.push_back(ms_since(began));
    }

    const clipwise::Transcript long_talk = ten_thousand_segments();
    window.session().set_transcript(long_talk);
    window.transcript_page()->_set_transcript_text(
        QString::fromStdString(long_talk.timestamped_text()));
    std::vector<double> rebuild;
    for (int run = 0; run < 7; ++run) {
        const auto began = Clock::now();
        window.prompt_page()->master_prompt->_generate_prompt(false);
        QApplication::processEvents();
        rebuild.push_back(ms_since(began));
    }

    std::printf("prompt page (offscreen, %zu-segment rebuild, tiny GGUF on the CPU runner)\n",
                long_talk.segments.size());
    std::printf("  click on generate -> first stage shown: %8.2f ms median (target < 100 ms)\n",
                median(to_first_stage));
    std::printf("  click on generate -> generation finished: %8.2f ms median\n", median(whole_run));
    std::printf(
        "  master prompt rebuild, %zu segments: %8.2f ms median (target < 100 ms), "
        "prompt %lld characters\n",
        long_talk.segments.size(), median(rebuild),
        static_cast<long long>(
            window.findChild<QPlainTextEdit*>(QStringLiteral("txt_prompt"))->toPlainText().size()));
    return 0;
}
