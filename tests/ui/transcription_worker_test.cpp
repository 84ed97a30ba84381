// The transcription worker with the real pipeline: espeak-ng speech, real ffmpeg, CTranslate2
// with the tiny.en model placed where the program looks for the quality's model. Segments arrive
// live and in order before the terminal signal; a stop keeps what was recognised; failures pass
// the pipeline's message on. Each run ends with exactly one terminal signal, as its last signal.

#include <unistd.h>
#include <cmath>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <QRegularExpression>
#include <QtTest>

#include "core/media/waveform.h"
#include "core/speech/transcription.h"
#include "core/speech/whisper_models.h"
#include "test_support/process_table.h"
#include "test_support/speech_fixture.h"
#include "test_support/temp_dir.h"
#include "ui/workers/transcription_worker.h"

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
using clipwise::Segment;
using clipwise::Transcript;
using clipwise::speech::Quality;
using clipwise::speech::SpeakerMode;
using clipwise::speech::TranscriptionOptions;
using clipwise::ui::workers::TranscriptionWorker;

namespace {

// Every signal of a run in arrival order, with the segments and transcripts it carried.
struct Run {
    QStringList events;
    QList<Segment> segments;
    QList<Transcript> transcripts;
    QStringList messages;

    Run(TranscriptionWorker& worker, QObject* context) {
        QObject::connect(&worker, &TranscriptionWorker::progress, context,
                         [this](const QString& text) { events << u"progress:"_qs + text; });
        QObject::connect(&worker, &TranscriptionWorker::segment, context,
                         [this](const Segment& segment) {
                             events << QStringLiteral("segment");
                             segments << segment;
                         });
        QObject::connect(&worker, &TranscriptionWorker::reset_segments, context,
                         [this] { events << QStringLiteral("reset_segments"); });
        QObject::connect(&worker, &TranscriptionWorker::finished_ok, context,
                         [this](const Transcript& transcript) {
                             events << QStringLiteral("finished_ok");
                             transcripts << transcript;
                         });
        QObject::connect(&worker, &TranscriptionWorker::stopped, context,
                         [this](const Transcript& transcript) {
                             events << QStringLiteral("stopped");
                             transcripts << transcript;
                         });
        QObject::connect(&worker, &TranscriptionWorker::failed, context,
                         [this](const QString& message) {
                             events << QStringLiteral("failed");
                             messages << message;
                         });
    }

    QStringList terminals() const {
        QStringList found;
        for (const QString& event : events) {
            if (event == u"finished_ok"_qs || event == u"stopped"_qs || event == u"failed"_qs) {
                found << event;
            }
        }
        return found;
    }
};

// Keeps the event loop running while the worker works, so that slots can react to its signals.
void run_to_end(TranscriptionWorker& worker, const Run& run) {
    QTRY_VERIFY_WITH_TIMEOUT(!run.terminals().isEmpty(), 180000);
    QVERIFY(worker.wait(10000));
    QTest::qWait(20);
}

// ffmpeg's messages name object addresses, which differ from run to run.
QString without_addresses(QString text) {
    return text.replace(QRegularExpression(QStringLiteral("0x[0-9a-f]+")), QStringLiteral("0x"));
}

bool same_segments(const QList<Segment>& live, const std::vector<Segment>& kept) {
    if (static_cast<std::size_t>(live.size()) != kept.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const Segment& a = live[static_cast<qsizetype>(i)];
        if (a.start != kept[i].start || a.end != kept[i].end || a.text != kept[i].text) {
            return false;
        }
    }
    return true;
}

}  // namespace

class TranscriptionWorkerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        talk_ = ts::synthesize_speech(dir_.path(), "talk", ts::two_window_talk());
        // The "Fast" quality's model folder holds the tiny.en model.
        const fs::path managed =
            clipwise::speech::whisper_model_dir(clipwise::speech::model_for_quality("Fast"));
        fs::create_directories(managed.parent_path());
        fs::create_directory_symlink(CLIPWISE_TEST_WHISPER_MODEL_DIR, managed);
    }

    // Segments arrive one by one before the transcript, which holds exactly them and the
    // run's source, its type and title.
    void transcribesLiveAndEndsWithTheTranscript() {
        TranscriptionOptions options;
        const auto input = talk_;
        options.quality = Quality::Fast;
        options.language = "English";
        options.source = "https://www.youtube.com/watch?v=talk";
        options.source_type = "youtube";
        options.title = "A talk \u2013 part one";
        options.speaker_mode = SpeakerMode::Basic;
        TranscriptionWorker worker(input, options);
        Run run(worker, this);
        worker.start();
        run_to_end(worker, run);

        QCOMPARE(run.terminals(), QStringList{u"finished_ok"_qs});
        QCOMPARE(run.events.last(), u"finished_ok"_qs);
        QVERIFY(run.events.first().startsWith(u"progress:"_qs));
        QVERIFY(run.segments.size() >= 2);
        const Transcript& transcript = run.transcripts.first();
        QVERIFY(same_segments(run.segments, transcript.segments));
        QCOMPARE(transcript.meta.source, std::string("https://www.youtube.com/watch?v=talk"));
        QCOMPARE(transcript.meta.source_type, std::string("youtube"));
        QCOMPARE(transcript.meta.title, std::string("A talk \u2013 part one"));
        QCOMPARE(transcript.meta.quality, std::string("Fast"));
        QVERIFY(transcript.meta.diarization);
        QVERIFY(ts::word_error_rate(ts::spoken_text(ts::two_window_talk()),
                                    transcript.full_text()) <= 0.25);
        // The waveform was read from the run's extracted audio: about one peak every 10 ms.
        const auto peaks = clipwise::media::remembered_peaks(talk_);
        QVERIFY(peaks.has_value());
        QVERIFY(std::abs(peaks->duration() - transcript.duration()) < 1.0);
    }

    // A stop request made as the first segment is handed over ends with `stopped` carrying
    // every segment delivered before it (those of the first decoding window), and no segment
    // comes after it. The request is made on the worker's thread, at the emission, so that how
    // fast this thread reacts cannot decide the outcome.
    void stopKeepsWhatWasRecognised() {
        TranscriptionOptions options;
        const auto input = talk_;
        options.quality = Quality::Fast;
        options.vad_filter = false;  // two decoding windows, so there is something left to stop
        TranscriptionWorker worker(input, options);
        Run run(worker, this);
        connect(
            &worker, &TranscriptionWorker::segment, &worker, [&worker] { worker.cancel(); },
            Qt::DirectConnection);
        worker.start();
        run_to_end(worker, run);

        QCOMPARE(run.terminals(), QStringList{u"stopped"_qs});
        QCOMPARE(run.events.last(), u"stopped"_qs);
        const Transcript& partial = run.transcripts.first();
        QVERIFY(!partial.segments.empty());
        QVERIFY(same_segments(run.segments, partial.segments));
        QVERIFY(partial.segments.back().end <= 30.0 + 1e-9);
    }

    void stopBeforeTheAudioIsExtracted() {
        TranscriptionOptions options;
        const auto input = talk_;
        options.quality = Quality::Fast;
        TranscriptionWorker worker(input, options);
        Run run(worker, this);
        worker.cancel();
        worker.start();
        run_to_end(worker, run);

        QCOMPARE(run.terminals(), QStringList{u"stopped"_qs});
        QCOMPARE(run.events.last(), u"stopped"_qs);
        QVERIFY(run.segments.isEmpty());
        QVERIFY(run.transcripts.first().segments.empty());
    }

    // A stop while ffmpeg extracts the audio of a long recording ends ffmpeg and removes the
    // partial audio before `stopped` arrives: nothing the run started is left.
    void stopWhileTheAudioIsExtracted() {
        ts::adopt_orphans();
        const fs::path recording = dir_.path() / "long.wav";
        ts::write_long_silent_wav(recording);
        const fs::path temp = user_data_.path() / "temp";
        TranscriptionOptions options;
        const auto input = recording;
        options.quality = Quality::Fast;
        TranscriptionWorker worker(input, options);
        Run run(worker, this);
        worker.start();
        const auto ffmpeg_writes = [&] {
            std::error_code ec;
            const auto children = ts::running_children_of(::getpid());
            return !fs::is_empty(temp, ec) &&
                   std::any_of(children.begin(), children.end(),
                               [](const auto& child) { return child.name == "ffmpeg"; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(ffmpeg_writes(), 120000);
        worker.cancel();
        run_to_end(worker, run);

        QCOMPARE(run.terminals(), QStringList{u"stopped"_qs});
        QVERIFY(run.transcripts.first().segments.empty());
        QCOMPARE(QString::fromStdString(ts::describe(ts::running_children_of(::getpid()))),
                 QString());
        std::error_code ec;
        QVERIFY(fs::is_empty(temp, ec));
    }

    // A file that is no media fails with the pipeline's own message, once.
    void failurePassesThePipelinesMessageOn() {
        const fs::path notes = dir_.path() / "notes.mp4";
        std::ofstream(notes) << "not a recording";
        QString direct;
        try {
            clipwise::speech::transcribe(notes);
        } catch (const std::exception& error) {
            direct = QString::fromUtf8(error.what());
        }
        QVERIFY(!direct.isEmpty());

        TranscriptionOptions options;
        const auto input = notes;
        TranscriptionWorker worker(input, options);
        Run run(worker, this);
        worker.start();
        run_to_end(worker, run);

        QCOMPARE(run.terminals(), QStringList{u"failed"_qs});
        QCOMPARE(run.events.last(), u"failed"_qs);
        QCOMPARE(run.messages.size(), 1);
        QCOMPARE(without_addresses(run.messages.first()), without_addresses(direct));
    }

private:
    ts::ScopedUserData user_data_;
    ts::TempDir dir_;
    fs::path talk_;
};

QTEST_GUILESS_MAIN(TranscriptionWorkerTest)
#include "transcription_worker_test.moc"
