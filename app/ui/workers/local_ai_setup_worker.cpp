/*
 * Runs the setup for the request and path fixed at construction, turns its stage reports into an
 * overall percentage, and words certificate failures differently from other errors.
 */
#include "ui/workers/local_ai_setup_worker.h"

#include "core/generation/generation_errors.h"
#include "core/net/setup_errors.h"
#include "core/net/tls_trust.h"
#include "ui/workers/setup_progress.h"

namespace clipwise::ui::workers {

// Members initialise in declaration order, so target_path_ reads the already filled request_, not
// the moved-from parameter. Keep request_ declared before it.
LocalAiSetupWorker::LocalAiSetupWorker(LocalAiSetupRequest request,
                                       generation::LocalAiEnvironment environment, QObject* parent)
    : Worker(ErrorAfterStop::Stopped, parent),
      request_(std::move(request)),
      environment_(std::move(environment)),
      target_path_(generation::resolved_model_path(request_.model, std::nullopt)) {}

void LocalAiSetupWorker::call_core() {
    const ProgressFn report = [this](const std::string& stage, std::int64_t current,
                                     std::int64_t total) {
        // Half of the "model" stage gives 10 + 0.5 * 80 = 50 percent.
        emit progress(QString::fromStdString(stage), local_ai_setup_percent(stage, current, total),
                      current, total);
    };
    generation::setup_local_ai(request_.repair, report, cancel_fn(), request_.model, target_path_,
                               request_.device_mode.toStdString(), environment_);
}

bool LocalAiSetupWorker::is_stop_error(const std::exception_ptr& error) const {
    return error_is<net::DownloadCancelled, generation::GenerationCancelled>(error);
}

// The error is rethrown only to inspect it. Any error that is not a certificate problem leaves the
// try block and reaches the last emit; the return above it keeps a certificate error from sending
// failed() twice.
void LocalAiSetupWorker::emit_failed(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        if (net::is_certificate_error(caught)) {
            // One handshake with the model's host tells a wrong clock from an intercepting proxy.
            emit failed(
                QString::fromStdString(net::friendly_download_error(caught, request_.model.url)));
            return;
        }
    } catch (...) {
    }
    emit failed(error_text(error));
}

}  // namespace clipwise::ui::workers
