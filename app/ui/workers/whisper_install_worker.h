#pragma once

// Installs one Whisper model in the background. Progress passes through as the stage and the
// stage's byte counts (the model manager works out its own percentage); the run ends with the
// model id, with a failure in plain words, or with a stop.

#include <exception>

#include "core/speech/whisper_models.h"
#include "ui/workers/worker.h"

namespace clipwise::ui::workers {

class WhisperInstallWorker : public Worker {
    Q_OBJECT

public:
    explicit WhisperInstallWorker(QString model_id, speech::ModelHubAccess hub = {},
                                  QObject* parent = nullptr);

    const QString& model_id() const { return model_id_; }

signals:
    void progress(const QString& stage, qint64 current, qint64 total);
    void finished_ok(const QString& model_id);
    void failed(const QString& message);
    void stopped();

protected:
    void call_core() override;
    bool is_stop_error(const std::exception_ptr& error) const override;
    void emit_finished() override { emit finished_ok(model_id_); }
    void emit_stopped() override { emit stopped(); }
    void emit_failed(const std::exception_ptr& error) override;

private:
    const QString model_id_;
    const speech::ModelHubAccess hub_;
};

}  // namespace clipwise::ui::workers
