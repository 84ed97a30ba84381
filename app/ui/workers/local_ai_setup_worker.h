#pragma once

// Installs or repairs the local AI components (runner, text model, smoke test) in the
// background. Progress arrives as the stage, an overall percentage (runner 0–5, its CUDA runtime
// 5–10, the model 10–90, the rest 90–100) and the stage's own byte counts.

#include <cstdint>
#include <exception>
#include <filesystem>

#include "core/generation/local_ai_setup.h"
#include "core/generation/text_models.h"
#include "ui/workers/worker.h"

namespace clipwise::ui::workers {

struct LocalAiSetupRequest {
    bool repair = false;
    QString device_mode = QStringLiteral("auto");
    generation::TextModel model = generation::get_model();
};

class LocalAiSetupWorker : public Worker {
    Q_OBJECT

public:
    // The model's target path is worked out here, on the interface thread: the file the user
    // confirmed is the file the setup writes, whatever the settings say by the time it runs.
    explicit LocalAiSetupWorker(
        LocalAiSetupRequest request = {},
        generation::LocalAiEnvironment environment = generation::LocalAiEnvironment::current(),
        QObject* parent = nullptr);

    const std::filesystem::path& target_path() const { return target_path_; }
    const generation::TextModel& model() const { return request_.model; }

signals:
    void progress(const QString& stage, int percent, qint64 current, qint64 total);
    void finished_ok();
    void failed(const QString& message);
    void stopped();

protected:
    void call_core() override;
    bool is_stop_error(const std::exception_ptr& error) const override;
    void emit_finished() override { emit finished_ok(); }
    void emit_stopped() override { emit stopped(); }
    void emit_failed(const std::exception_ptr& error) override;

private:
    const LocalAiSetupRequest request_;
    const generation::LocalAiEnvironment environment_;
    const std::filesystem::path target_path_;
};

}  // namespace clipwise::ui::workers
