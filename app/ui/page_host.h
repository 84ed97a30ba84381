#pragma once

// What a page of the main window may ask of the window around it: the shared state (settings,
// translator, current transcript and project, the media chosen for the next transcription, the
// background workers), the shell's status line, busy state and message boxes, navigation, and
// the few operations that one page offers the others. Pages never reach each other directly.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QString>
#include <QStringList>

#include "core/base/json_io.h"
#include "core/base/settings.h"
#include "core/base/transcript.h"
#include "core/content/content_settings.h"
#include "core/content/projects.h"
#include "ui/translations.h"
#include "ui/workers/worker.h"

class QWidget;

namespace clipwise::ui {

// The media that the next transcription reads.
struct MediaInput {
    std::optional<std::filesystem::path> path;     // a local file, or the imported audio
    QString title;                                 // file stem or online video title
    QString source_type = QStringLiteral("file");  // "file" or "youtube"
    QString source;                                // the file path or the address as entered
};

// The maker's web site, opened by the support button and the settings page.
inline constexpr const char* kMakerWebsite = "https://corvane.ai";

// The quality names as the setting `quality` stores them (the lists show them translated, see
// quality_choice.h).
inline const QStringList QUALITY_KEYS{QStringLiteral("Fast"), QStringLiteral("Balanced"),
                                      QStringLiteral("High Quality")};

// The background tasks of the window; at most one of each kind exists.
enum class WorkerSlot {
    Transcription,
    OnlineImport,
    Generation,
    LocalAiSetup,
    DiarizationSetup,
    WhisperInstall,
};

class PageHost {
public:
    // Page indexes of the stack, in navigation order.
    enum Page {
        PageStart,
        PagePrompt,
        PageTranscript,
        PageExport,
        PageHowTo,
        PageSettings,
        PageProjects,
        kPageCount
    };

    virtual ~PageHost() = default;

    // Shared state. Settings changes are written at once with `save_settings_map`.
    virtual settings::Map& settings_map() = 0;
    virtual void save_settings_map() = 0;
    virtual const Translator& translator() const = 0;
    virtual std::optional<Transcript>& current_transcript() = 0;
    virtual std::optional<content::Project>& project() = 0;
    // The current project, created (and made current) when there is none.
    virtual content::Project& _current_project_or_new() = 0;
    virtual MediaInput& media_input() = 0;
    // The worker of a kind (empty before the first one); a new one replaces a finished one.
    virtual std::unique_ptr<workers::Worker>& worker_slot(WorkerSlot slot) = 0;
    bool worker_running(WorkerSlot slot) {
        const auto& held = worker_slot(slot);
        return held && held->isRunning();
    }

    // The shell.
    virtual void _set_status(const QString& text) = 0;
    virtual void _busy(bool on) = 0;
    virtual void _warn(const QString& text) = 0;
    virtual void _show_notice(const QString& title, const QString& text) = 0;
    virtual void _select_page(int index) = 0;
    // Unsaved work exists; the autosave follows 2.5 s after the last change.
    virtual void _mark_dirty() = 0;
    // Enables or disables the buttons that start an import or a transcription.
    virtual void set_import_buttons_enabled(bool enabled) = 0;
    // The parent of the page's dialogs.
    virtual QWidget* dialog_parent() = 0;

    // Offered by one page to the others.
    // The transcript as the editor shows it; absent without a current transcript.
    virtual std::optional<Transcript> _working_transcript() = 0;
    // The names the user gave the speakers: the current project's, none without a project.
    content::SpeakerNames speaker_names() {
        const auto& held = project();
        return held ? held->speaker_names : content::SpeakerNames{};
    }
    // The working transcript with the speakers' names in place of their labels: what exports,
    // the master prompt and the generation read.
    std::optional<Transcript> named_working_transcript() {
        std::optional<Transcript> working = _working_transcript();
        if (working) {
            *working = content::with_speaker_names(*working, speaker_names());
        }
        return working;
    }
    // Fills the editor without marking the work unsaved.
    virtual void _set_transcript_text(const QString& text) = 0;
    // Appends one line to the editor while a transcription runs.
    virtual void append_transcript_line(const QString& line) = 0;
    // Rebuilds the master prompt; `warn` asks for a message when there is no transcript.
    virtual void _generate_prompt(bool warn) = 0;
    // Confirms and downloads a Whisper model; `start_after` starts the transcription when the
    // download succeeds.
    virtual void _install_whisper_model(const std::string& model_id, bool start_after) = 0;
    // A local AI installation is being confirmed or runs.
    virtual bool local_ai_install_busy() const = 0;
    // The provenance of the last local generation, for the LLM-ready exports.
    virtual std::optional<json::Json> last_generation_provenance() const = 0;
    // Starts a transcription of the current input (the import page's start button).
    virtual void _start_transcription() = 0;
    // Models were installed or removed, or the models folder moved.
    virtual void models_changed() = 0;

    // The prompt page's working state that a project and a preset capture.
    virtual content::ContentSettings _collect_content_settings() = 0;
    virtual void _apply_content_settings(const content::ContentSettings& settings) = 0;
    virtual QString master_prompt_text() = 0;
    virtual void set_master_prompt_text(const QString& text) = 0;
    // The generation whose cards hold unsaved edits, in its stored form; absent when none.
    virtual std::optional<json::Json> working_generation() = 0;
    // Makes a stored generation the last one and fills the cards from it; absent clears the
    // cards, the provenance banner and the generation status, and drops the working generation.
    virtual void show_generation(const std::optional<json::Json>& generation) = 0;

    // Whether the work holds unsaved changes. Marking it clean also drops a pending autosave:
    // saved work needs no recovery copy.
    virtual bool _is_dirty() const = 0;
    virtual void set_dirty(bool dirty) = 0;
    // The media input changed outside the start page; the start page shows it.
    virtual void input_changed() = 0;
    // The start page's quality follows the default quality chosen in the settings.
    virtual void set_quality(const QString& quality) = 0;
    // The remote configuration last fetched (the built-in defaults until then).
    virtual json::Json& remote_configuration() = 0;
    virtual void _refresh_engine_chip() = 0;
    // The model rows' actions, by model id: the local AI install or repair confirmation, the
    // removal of a local text model or a Whisper model (each asked first), and the folder of
    // a local text model.
    virtual void _start_local_ai_setup(bool repair, const std::string& model_id) = 0;
    virtual void _remove_local_model(const std::string& model_id) = 0;
    virtual void _open_local_model_folder(const std::string& model_id) = 0;
    virtual void _remove_whisper_model(const std::string& model_id) = 0;
    // Rewrites the local AI model rows (state, selection, enabled buttons).
    virtual void _refresh_local_ai_rows() = 0;
};

}  // namespace clipwise::ui
