#pragma once

// Imports the audio of one online video in the background. Status lines arrive as `progress`;
// the run ends with the audio file and the video's title, with the import's message and
// translation key (the key is empty for an error that has no class), or with a stop.

#include <exception>
#include <string>

#include "core/media/online_import.h"
#include "ui/workers/worker.h"

namespace clipwise::ui::workers {

class YouTubeWorker : public Worker {
    Q_OBJECT

public:
    explicit YouTubeWorker(QString url, QObject* parent = nullptr);

    const QString& url() const { return url_; }

signals:
    void progress(const QString& text);
    void finished_ok(const QString& audio_path, const QString& title);
    void failed(const QString& message, const QString& key);
    void stopped();

protected:
    void call_core() override;
    bool is_stop_error(const std::exception_ptr& error) const override;
    void emit_finished() override;
    void emit_stopped() override { emit stopped(); }
    void emit_failed(const std::exception_ptr& error) override;

private:
    const QString url_;
    media::ImportedAudio result_;
};

}  // namespace clipwise::ui::workers
