#pragma once

// The program's single top-level window: a fixed-width sidebar (logo, navigation, engine chip,
// language buttons, Pro mode switch, support button) and, on the right, a heading above the page
// stack, a shared progress bar and a status line. The window owns what the pages share: the
// settings map, the translator, the current transcript, the background workers and the autosave
// timer. The pages are built into the same object; their handlers are methods of it.
//
// Member names follow the window's documented interface (the release QA run drives a
// constructed window through them), so they are public and keep their leading underscores.
//
// The class deliberately has no Q_OBJECT: its translator member is called `tr`, which would
// collide with the static QObject::tr that Q_OBJECT declares. It needs no signals or slots of its
// own; every connection uses a member-function pointer or a lambda.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "core/base/json_io.h"
#include "core/base/settings.h"
#include "core/base/transcript.h"
#include "core/content/content_settings.h"
#include "core/content/projects.h"
#include "core/generation/output_records.h"
#include "core/generation/text_models.h"
#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/translations.h"
#include "ui/workers/worker.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QMessageBox;
class QDragEnterEvent;
class QDropEvent;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace clipwise::ui {

// Answers the engine chip's question for a transcription quality: the overall state of the
// health report, "ready", "partial" or "setup". Any other answer, and any error it raises,
// shows "Setup required".
using EngineHealthProbe = std::function<std::string(const std::string& quality)>;

class ExportPage;
class HowToPage;
class ImportPage;
class ProjectsPage;
class SettingsPage;
class LocalAiInstaller;
class ModelManagerCards;
class ModelRows;
class PromptPage;
class ReadinessPanel;
class TranscriptPage;
class WhisperInstaller;
struct LocalAiRow;
struct WhisperRow;

class MainWindow : public QMainWindow, public PageHost {
public:
    // The close sequence's limits: each running worker is waited for this long, and a close
    // that had to be refused is tried again after `kCloseRetryInterval`.
    static constexpr std::chrono::milliseconds kCloseWaitPerWorker{5000};
    static constexpr std::chrono::milliseconds kCloseRetryInterval{100};

