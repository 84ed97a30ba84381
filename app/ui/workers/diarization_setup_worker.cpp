/*
 * Runs the diarization model installation as a worker's core task, passing on progress as a stage
 * with an overall percentage and handing the worker's cancel function to the installer.
 */
#include "ui/workers/diarization_setup_worker.h"

#include "ui/workers/setup_progress.h"

namespace clipwise::ui::workers {

DiarizationSetupWorker::DiarizationSetupWorker() : Worker(ErrorAfterStop::Stopped) {}

DiarizationSetupWorker::DiarizationSetupWorker(speech::DiarizationSetupPlan plan)
    : Worker(ErrorAfterStop::Stopped), plan_(std::move(plan)) {}

void DiarizationSetupWorker::call_core() {
    const ProgressFn report = [this](const std::string& stage, std::int64_t current,
                                     std::int64_t total) {
        emit progress(QString::fromStdString(stage),
                      diarization_setup_percent(stage, current, total));
    };
    // plan_ is set only by the constructor that takes a plan; otherwise the installer's own
    // default applies.
    if (plan_) {
        speech::install_diarization(*plan_, report, cancel_fn());
    } else {
        speech::install_advanced_diarization(report, cancel_fn());
    }
}

// Only a cancelled download counts as a stop.
bool DiarizationSetupWorker::is_stop_error(const std::exception_ptr& error) const {
    return error_is<net::DownloadCancelled>(error);
}

}  // namespace clipwise::ui::workers
