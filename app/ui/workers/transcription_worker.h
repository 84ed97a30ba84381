#pragma once

// Transcribes one media file in the background. Status lines arrive as `progress`, each
// recognised segment as `segment` while decoding goes on, and `reset_segments` says that the
// segments shown so far are void (the run starts over on another device). The run ends with the
// transcript, with a failure, or with a stop that still carries what was recognised so far.

#include <exception>
#include <filesystem>
#include <optional>

#include <QMetaType>

#include "core/base/transcript.h"
#include "ui/workers/worker.h"

Q_DECLARE_METATYPE(clipwise::Segment)
Q_DECLARE_METATYPE(clipwise::Transcript)

namespace clipwise::ui::workers {

struct TranscriptionRequest {
    std::filesystem::path input_path;
    QString quality = QStringLiteral("Balanced");
    QString language = QStringLiteral("Auto Detect");
    bool diarization = false;
    QString source;  // the file path or the online address as entered; empty: the input path
    QString source_type = QStringLiteral("file");
    QString title;
    QString device_mode = QStringLiteral("auto");
    QString compute_type = QStringLiteral("Auto");
    int beam_override = 0;
    int batch_size = 0;   // 0: the engine's default
    int cpu_threads = 0;  // 0: the engine's automatic choice
    bool vad_filter = true;
    int max_speakers = 2;
    QString speaker_mode = QStringLiteral("off");
    bool advanced_fallback = true;
    // A Whisper model folder of the user's own, used instead of the quality's model.
    std::optional<std::filesystem::path> model_dir;
};

class TranscriptionWorker : public Worker {
    Q_OBJECT

public:
    explicit TranscriptionWorker(TranscriptionRequest request, QObject* parent = nullptr);

    const TranscriptionRequest& request() const { return request_; }

signals:
    void progress(const QString& text);
    void segment(const clipwise::Segment& segment);
    void reset_segments();
    void finished_ok(const clipwise::Transcript& transcript);
    void failed(const QString& message);
    void stopped(const clipwise::Transcript& partial);

protected:
    void call_core() override;
    void emit_finished() override { emit finished_ok(result_); }
    void emit_stopped() override { emit stopped(result_); }
    void emit_failed(const std::exception_ptr& error) override { emit failed(error_text(error)); }

private:
    const TranscriptionRequest request_;
    Transcript result_;
};

}  // namespace clipwise::ui::workers
