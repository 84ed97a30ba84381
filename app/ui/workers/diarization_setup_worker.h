#pragma once

// Installs the advanced speaker-diarization models in the background. Progress arrives as the
// stage and an overall percentage (the segmentation download fills 0–15, the embedding download
// and the rest 15–100).

#include <exception>
#include <optional>

#include "core/speech/diarization_setup.h"
#include "ui/workers/worker.h"

namespace clipwise::ui::workers {

class DiarizationSetupWorker : public Worker {
    Q_OBJECT

public:
    // The program's pinned model set.
    DiarizationSetupWorker();
    // Another plan (a set published by a test server).
    explicit DiarizationSetupWorker(speech::DiarizationSetupPlan plan);

signals:
    void progress(const QString& stage, int percent);
    void finished_ok();
    void failed(const QString& message);
    void stopped();

protected:
    void call_core() override;
    bool is_stop_error(const std::exception_ptr& error) const override;
    void emit_finished() override { emit finished_ok(); }
    void emit_stopped() override { emit stopped(); }
    void emit_failed(const std::exception_ptr& error) override { emit failed(error_text(error)); }

private:
    std::optional<speech::DiarizationSetupPlan> plan_;
};

}  // namespace clipwise::ui::workers
