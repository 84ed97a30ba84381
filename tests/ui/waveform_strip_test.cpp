// The waveform strip over a document, driven with the mouse and the keyboard: a click asks to
// play from the time under it, dragging a segment's edge moves that time as one undo step (never
// past the segment's other edge), zoom by Ctrl+wheel and keys, and the peaks of a real recording
// computed in the background and written to the cache file.

#include <filesystem>

#include <QSignalSpy>
#include <QtTest>

#include "core/base/transcript.h"
#include "core/content/transcript_document.h"
#include "test_support/media_fixtures.h"
#include "test_support/temp_dir.h"
#include "ui/panels/waveform_strip.h"

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
using clipwise::Segment;
using clipwise::Transcript;
using clipwise::ui::WaveformStrip;

class WaveformStripTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        Transcript transcript;
        transcript.segments = {{1.0, 2.0, "one", std::string("Speaker 1")},
                               {2.5, 4.0, "two", std::string("Speaker 2")}};
        document_ = std::make_unique<clipwise::content::TranscriptDocument>();
        document_->set_transcript(transcript);
        strip_ = std::make_unique<WaveformStrip>(*document_);
        strip_->resize(400, 80);
        clipwise::media::WaveformPeaks peaks;
        peaks.low.assign(1600, -20);  // 16 s
        peaks.high.assign(1600, 20);
        strip_->set_peaks(peaks);
        strip_->show();
        QVERIFY(QTest::qWaitForWindowExposed(strip_.get()));
    }

    void cleanup() {
        strip_.reset();
        document_.reset();
    }

    void clickAsksToPlayFromThere() {
        QSignalSpy seeks(strip_.get(), &WaveformStrip::seekRequested);
        const QPoint at(static_cast<int>(strip_->x_of(3.2)), 40);  // inside a segment
        QTest::mouseClick(strip_.get(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(seeks.size(), 1);
        QVERIFY(std::abs(seeks[0][0].toDouble() - 3.2) <= strip_->seconds_per_pixel());
        QVERIFY(!document_->can_undo());  // a click changes nothing
    }

    void draggingAnEdgeMovesThatTime() {
        const double per_pixel = strip_->seconds_per_pixel();
        const int end_x = static_cast<int>(std::lround(strip_->x_of(2.0)));
        QTest::mousePress(strip_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(end_x, 40));
        QMouseEvent move(QEvent::MouseMove, QPointF(end_x + 10, 40),
                         strip_->mapToGlobal(QPointF(end_x + 10, 40)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(strip_.get(), &move);
        QTest::mouseRelease(strip_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(end_x + 10, 40));
        const double moved = document_->segments()[0].end;
        QVERIFY2(std::abs(moved - (2.0 + 10 * per_pixel)) <= per_pixel,
                 qPrintable(QString::number(moved)));
        QCOMPARE(document_->segments()[0].start, 1.0);
        QVERIFY(document_->undo());
        QCOMPARE(document_->segments()[0].end, 2.0);

        // A start dragged past its own end stops at the end.
        const int start_x = static_cast<int>(std::lround(strip_->x_of(2.5)));
        QTest::mousePress(strip_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(start_x, 40));
        QTest::mouseRelease(strip_.get(), Qt::LeftButton, Qt::NoModifier,
                            QPoint(static_cast<int>(strip_->x_of(6.0)), 40));
        QCOMPARE(document_->segments()[1].start, 4.0);
        QCOMPARE(document_->segments()[1].end, 4.0);
    }

    void zoomsByWheelAndKeys() {
        const double before = strip_->seconds_per_pixel();
        QWheelEvent wheel(QPointF(200, 40), strip_->mapToGlobal(QPointF(200, 40)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(strip_.get(), &wheel);
        QVERIFY(strip_->seconds_per_pixel() < before);
        strip_->setFocus();
        QTest::keyClick(strip_.get(), Qt::Key_Minus);
        QTest::keyClick(strip_.get(), Qt::Key_Minus);
        QVERIFY(strip_->seconds_per_pixel() > before);
        // Never wider than the whole recording on the strip.
        for (int i = 0; i < 20; ++i) {
            QTest::keyClick(strip_.get(), Qt::Key_Minus);
        }
        QVERIFY(strip_->seconds_per_pixel() * strip_->width() <= 16.0 + 1e-9);
        QCOMPARE(strip_->view_start(), 0.0);
    }

    void peaksOfARecordingComeFromTheBackground() {
        ts::TempDir dir;
        const fs::path video = ts::make_video(dir.path() / "clip.mp4", 2.0, true);
        const fs::path cache = dir.path() / "clip.waveform";
        strip_->load(video, cache);
        QVERIFY(!strip_->has_peaks());
        QTRY_VERIFY_WITH_TIMEOUT(strip_->has_peaks(), 60000);
        QVERIFY(fs::exists(cache));
        // A strip that goes while its peaks are being computed stops the work and waits for it.
        strip_->load(video, std::nullopt);
        strip_.reset();
    }

private:
    std::unique_ptr<clipwise::content::TranscriptDocument> document_;
    std::unique_ptr<WaveformStrip> strip_;
};

QTEST_MAIN(WaveformStripTest)
#include "waveform_strip_test.moc"
