#include "ui/workers/generation_worker.h"

#include "core/generation/generation_errors.h"
#include "core/generation/generator.h"

namespace clipwise::ui::workers {

// A runner stopped by the stop request can end in any kind of error; with the flag set, that
// error is the stop.
GenerationWorker::GenerationWorker(GenerationRequest request,
                                   generation::RunnerEnvironment environment, QObject* parent)
    : Worker(ErrorAfterStop::Stopped, parent),
      request_(std::move(request)),
      environment_(std::move(environment)) {}

void GenerationWorker::call_core() {
    const generation::TextModel* model = request_.model ? &*request_.model : nullptr;
    generation::CompletionFunction complete =
        request_.model_file
            ? generation::runner_complete(
                  generation::named_model_file(*request_.model_file, cancel_fn()), std::nullopt,
                  cancel_fn(), request_.device_mode.toStdString(), environment_)
            : generation::runner_complete(model, std::nullopt, cancel_fn(),
                                          request_.device_mode.toStdString(), environment_);
    if (!request_.constrain_answers) {
        complete.constrained_call = nullptr;
    }
    result_ = generation::generate(
        request_.transcript, request_.settings, complete, model, std::nullopt,
        [this](const std::string& stage) { emit progress(QString::fromStdString(stage)); },
        [this](const generation::LiveProgress& update) { emit live(update); });
    partial_ =
        !result_.warnings.empty() && result_.warnings.front() == generation::PARTIAL_RESULT_WARNING;
}

// If generate() throws, partial_ is still false, so a stop by error sends plain stopped() without
// outputs.
void GenerationWorker::emit_stopped() {
    if (partial_) {
        emit stopped_with_partial(result_);
    } else {
        emit stopped();
    }
}

bool GenerationWorker::is_stop_error(const std::exception_ptr& error) const {
    return error_is<generation::GenerationCancelled>(error);
}

}  // namespace clipwise::ui::workers
