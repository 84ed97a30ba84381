#pragma once

// The work of one window: what the pages share and what a project captures. The session owns
// the program settings and the translator, the media chosen for the next transcription, the
// transcript document, the project, the content settings, the master prompt text, the
// unsaved-work state with its autosave timer, the remote configuration and the background
// workers. Every change goes through a setter that emits the matching signal, so a page reads
// the session when it needs a value and listens to it to stay current; no page reads another
// page's widgets.
//
// The transcript exists once, as the session's document: the transcript page's views show and
// edit it, and every reader (master prompt, generation, exports, autosave, project save) reads
// it through `working_transcript` or `named_transcript`, which first take in what a view still
// holds as typing.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>
#include <QTimer>

#include "core/base/json_io.h"
#include "core/base/settings.h"
#include "core/base/transcript.h"
#include "core/content/content_settings.h"
#include "core/content/projects.h"
#include "core/content/transcript_document.h"
#include "ui/translations.h"
#include "ui/workers/worker.h"

namespace clipwise::ui {

// The media that the next transcription reads.
struct MediaInput {
    std::optional<std::filesystem::path> path;     // a local file, or the imported audio
    QString title;                                 // file stem or online video title
    QString source_type = QStringLiteral("file");  // "file" or "youtube"
    QString source;                                // the file path or the address as entered
};

// The background tasks of the window; at most one of each kind exists.
enum class WorkerSlot {
    Transcription,
    OnlineImport,
    Generation,
    LocalAiSetup,
    DiarizationSetup,
    WhisperInstall,
};

class WorkSession : public QObject {
    Q_OBJECT

public:
    // The autosave follows this long after the last change.
    static constexpr int kAutosaveDelayMs = 2500;
    // The name a project has until it gets a better one.
    static constexpr const char* kUntitled = "Untitled project";

    // A session over the stored settings; the translator speaks the setting `language`.
    explicit WorkSession(settings::Map settings, QObject* parent = nullptr);
    ~WorkSession() override;

    WorkSession(const WorkSession&) = delete;
    WorkSession& operator=(const WorkSession&) = delete;

    // Program settings: changed in place, then written at once with `save_settings`.
    settings::Map& settings() { return settings_; }
    const settings::Map& settings() const { return settings_; }
    void save_settings();
    const Translator& translator() const { return translator_; }
    // Switches the interface language and stores it.
    void set_language(const QString& code);
    // The remote configuration last fetched (the built-in defaults until then).
    json::Json& remote_configuration() { return remote_config_; }

    const MediaInput& media_input() const { return input_; }
    void set_media_input(MediaInput input);

    // The transcript document every view edits and every reader reads.
    content::TranscriptDocument& document() { return document_; }
    const content::TranscriptDocument& document() const { return document_; }
    // The transcript as it stands, without asking the views for typing: the document's rows;
    // while the document is empty (an emptied editor leaves the transcript in force) or a
    // transcription fills it line by line, the transcript held for the run, else the saved
    // version. Null without a transcript.
    const Transcript* transcript() const;
    // The document is about to be emptied for a run's rows: the transcript as it stands, edits
    // included, stays in force for every reader (and comes back should the run fail) until the
    // document is filled again (`release_held_transcript`) or a transcript comes from outside.
    void hold_transcript();
    void release_held_transcript() { held_.reset(); }
    // The transcript as recognised, opened or last saved: the version "Save changes" archives.
    const Transcript* saved_transcript() const { return saved_ ? &*saved_ : nullptr; }
    // A transcript from outside (a finished run, an opened, recovered or new project): the
    // document starts over from it, with the project's speaker names.
    void set_transcript(std::optional<Transcript> transcript);
    // The document as it is now becomes the saved version, and the document is clean.
    void mark_transcript_saved();
    // What the readers take: the views first hand in what is being typed (see
    // `pendingEditsWanted`), then the transcript as it stands.
    std::optional<Transcript> working_transcript();
    // A view's answer to pendingEditsWanted: row `row` reads `text` in a cell still open, which
    // the document takes as one step only when the cell closes. This reading only sees it.
    void offer_typing(std::size_t row, std::string text);
    // The working transcript with the speakers' names in place of their labels: what exports,
    // the master prompt and the generation read.
    std::optional<Transcript> named_transcript();

    // The project; null before one is opened or created.
    content::Project* project() { return project_ ? &*project_ : nullptr; }
    const content::Project* project() const { return project_ ? &*project_ : nullptr; }
    // The project, created (and made current) when there is none; call `project_edited` after
    // changing it.
    content::Project& project_or_new();
    void set_project(std::optional<content::Project> project);
    void project_edited();
    // The names the user gave the speakers: the project's, none without a project.
    content::SpeakerNames speaker_names() const;
    // The name a new project takes: the project's own, the input's title, the transcript's
    // title, else "Untitled Project".
    QString project_display_name() const;

    // The content settings as the user set them, and as they apply: the extra instructions
    // count only in Pro mode.
    const content::ContentSettings& stored_content_settings() const { return content_; }
    content::ContentSettings content_settings() const;
    void set_content_settings(const content::ContentSettings& settings);

    // The master prompt as shown (built or edited by the user).
    const QString& master_prompt() const { return master_prompt_; }
    void set_master_prompt(const QString& text);

    // Unsaved work. Marking it dirty (re)starts the autosave timer; marking it clean drops a
    // pending autosave, because saved work needs no recovery copy.
    bool is_dirty() const { return dirty_; }
    void mark_dirty();
    void set_dirty(bool dirty);
    QTimer& autosave_timer() { return autosave_timer_; }

    // The worker of a kind (empty before the first one); a new one replaces a finished one.
    std::unique_ptr<workers::Worker>& worker_slot(WorkerSlot slot);
    const std::unique_ptr<workers::Worker>& worker_slot(WorkerSlot slot) const;
    bool worker_running(WorkerSlot slot) const;
    // The running workers, in the order the close sequence waits for them.
    std::vector<workers::Worker*> running_workers() const;

    // Models were installed or removed, or the models folder moved.
    void notify_models_changed() { emit modelsChanged(); }

signals:
    void languageChanged();
    void mediaInputChanged();
    // A transcript came from outside and the document started over (see set_transcript).
    void transcriptChanged();
    // A reader is about to take the transcript: a view that holds typing not yet in the
    // document puts it there now, or offers it for this reading (`offer_typing`).
    void pendingEditsWanted();
    void projectChanged();
    void contentSettingsChanged();
    void masterPromptChanged();
    void dirtyChanged(bool dirty);
    void modelsChanged();
    // The autosave delay has passed since the last change.
    void autosaveDue();

private:
    settings::Map settings_;
    Translator translator_;
    json::Json remote_config_;
    MediaInput input_;
    // Declared before the document, whose signals read it.
    std::optional<Transcript> saved_;
    content::TranscriptDocument document_;
    std::optional<Transcript> held_;
    // Typing offered during the current working_transcript call.
    std::optional<std::pair<std::size_t, std::string>> typing_;
    std::optional<content::Project> project_;
    content::ContentSettings content_;
    QString master_prompt_;
    bool dirty_ = false;
    QTimer autosave_timer_;
    std::array<std::unique_ptr<workers::Worker>, 6> workers_;
};

}  // namespace clipwise::ui