    // Builds the whole window; it is not shown. Without a probe the engine chip asks the health
    // report of this computer (tests hand in their own answers).
    explicit MainWindow(EngineHealthProbe engine_probe = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The start-up checks that run after construction and before the window is shown; false
    // means the program is to end without showing the window. Runs the update check, then shows
    // what it learnt in the About card.
    bool run_startup_checks();
    // The start-up update check itself (tests ask a loopback service instead).
    virtual bool startup_update_check();

    // Navigation and text.
    void _update_heading(int index);
    void _change_language(const QString& code);
    void _retranslate();
    QString _engine_state_key() const;
    void _refresh_engine_chip() override;

    // Pro mode.
    void _toggle_pro(bool on);
    void _apply_pro_mode(bool on);

    // Status and busy display. `_busy` is the transcription's busy state: an endless bar, the
    // import buttons disabled and the stop button enabled while on.
    void _set_status(const QString& text) override;
    void _busy(bool on) override;

    // Message boxes; terminal colour codes are removed from every text first. `_warn` waits
    // for OK; `_show_notice` returns at once and keeps the box in `_notice_box` while it is
    // shown (and after, until the next notice replaces it).
    void _warn(const QString& text) override;
    void _show_notice(const QString& title, const QString& text) override;

    // Page helpers.
    void _polish_critical_buttons();
    void _enable_button_feedback();
    QScrollArea* _scroll(QWidget* inner);

    // The work's life, kept by the projects page: what counts as saveable, the autosave write,
    // the recovery offer at the first show, saving and loading a project.
    bool _has_saveable_content() const;
    void _autosave_now();
    void _maybe_offer_recovery();
    void _save_current_project();
    void _load_project(const content::Project& project);
    // The first-launch acknowledgement, queued at the first show on a real display.
    virtual void _maybe_acknowledge_eula();

    // Cancels a running transcription and a running online import.
    void _stop_transcription();

    // Opens a recording as the next input, as a drop on the window or "Open with" does; a file
    // the program cannot read gives its warning and changes nothing.
    bool open_recording(const std::filesystem::path& path);

    // What the pages share (see page_host.h).
    settings::Map& settings_map() override { return settings; }
    void save_settings_map() override;
    const Translator& translator() const override { return tr; }
    std::optional<Transcript>& current_transcript() override { return transcript; }
    std::optional<content::Project>& project() override { return current_project; }
    content::Project& _current_project_or_new() override;
    MediaInput& media_input() override { return input; }
    std::unique_ptr<workers::Worker>& worker_slot(WorkerSlot slot) override;
    void _select_page(int index) override;
    void _mark_dirty() override;
    void set_import_buttons_enabled(bool enabled) override;
    QWidget* dialog_parent() override { return this; }
    std::optional<Transcript> _working_transcript() override;
    void _set_transcript_text(const QString& text) override;
    void append_transcript_line(const QString& line) override;
    void _generate_prompt(bool warn) override;
    void _install_whisper_model(const std::string& model_id, bool start_after) override;
    bool local_ai_install_busy() const override;
    std::optional<json::Json> last_generation_provenance() const override;
    void _start_transcription() override;
    void models_changed() override;
    content::ContentSettings _collect_content_settings() override;
    void _apply_content_settings(const content::ContentSettings& applied) override;
    QString master_prompt_text() override;
    void set_master_prompt_text(const QString& text) override;
    std::optional<json::Json> working_generation() override;
    void show_generation(const std::optional<json::Json>& generation) override;
    bool _is_dirty() const override { return _dirty; }
    void set_dirty(bool dirty) override;
    void input_changed() override;
    void set_quality(const QString& quality) override;
    json::Json& remote_configuration() override { return remote_config; }
    void _start_local_ai_setup(bool repair, const std::string& model_id) override;
    void _remove_local_model(const std::string& model_id) override;
    void _open_local_model_folder(const std::string& model_id) override;
    void _remove_whisper_model(const std::string& model_id) override;
    void _refresh_local_ai_rows() override;

    // The handlers of the pages under the names the release QA run and the tests use.
    void _transcription_done(const Transcript& result);
    void _stop_active_download();
    void _refresh_export_preview();
    void _refresh_readiness_panel();
    // The prompt page's generations and the local AI install confirmation, by their names.
    std::optional<generation::GeneratedOutputs>& _last_generation();
    std::optional<generation::GeneratedOutputs>& _working_generation();
    QMessageBox* _local_ai_install_dialog() const;
    QAbstractButton* _local_ai_install_action() const;
    const std::optional<generation::TextModel>& _local_ai_install_model() const;
    // The model rows of the readiness panel and the settings page.
    std::vector<WhisperRow>& _wm_rows();
    std::vector<LocalAiRow>& _lam_rows();

    // The pages and panels built so far.
    ImportPage* import_page = nullptr;
    TranscriptPage* transcript_page = nullptr;
    ExportPage* export_page = nullptr;
    HowToPage* howto_page = nullptr;
    SettingsPage* settings_page = nullptr;
    ProjectsPage* projects_page = nullptr;
    PromptPage* prompt_page = nullptr;
    WhisperInstaller* whisper_installer = nullptr;
    ModelRows* model_rows = nullptr;
    ReadinessPanel* readiness_panel = nullptr;
    // The full model rows of the settings page.
    ModelManagerCards* model_manager = nullptr;

    // Shared state.
    settings::Map settings;
    Translator tr;
    std::optional<Transcript> transcript;
    std::optional<content::Project> current_project;
    // The media the next transcription reads.
    MediaInput input;
    bool _dirty = false;
    bool _shown = false;
    // The remote configuration last fetched; the built-in defaults until then.
    json::Json remote_config;

    // At most one worker of each kind; a finished worker stays until the next of its kind
    // replaces it.
    std::unique_ptr<workers::Worker> worker;              // transcription
    std::unique_ptr<workers::Worker> yt_worker;           // online import
    std::unique_ptr<workers::Worker> gen_worker;          // local generation
    std::unique_ptr<workers::Worker> setup_worker;        // local AI setup
    std::unique_ptr<workers::Worker> diarization_worker;  // advanced diarization setup
    std::unique_ptr<workers::Worker> whisper_worker;      // Whisper model install

    // Widgets shown only in Pro mode.
    std::vector<QWidget*> _pro_widgets;
    QPointer<QMessageBox> _notice_box;
    QTimer _autosave_timer;

    // How long the close sequence waits for each running worker (kCloseWaitPerWorker).
    std::chrono::milliseconds close_wait_per_worker = kCloseWaitPerWorker;

    // Shell widgets.
    QLabel* lbl_logo = nullptr;
    QLabel* lbl_brand = nullptr;
    QLabel* lbl_version = nullptr;
    QLabel* lbl_tagline = nullptr;
    QLabel* lbl_heading = nullptr;
    QLabel* lbl_engine = nullptr;
    QLabel* lbl_engine_state = nullptr;
    QLabel* lbl_pro = nullptr;
    QLabel* lbl_status = nullptr;
    QCheckBox* chk_pro = nullptr;
    QPushButton* btn_support = nullptr;
    QPushButton* btn_stop_download = nullptr;
    QProgressBar* progress = nullptr;
    QStackedWidget* stack = nullptr;
    QButtonGroup* nav_group = nullptr;
    QStringList nav_keys;
    std::vector<QPushButton*> nav_buttons;
    QMap<QString, QPushButton*> lang_buttons;

    // Workflow buttons of the import page (choose, start, YouTube, clear, stop) and of the
    // settings page (check for updates); null until those pages are built. They carry their
    // own style on top of the window's so they keep their contrast under any desktop theme.
    QPushButton* btn_choose = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_youtube = nullptr;
    QPushButton* btn_clear_file = nullptr;
    QPushButton* btn_stop = nullptr;
    QPushButton* btn_check_updates = nullptr;
    // The transcript editor of the transcript page.
    QPlainTextEdit* txt_transcript = nullptr;
    // Widgets of the prompt page that the release QA run and the tests use.
    QPlainTextEdit* txt_prompt = nullptr;
    std::map<std::string, QCheckBox*> platform_checks;
    QLabel* lbl_content_setup = nullptr;
    QCheckBox* chk_clips = nullptr;
    QCheckBox* chk_chapters = nullptr;
    QComboBox* cb_local_ai_model = nullptr;
    QPushButton* btn_setup_local_ai = nullptr;
    QPushButton* btn_generate_local = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // A recording dropped on the window becomes the next input.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* build_sidebar();
    QWidget* build_pages();
    QWidget* build_placeholder_page(int index);
    // The workers in the order the close sequence waits for them.
    std::vector<workers::Worker*> workers_in_close_order() const;

    EngineHealthProbe engine_probe_;
    // Texts of the placeholder pages, retranslated with the rest.
    std::vector<QLabel*> placeholder_labels_;
};

}  // namespace clipwise::ui
