// The transcript editor with a three-hour transcript of 10,000 segments: filling the page (the
// segment rows and the text view), a search, reading the text view back into segments (with the
// recognised times kept), a replace-all as one undoable step and its undo, each the median of
// several runs, on the real window offscreen; the waveform of a three-hour 16 kHz recording
// (peaks computed from the WAV, then read back from the cache) with the memory it costs; and
// the process's peak memory. Prints figures; never fails on a time.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>

#include "bench_common.h"
#include "core/base/transcript.h"
#include "core/content/transcript_document.h"
#include "core/media/waveform.h"
#include "ui/main_window.h"
#include "ui/pages/transcript_page.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fills the transcript by arithmetic on the index, with no randomness, so each run times the same
// text. Segments last from 0.6 to 1.4 seconds, 1.0 on average; with the 0.03-second gaps, 10,000
// of them come to about 10,300 seconds, or 2 hours 52 minutes.
clipwise::Transcript three_hours() {
    const std::vector<std::string> words = {"so",     "today", "we",       "talk",   "about",
                                            "local",  "tools", "making",   "videos", "people",
                                            "really", "enjoy", "watching", "again",  "later"};
    clipwise::Transcript transcript;
    transcript.meta.title = "Three hours";
    double start = 0.0;
    for (int i = 0; i < 10000; ++i) {
        std::string text;
        // Between 8 and 24 words: segment 0 has 8, segment 1 has 15 and segment 3 has 12.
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
    // The only segment with these words, and so near the end that a search from the top has to
    // pass almost the whole text.
    transcript.segments[9876].text = "the needle nobody expects";
    return transcript;
}

// `runs` must be at least 1, since the middle of an empty list would be read otherwise; of 5 runs
// the third fastest is returned.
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

// A three-hour mono 16 kHz 16-bit WAV of a slowly swelling tone, written in blocks.
void write_long_wav(const std::filesystem::path& path, double seconds) {
    const auto samples = static_cast<std::uint32_t>(seconds * 16000.0);
    const std::uint32_t data = samples * 2;
    std::ofstream out(path, std::ios::binary);
    const auto put32 = [&](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            out.put(static_cast<char>((value >> shift) & 0xffU));
        }
    };
    const auto put16 = [&](unsigned value) {
        out.put(static_cast<char>(value & 0xffU));
        out.put(static_cast<char>((value >> 8) & 0xffU));
    };
    out.write("RIFF", 4);
    put32(36 + data);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(16000);
    put32(32000);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(data);
    std::vector<char> block(1 << 16);
    std::uint32_t written = 0;
    while (written < samples) {
        const std::uint32_t count = std::min<std::uint32_t>(
            samples - written, static_cast<std::uint32_t>(block.size() / 2));
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t at = written + i;
            const auto value =
                static_cast<std::int16_t>(((at * 37U) % 2000U) * ((at / 16000U) % 16U));
            block[2 * i] = static_cast<char>(value & 0xff);
            block[2 * i + 1] = static_cast<char>((value >> 8) & 0xff);
        }
        out.write(block.data(), static_cast<std::streamsize>(count * 2));
        written += count;
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir user_data;
    qputenv("CLIPWISE_USER_DATA_DIR", user_data.path().toUtf8());
    QApplication app(argc, argv);
    const double rss_start = clipwise::bench::peak_rss_mib();
    // The waveform of three hours first, before the window, so that the peak memory it adds is
    // its own: computed from the WAV (just written, so read from the page cache), then read back
    // from the cache file.
    QTemporaryDir media;
    const std::filesystem::path wav =
        std::filesystem::path(media.path().toStdString()) / "long.wav";
    write_long_wav(wav, 3 * 3600.0);
    const std::filesystem::path cache = wav.parent_path() / "long.waveform";
    const double rss_before_wave = clipwise::bench::peak_rss_mib();
    auto began = Clock::now();
    const clipwise::media::WaveformPeaks peaks = clipwise::media::load_waveform(wav, cache, wav);
    const double wave_ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    const double rss_after_wave = clipwise::bench::peak_rss_mib();
    began = Clock::now();
    const clipwise::media::WaveformPeaks again = clipwise::media::load_waveform(wav, cache, wav);
    const double cached_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - began).count();

    clipwise::ui::MainWindow window([](const std::string&) { return "ready"; });
    window.resize(1180, 800);
    window.show();
    const clipwise::Transcript transcript = three_hours();
    const QString text = QString::fromStdString(transcript.timestamped_text());
    window.session().set_transcript(transcript);
    window._select_page(clipwise::ui::MainWindow::PageTranscript);
    QApplication::processEvents();

    auto* table = window.findChild<QTableView*>(QStringLiteral("tbl_segments"));
    const double fill = median_ms(5, [&] {
        window.transcript_page()->_set_transcript_text(text);
        QApplication::processEvents();
    });
    const int rows = table != nullptr ? table->model()->rowCount() : -1;
    auto* search = window.findChild<QLineEdit*>(QStringLiteral("in_search"));
    int found = 0;
    const double find = median_ms(5, [&] {
        search->clear();
        search->setText(QStringLiteral("NEEDLE NOBODY"));
        QApplication::processEvents();
        found += window.findChild<QPlainTextEdit*>(QStringLiteral("txt_transcript"))
                         ->textCursor()
                         .hasSelection()
                     ? 1
                     : 0;
    });
    std::size_t parsed = 0;
    const double parse = median_ms(5, [&] {
        // An edit of the text view, read back into the document and handed to the session.
        window.findChild<QPlainTextEdit*>(QStringLiteral("txt_transcript"))
            ->appendPlainText(QString());
        parsed = window.session().working_transcript()->segments.size();
    });

    // Replace-all over every row (about 7,000 of them hold "today"), as one step, and its undo.
    clipwise::content::TranscriptDocument& document = window.session().document();
    std::size_t replaced = 0;
    double undo_ms = 0.0;
    const double replace = median_ms(5, [&] {
        replaced = document.replace_all("today", "this evening", {});
        QApplication::processEvents();
        const auto undo_began = Clock::now();
        document.undo();
        QApplication::processEvents();
        undo_ms = std::chrono::duration<double, std::milli>(Clock::now() - undo_began).count();
    });

    std::printf("transcript editor, %zu segments, %lld characters\n", transcript.segments.size(),
                static_cast<long long>(text.size()));
    std::printf("  fill the page       %8.1f ms (median of 5; %d rows, text view included)\n", fill,
                rows);
    std::printf("  search              %8.1f ms (median of 5, found %d of 5)\n", find, found);
    std::printf("  parse back          %8.1f ms (median of 5, %zu segments)\n", parse, parsed);
    std::printf("  replace all         %8.1f ms (median of 5, %zu replaced; undo %.1f ms)\n",
                replace, replaced, undo_ms);
    std::printf(
        "  waveform, 3 h WAV   %8.1f ms (%zu peaks; peak RSS %.1f -> %.1f MiB, +%.1f MiB)\n",
        wave_ms, peaks.size(), rss_before_wave, rss_after_wave, rss_after_wave - rss_before_wave);
    std::printf("  waveform from cache %8.1f ms (%s, %lld bytes)\n", cached_ms,
                again == peaks ? "same peaks" : "DIFFERENT PEAKS",
                static_cast<long long>(std::filesystem::file_size(cache)));
    std::printf("  peak RSS            %8.1f MiB (%.1f MiB before the window)\n",
                clipwise::bench::peak_rss_mib(), rss_start);
    std::printf(
        "  targets: fill < 100 ms, replace all < 200 ms, waveform < 5000 ms and < 50 MiB\n");
    return 0;
}
