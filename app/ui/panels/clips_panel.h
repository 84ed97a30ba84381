#pragma once

// The clips being rendered: a queue that renders one clip at a time, with a row per clip that
// says whether it waits, renders (with its progress from ffmpeg), is done, failed or was
// stopped, and offers stop, open and show-in-folder. The panel hides itself while it lists
// nothing.

#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QWidget>

#include "core/clips/clip_renderer.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace clipwise::ui {

class Translator;

namespace workers {
class ClipRenderWorker;
}

enum class ClipState { Queued, Running, Finished, Failed, Stopped };

// A clip asked for by its times in the recording, in seconds; `title` shows on a recording
// without picture.
struct ClipRequest {
    double from = 0.0;
    double to = 0.0;
    QString title;
};

class ClipsPanel : public QWidget {
    Q_OBJECT

public:
    explicit ClipsPanel(const Translator& translator, QWidget* parent = nullptr);
    // Stops the running clip and waits for it: no ffmpeg outlives the panel.
    ~ClipsPanel() override;

    // Adds a clip to the queue (it starts at once when nothing renders); returns its id.
    int enqueue(const QString& name, clips::ClipRenderRequest request);
    // Stops the clip: a running one ends (no file left), a queued one leaves the queue.
    void stop(int id);
    // Stops everything and waits for the running clip to end.
    void stop_all();

    ClipState state(int id) const;
    int percent(int id) const;
    QString message(int id) const;  // the failure's message; empty otherwise
    bool busy() const;

    QPushButton* stop_button(int id) const;
    QPushButton* open_button(int id) const;
    QPushButton* folder_button(int id) const;

    void retranslate();

    // Hands a file or folder to the desktop; tests replace it.
    std::function<void(const QString& path)> open_path;

signals:
    void clip_finished(const QString& path);
    void clip_failed(const QString& message);

private:
    struct Row {
        int id = 0;
        QString name;
        clips::ClipRenderRequest request;
        ClipState state = ClipState::Queued;
        int percent = 0;
        QString message;
        QWidget* frame = nullptr;
        QLabel* lbl_name = nullptr;
        QLabel* lbl_state = nullptr;
        QProgressBar* progress = nullptr;
        QPushButton* btn_stop = nullptr;
        QPushButton* btn_open = nullptr;
        QPushButton* btn_folder = nullptr;
    };

    Row* row(int id);
    const Row* row(int id) const;
    void start_next();
    void finish(int id, ClipState state, const QString& message = {});
    void show_row(const Row& row);

    const Translator& tr_;
    QLabel* lbl_head_ = nullptr;
    QVBoxLayout* rows_layout_ = nullptr;
    std::vector<std::unique_ptr<Row>> rows_;
    std::unique_ptr<workers::ClipRenderWorker> worker_;
    int running_ = 0;  // id of the running clip, 0 when none
    int next_id_ = 1;
};

}  // namespace clipwise::ui
