#include "ui/panels/clips_panel.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/base/platform.h"
#include "ui/page_widgets.h"
#include "ui/style.h"
#include "ui/translations.h"
#include "ui/workers/clip_render_worker.h"

namespace clipwise::ui {

namespace {

namespace names = style::object_name;

QString state_key(ClipState state) {
    switch (state) {
        case ClipState::Queued:
            return QStringLiteral("clip_queued");
        case ClipState::Running:
            return QStringLiteral("clip_running");
        case ClipState::Finished:
            return QStringLiteral("clip_done");
        case ClipState::Failed:
            return QStringLiteral("clip_failed");
        case ClipState::Stopped:
            break;
    }
    return QStringLiteral("clip_stopped");
}

}  // namespace

ClipsPanel::ClipsPanel(const Translator& translator, QWidget* parent)
    : QWidget(parent), tr_(translator) {
    setObjectName(QStringLiteral("clips_panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lbl_head_ = named_label(names::groupLabel);
    layout->addWidget(lbl_head_);
    rows_layout_ = new QVBoxLayout;
    layout->addLayout(rows_layout_);
    open_path = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    setVisible(false);
    retranslate();
}

ClipsPanel::~ClipsPanel() {
    stop_all();
}

int ClipsPanel::enqueue(const QString& name, clips::ClipRenderRequest request) {
    auto added = std::make_unique<Row>();
    Row& entry = *added;
    entry.id = next_id_++;
    entry.name = name;
    entry.request = std::move(request);
    entry.frame = new QWidget;
    auto* line = new QHBoxLayout(entry.frame);
    line->setContentsMargins(0, 0, 0, 0);
    entry.lbl_name = new QLabel(name);
    entry.lbl_state = new QLabel;
    entry.progress = new QProgressBar;
    entry.progress->setRange(0, 100);
    entry.btn_stop = new QPushButton;
    entry.btn_stop->setObjectName(QLatin1String(names::stop));
    entry.btn_open = new QPushButton;
    entry.btn_folder = new QPushButton;
    for (QPushButton* button : {entry.btn_open, entry.btn_folder}) {
        button->setObjectName(QLatin1String(names::secondary));
    }
    line->addWidget(entry.lbl_name, 1);
    line->addWidget(entry.lbl_state);
    line->addWidget(entry.progress, 1);
    line->addWidget(entry.btn_stop);
    line->addWidget(entry.btn_open);
    line->addWidget(entry.btn_folder);
    rows_layout_->addWidget(entry.frame);
    const int id = entry.id;
    connect(entry.btn_stop, &QPushButton::clicked, this, [this, id] { stop(id); });
    connect(entry.btn_open, &QPushButton::clicked, this,
            [this, id] { open_path(platform::to_qstring(row(id)->request.output)); });
    connect(entry.btn_folder, &QPushButton::clicked, this,
            [this, id] { open_path(platform::to_qstring(row(id)->request.output.parent_path())); });
    rows_.push_back(std::move(added));
    setVisible(true);
    retranslate();
    start_next();
    return id;
}

void ClipsPanel::stop(int id) {
    Row* entry = row(id);
    if (!entry) {
        return;
    }
    if (entry->state == ClipState::Queued) {
        finish(id, ClipState::Stopped);
    } else if (entry->state == ClipState::Running && worker_) {
        worker_->cancel();
    }
}

void ClipsPanel::stop_all() {
    for (const auto& entry : rows_) {
        if (entry->state == ClipState::Queued) {
            entry->state = ClipState::Stopped;
            show_row(*entry);
        }
    }
    if (worker_) {
        worker_->cancel();
        worker_->wait();
    }
}

ClipState ClipsPanel::state(int id) const {
    const Row* entry = row(id);
    return entry ? entry->state : ClipState::Stopped;
}

int ClipsPanel::percent(int id) const {
    const Row* entry = row(id);
    return entry ? entry->percent : 0;
}

QString ClipsPanel::message(int id) const {
    const Row* entry = row(id);
    return entry ? entry->message : QString();
}

bool ClipsPanel::busy() const {
    return running_ != 0;
}

QPushButton* ClipsPanel::stop_button(int id) const {
    const Row* entry = row(id);
    return entry ? entry->btn_stop : nullptr;
}

QPushButton* ClipsPanel::open_button(int id) const {
    const Row* entry = row(id);
    return entry ? entry->btn_open : nullptr;
}

QPushButton* ClipsPanel::folder_button(int id) const {
    const Row* entry = row(id);
    return entry ? entry->btn_folder : nullptr;
}

void ClipsPanel::retranslate() {
    lbl_head_->setText(tr_.t(QStringLiteral("clips_heading")));
    for (const auto& entry : rows_) {
        entry->btn_stop->setText(tr_.t(QStringLiteral("clip_stop")));
        entry->btn_open->setText(tr_.t(QStringLiteral("clip_open")));
        entry->btn_folder->setText(tr_.t(QStringLiteral("clip_show_folder")));
        set_accessible(entry->progress, entry->name);
        show_row(*entry);
    }
}

ClipsPanel::Row* ClipsPanel::row(int id) {
    for (const auto& entry : rows_) {
        if (entry->id == id) {
            return entry.get();
        }
    }
    return nullptr;
}

const ClipsPanel::Row* ClipsPanel::row(int id) const {
    return const_cast<ClipsPanel*>(this)->row(id);
}

void ClipsPanel::start_next() {
    if (running_ != 0) {
        return;
    }
    for (const auto& entry : rows_) {
        if (entry->state != ClipState::Queued) {
            continue;
        }
        entry->state = ClipState::Running;
        running_ = entry->id;
        show_row(*entry);
        const int id = entry->id;
        // The worker before has sent its last signal (this may run inside its delivery): it is
        // waited for and handed to the event loop to delete.
        if (worker_) {
            worker_->wait();
            worker_.release()->deleteLater();
        }
        worker_ = std::make_unique<workers::ClipRenderWorker>(entry->request);
        connect(worker_.get(), &workers::ClipRenderWorker::progress, this, [this, id](int value) {
            if (Row* running = row(id)) {
                running->percent = value;
                show_row(*running);
            }
        });
        connect(worker_.get(), &workers::ClipRenderWorker::finished_ok, this,
                [this, id](const QString& path) {
                    finish(id, ClipState::Finished);
                    emit clip_finished(path);
                });
        connect(worker_.get(), &workers::ClipRenderWorker::failed, this,
                [this, id](const QString& text) {
                    finish(id, ClipState::Failed, text);
                    emit clip_failed(text);
                });
        connect(worker_.get(), &workers::ClipRenderWorker::stopped, this,
                [this, id] { finish(id, ClipState::Stopped); });
        worker_->start();
        return;
    }
}

void ClipsPanel::finish(int id, ClipState state, const QString& message) {
    Row* entry = row(id);
    if (!entry) {
        return;
    }
    entry->state = state;
    entry->message = message;
    if (state == ClipState::Finished) {
        entry->percent = 100;
    }
    show_row(*entry);
    if (running_ == id) {
        running_ = 0;
        start_next();
    }
}

void ClipsPanel::show_row(const Row& entry) {
    QString state = tr_.t(state_key(entry.state));
    if (entry.state == ClipState::Failed && !entry.message.isEmpty()) {
        entry.lbl_state->setToolTip(entry.message);
    }
    entry.lbl_state->setText(state);
    entry.progress->setValue(entry.percent);
    entry.progress->setVisible(entry.state == ClipState::Running ||
                               entry.state == ClipState::Queued);
    entry.btn_stop->setVisible(entry.state == ClipState::Running ||
                               entry.state == ClipState::Queued);
    entry.btn_open->setVisible(entry.state == ClipState::Finished);
    entry.btn_folder->setVisible(entry.state == ClipState::Finished);
}

}  // namespace clipwise::ui
