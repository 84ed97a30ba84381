#pragma once

// Renders one clip in the background. Progress arrives as percentages; the run ends with the
// finished clip's path, a failure message, or a stop (ffmpeg ended, no partial file left).

#include <exception>

#include "core/clips/clip_renderer.h"
#include "ui/workers/worker.h"

namespace clipwise::ui::workers {

class ClipRenderWorker : public Worker {
    Q_OBJECT

public:
    explicit ClipRenderWorker(clips::ClipRenderRequest request, QObject* parent = nullptr);

signals:
    void progress(int percent);
    void finished_ok(const QString& path);
    void failed(const QString& message);
    void stopped();

protected:
    void call_core() override;
    bool is_stop_error(const std::exception_ptr& error) const override;
    void emit_finished() override;
    void emit_stopped() override { emit stopped(); }
    void emit_failed(const std::exception_ptr& error) override { emit failed(error_text(error)); }

private:
    clips::ClipRenderRequest request_;
    std::filesystem::path result_;
};

}  // namespace clipwise::ui::workers
