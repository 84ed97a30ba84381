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
#include "core/speech/transcription.h"
#include "ui/workers/worker.h"

Q_DECLARE_METATYPE(clipwise::Segment)
Q_DECLARE_METATYPE(clipwise::Transcript)

namespace clipwise::ui::workers {

class TranscriptionWorker : public Worker {
    Q_OBJECT

public:
    // The options as the caller chose them; the worker supplies their callbacks (status,
    // segments, reset, stop).
    TranscriptionWorker(std::filesystem::path input, speech::TranscriptionOptions options,
                        QObject* parent = nullptr);

    const std::filesystem::path& input() const { return input_; }
    const speech::TranscriptionOptions& options() const { return options_; }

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
    const std::filesystem::path input_;
    const speech::TranscriptionOptions options_;
    Transcript result_;
};

}  // namespace clipwise::ui::workers
