#pragma once

// Runs one local generation in the background: the runner-backed completion for the device
// mode, then the whole generation (prompt, answer, grounding, record). Progress arrives as the
// generator's stage names; the run ends with the checked outputs, a failure, or a stop.

#include <exception>
#include <filesystem>
#include <optional>

#include <QMetaType>

#include "core/base/transcript.h"
#include "core/content/content_settings.h"
#include "core/generation/generator.h"
#include "core/generation/output_records.h"
#include "core/generation/runner_runtime.h"
#include "core/generation/text_models.h"
#include "ui/workers/worker.h"

Q_DECLARE_METATYPE(clipwise::generation::GeneratedOutputs)
Q_DECLARE_METATYPE(clipwise::generation::LiveProgress)

namespace clipwise::ui::workers {

struct GenerationRequest {
    Transcript transcript;
    content::ContentSettings settings;
    std::optional<generation::TextModel> model;  // absent: the catalogue's default model
    QString device_mode = QStringLiteral("auto");
    // Whether the runner is handed the answer grammar; off only for a model that cannot follow
    // one (the answer readers then take whatever it writes).
    bool constrain_answers = true;
    // A GGUF file of the user's own, run in place of `model`; the provenance names the file and
    // its SHA-256, read at the start of the run.
    std::optional<std::filesystem::path> model_file;
};

class GenerationWorker : public Worker {
    Q_OBJECT

public:
    explicit GenerationWorker(
        GenerationRequest request,
        generation::RunnerEnvironment environment = generation::RunnerEnvironment::current(),
        QObject* parent = nullptr);

signals:
    void progress(const QString& text);
    // While the runner works: stage, tokens, speed, time left and the fields complete so far.
    void live(const clipwise::generation::LiveProgress& progress);
    void finished_ok(const clipwise::generation::GeneratedOutputs& outputs);
    void failed(const QString& message);
    void stopped();
    // Stopped with fields complete: they are kept, checked, as a result marked partial. Emitted
    // instead of `stopped`.
    void stopped_with_partial(const clipwise::generation::GeneratedOutputs& outputs);

protected:
    void call_core() override;
    bool is_stop_error(const std::exception_ptr& error) const override;
    void emit_finished() override { emit finished_ok(result_); }
    void emit_stopped() override;
    void emit_failed(const std::exception_ptr& error) override { emit failed(error_text(error)); }

private:
    const GenerationRequest request_;
    const generation::RunnerEnvironment environment_;
    generation::GeneratedOutputs result_;
    bool partial_ = false;
};

}  // namespace clipwise::ui::workers
