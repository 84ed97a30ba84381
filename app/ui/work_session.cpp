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
    // An edit is unsaved work, once there is a transcript and no run is filling the document.
    connect(&document_, &content::TranscriptDocument::edited, this, [this] {
        if (saved_ && !worker_running(WorkerSlot::Transcription)) {
            mark_dirty();
        }
    });
    // The project keeps the speakers' names; a project is made only when there are names.
    connect(&document_, &content::TranscriptDocument::speakersChanged, this, [this] {
        const content::SpeakerNames& names = document_.speaker_names();
        if (speaker_names() != names && (project_ || !names.empty())) {
            project_or_new().speaker_names = names;
        }
    });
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

const Transcript* WorkSession::transcript() const {
    if (!saved_) {
        return nullptr;
    }
    if (document_.size() == 0 || worker_running(WorkerSlot::Transcription)) {
        return held_ ? &*held_ : &*saved_;
    }
    return &document_.transcript();
}

void WorkSession::hold_transcript() {
    if (transcript() && transcript() != &*saved_) {
        held_ = working_transcript();
    }
}

void WorkSession::set_transcript(std::optional<Transcript> transcript) {
    held_.reset();
    saved_ = std::move(transcript);
    document_.set_transcript(saved_ ? *saved_ : Transcript{}, speaker_names());
    emit transcriptChanged();
}

void WorkSession::mark_transcript_saved() {
    if (saved_ && document_.size() > 0) {
        saved_->segments = document_.segments();
    }
    document_.mark_clean();
}

std::optional<Transcript> WorkSession::working_transcript() {
    typing_.reset();
    emit pendingEditsWanted();
    const Transcript* current = transcript();
    if (!current) {
        return std::nullopt;
    }
    Transcript working = *current;
    if (typing_ && current == &document_.transcript() && typing_->first < working.segments.size()) {
        Segment& typed = working.segments[typing_->first];
        typed.text = std::move(typing_->second);
        typed.words.reset();  // as the document's own text edit does
    }
    typing_.reset();
    return working;
}

void WorkSession::offer_typing(std::size_t row, std::string text) {
    typing_.emplace(row, std::move(text));
}

std::optional<Transcript> WorkSession::named_transcript() {
    std::optional<Transcript> working = working_transcript();
    if (!working) {
        return std::nullopt;
    }
    return content::with_speaker_names(*working, speaker_names());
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
    if (saved_ && !saved_->meta.title.empty()) {
        return q(saved_->meta.title);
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
