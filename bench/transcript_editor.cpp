// The transcript editor with a three-hour transcript of 10,000 segments: filling the editor,
// a search, and reading the text back into segments (with the recognised times kept), each the
// median of several runs, on the real window offscreen; and the process's peak memory.
// Prints figures; never fails on a time.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "bench_common.h"
#include "core/base/transcript.h"
#include "ui/main_window.h"
#include "ui/pages/transcript_page.h"

namespace {

using Clock = std::chrono::steady_clock;

clipwise::Transcript three_hours() {
    const std::vector<std::string> words = {"so",     "today", "we",       "talk",   "about",
                                            "local",  "tools", "making",   "videos", "people",
                                            "really", "enjoy", "watching", "again",  "later"};
    clipwise::Transcript transcript;
    transcript.meta.title = "Three hours";
    double start = 0.0;
    for (int i = 0; i < 10000; ++i) {
        std::string text;
        const int count = 8 + (i * 7) % 17;
        for (int w = 0; w < count; ++w) {
            text += (w == 0 ? "" : " ") + words[static_cast<std::size_t>(i + w * 3) % words.size()];
        }
        text += ".";
        const double length = 0.6 + static_cast<double>((i * 13) % 17) * 0.05;
        transcript.segments.push_back(
            {start, start + length, text, std::string(i % 3 == 0 ? "Speaker 2" : "Speaker 1")});
        start += length + 0.03;
    }
    transcript.segments[9876].text = "the needle nobody expects";
    return transcript;
}

double median_ms(int runs, const std::function<void()>& work) {
    std::vector<double> figures;
    for (int run = 0; run < runs; ++run) {
        const auto began = Clock::now();
        work();
        figures.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    }
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir user_data;
    qputenv("CLIPWISE_USER_DATA_DIR", user_data.path().toUtf8());
    QApplication app(argc, argv);
    const double rss_start = clipwise::bench::peak_rss_mib();

    clipwise::ui::MainWindow window([](const std::string&) { return "ready"; });
    window.resize(1180, 800);
    window.show();
    const clipwise::Transcript transcript = three_hours();
    const QString text = QString::fromStdString(transcript.timestamped_text());
    window.session().set_transcript(transcript);
    window._select_page(clipwise::ui::MainWindow::PageTranscript);
    QApplication::processEvents();

    const double fill = median_ms(5, [&] {
        window.transcript_page()->_set_transcript_text(text);
        QApplication::processEvents();
    });
    auto* search = window.transcript_page()->in_search;
    int found = 0;
    const double find = median_ms(5, [&] {
        search->clear();
        search->setText(QStringLiteral("NEEDLE NOBODY"));
        QApplication::processEvents();
        found += window.txt_transcript()->textCursor().hasSelection() ? 1 : 0;
    });
    std::size_t parsed = 0;
    const double parse = median_ms(5, [&] {
        // An edit invalidates the parsed copy, as typing does.
        window.txt_transcript()->appendPlainText(QString());
        parsed = window.session().transcript()->segments.size();
    });

    std::printf("transcript editor, %zu segments, %lld characters\n", transcript.segments.size(),
                static_cast<long long>(text.size()));
    std::printf("  fill the editor     %8.1f ms (median of 5)\n", fill);
    std::printf("  search              %8.1f ms (median of 5, found %d of 5)\n", find, found);
    std::printf("  parse back          %8.1f ms (median of 5, %zu segments)\n", parse, parsed);
    std::printf("  peak RSS            %8.1f MiB (%.1f MiB before the window)\n",
                clipwise::bench::peak_rss_mib(), rss_start);
    std::printf("  target: under 100 ms each\n");
    return 0;
}
