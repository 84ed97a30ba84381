#include "ui/work_session.h"

#include <utility>

#include "core/content/speaker_names.h"
#include "core/net/remote_config.h"
#include "ui/qt_text.h"

namespace clipwise::ui {

namespace {

// The close sequence waits for the workers in this order.
constexpr std::array<WorkerSlot, 6> kCloseOrder = {
    WorkerSlot::Transcription, WorkerSlot::OnlineImport,     WorkerSlot::Generation,
    WorkerSlot::LocalAiSetup,  WorkerSlot::DiarizationSetup, WorkerSlot::WhisperInstall};

}  // namespace

WorkSession::WorkSession(settings::Map settings, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      translator_(q(json::get_string(settings_, "language", "en"))),
      remote_config_(net::DEFAULT_CONFIG()) {
    autosave_timer_.setSingleShot(true);
    autosave_timer_.setInterval(kAutosaveDelayMs);
    connect(&autosave_timer_, &QTimer::timeout, this, &WorkSession::autosaveDue);
}

WorkSession::~WorkSession() {
    // A worker must have ended before it is destroyed. After a normal close none is running;
    // a session that ends early stops its workers here and waits for them.
    const auto running = running_workers();
    for (workers::Worker* still_running : running) {
        still_running->cancel();
    }
    for (workers::Worker* still_running : running) {
        still_running->wait();
    }
}

void WorkSession::save_settings() {
    settings::save_settings(settings_);
}

void WorkSession::set_language(const QString& code) {
    translator_.set_language(code);
    settings_["language"] = code.toStdString();
    save_settings();
    emit languageChanged();
}

void WorkSession::set_media_input(MediaInput input) {
    input_ = std::move(input);
    emit mediaInputChanged();
}

void WorkSession::set_transcript(std::optional<Transcript> transcript) {
    transcript_ = std::move(transcript);
    emit transcriptChanged();
}

std::optional<Transcript> WorkSession::named_transcript() const {
    if (!transcript_) {
        return std::nullopt;
    }
    return content::with_speaker_names(*transcript_, speaker_names());
}

content::Project& WorkSession::project_or_new() {
    if (!project_) {
        const QString name = project_display_name();
        project_.emplace();
        project_->name = name.toStdString();
        emit projectChanged();
    }
    return *project_;
}

void WorkSession::set_project(std::optional<content::Project> project) {
    project_ = std::move(project);
    emit projectChanged();
}

void WorkSession::project_edited() {
    emit projectChanged();
}

content::SpeakerNames WorkSession::speaker_names() const {
    return project_ ? project_->speaker_names : content::SpeakerNames{};
}

QString WorkSession::project_display_name() const {
    if (project_ && !project_->name.empty() && project_->name != kUntitled) {
        return q(project_->name);
    }
    if (!input_.title.isEmpty()) {
        return input_.title;
    }
    if (transcript_ && !transcript_->meta.title.empty()) {
        return q(transcript_->meta.title);
    }
    return QLatin1String(kUntitled);
}

content::ContentSettings WorkSession::content_settings() const {
    content::ContentSettings applied = content_;
    if (!json::get_bool(settings_, "pro_mode", false)) {
        applied.extra_instructions.clear();
    }
    return applied;
}

void WorkSession::set_content_settings(const content::ContentSettings& settings) {
    if (settings.to_dict() == content_.to_dict()) {
        return;
    }
    content_ = settings;
    emit contentSettingsChanged();
}

void WorkSession::set_master_prompt(const QString& text) {
    if (text == master_prompt_) {
        return;
    }
    master_prompt_ = text;
    emit masterPromptChanged();
}

void WorkSession::mark_dirty() {
    dirty_ = true;
    autosave_timer_.start();
    emit dirtyChanged(true);
}

void WorkSession::set_dirty(bool dirty) {
    const bool changed = dirty != dirty_;
    dirty_ = dirty;
    if (!dirty) {
        autosave_timer_.stop();
    }
    if (changed) {
        emit dirtyChanged(dirty);
    }
}

std::unique_ptr<workers::Worker>& WorkSession::worker_slot(WorkerSlot slot) {
    return workers_.at(static_cast<std::size_t>(slot));
}

const std::unique_ptr<workers::Worker>& WorkSession::worker_slot(WorkerSlot slot) const {
    return workers_.at(static_cast<std::size_t>(slot));
}

bool WorkSession::worker_running(WorkerSlot slot) const {
    const auto& held = worker_slot(slot);
    return held && held->isRunning();
}

std::vector<workers::Worker*> WorkSession::running_workers() const {
    std::vector<workers::Worker*> running;
    for (WorkerSlot slot : kCloseOrder) {
        if (worker_running(slot)) {
            running.push_back(worker_slot(slot).get());
        }
    }
    return running;
}

}  // namespace clipwise::ui
