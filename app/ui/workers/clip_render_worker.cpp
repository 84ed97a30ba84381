#include "ui/workers/clip_render_worker.h"

#include "core/base/platform.h"
#include "core/clips/clip_errors.h"

namespace clipwise::ui::workers {

// A failure after a stop request is the stop itself (ffmpeg was ended on the way).
ClipRenderWorker::ClipRenderWorker(clips::ClipRenderRequest request, QObject* parent)
    : Worker(ErrorAfterStop::Stopped, parent), request_(std::move(request)) {}

void ClipRenderWorker::call_core() {
    clips::ClipRenderRequest request = request_;
    request.progress = [this](const std::string&, std::int64_t current, std::int64_t) {
        emit progress(static_cast<int>(current));
    };
    request.cancel = cancel_fn();
    result_ = clips::render_clip(request);
}

bool ClipRenderWorker::is_stop_error(const std::exception_ptr& error) const {
    return error_is<clips::ClipCancelledError>(error);
}

void ClipRenderWorker::emit_finished() {
    emit finished_ok(platform::to_qstring(result_));
}

}  // namespace clipwise::ui::workers
