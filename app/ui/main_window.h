#pragma once

// The program's single top-level window, a frame: a fixed-width sidebar (logo, navigation,
// engine chip, language buttons, Pro mode switch, support button) and, on the right, a heading
// above the page stack, a shared progress bar and a status line, plus the close sequence. What
// the pages share is the work session; the window builds the pages over it and wires their
// signals to each other in one place (wire_pages). Its own handlers are private: the sidebar's
// buttons, the stack and the session's signals reach them.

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
#include "ui/work_session.h"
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

class MainWindow : public QMainWindow, public PageHost {
    Q_OBJECT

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

    // Status and busy display. `_busy` is the transcription's busy state: an endless bar, the
    // import buttons disabled and the stop button enabled while on.
    void _set_status(const QString& text) override;
    void _busy(bool on) override;

    // Message boxes; terminal colour codes are removed from every text first. `_warn` waits
    // for OK; `_show_notice` returns at once and keeps the box in `_notice_box` while it is
    // shown (and after, until the next notice replaces it).
    void _warn(const QString& text) override;
    void _show_notice(const QString& title, const QString& text) override;

    // The first-launch acknowledgement, queued at the first show on a real display.
    virtual void _maybe_acknowledge_eula();

    // Opens a recording as the next input, as a drop on the window or "Open with" does; a file
    // the program cannot read gives its warning and changes nothing.
    bool open_recording(const std::filesystem::path& path);

    // The work the pages share.
    WorkSession& session() { return session_; }
    const WorkSession& session() const { return session_; }
    const Translator& translator() const { return session_.translator(); }

    // What the frame offers the pages (see page_host.h).
    void _select_page(int index) override;
    void set_import_buttons_enabled(bool enabled) override;
    QWidget* dialog_parent() override { return this; }

    // The pages and panels, and the shell's widgets whose object names are style names that
    // others share (`legal`, `navBtn`, `dangerSecondary`), so that a name cannot find them.
    ImportPage* import_page() const { return import_page_; }
    TranscriptPage* transcript_page() const { return transcript_page_; }
    ExportPage* export_page() const { return export_page_; }
    HowToPage* howto_page() const { return howto_page_; }
    SettingsPage* settings_page() const { return settings_page_; }
    ProjectsPage* projects_page() const { return projects_page_; }
    PromptPage* prompt_page() const { return prompt_page_; }
    WhisperInstaller* whisper_installer() const { return whisper_installer_; }
    ReadinessPanel* readiness_panel() const { return readiness_panel_; }
    QLabel* lbl_version() const { return lbl_version_; }
    QPushButton* btn_support() const { return btn_support_; }
    QPushButton* btn_stop_download() const { return btn_stop_download_; }
    // The three cards shown only in Pro mode.
    const std::vector<QWidget*>& _pro_widgets() const { return pro_widgets_; }
    // The last non-blocking notice, kept while it is shown.
    QMessageBox* _notice_box() const;
    // Whether the window has been shown at least once.
    bool _shown() const { return shown_; }

    // How long the close sequence waits for each running worker (kCloseWaitPerWorker).
    std::chrono::milliseconds close_wait_per_worker = kCloseWaitPerWorker;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // A recording dropped on the window becomes the next input.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    // Navigation and text: the sidebar's buttons and the stack call these.
    void _update_heading(int index);
    void _change_language(const QString& code);
    void _retranslate();
    void _refresh_engine_chip();
    // Pro mode, from the switch.
    void _toggle_pro(bool on);
    void _apply_pro_mode(bool on);

private:
    QString _engine_state_key() const;
    void _polish_critical_buttons();
    void _enable_button_feedback();
    QScrollArea* _scroll(QWidget* inner);

    QWidget* build_sidebar();
    QWidget* build_pages();
    // Connects what one page or panel tells to the others that follow it.
    void wire_pages();

    QStringList nav_keys_;
    WorkSession session_;
    EngineHealthProbe engine_probe_;
    bool shown_ = false;
    std::vector<QWidget*> pro_widgets_;
    QPointer<QMessageBox> notice_box_;

    ImportPage* import_page_ = nullptr;
    TranscriptPage* transcript_page_ = nullptr;
    ExportPage* export_page_ = nullptr;
    HowToPage* howto_page_ = nullptr;
    SettingsPage* settings_page_ = nullptr;
    ProjectsPage* projects_page_ = nullptr;
    PromptPage* prompt_page_ = nullptr;
    WhisperInstaller* whisper_installer_ = nullptr;
    ModelRows* model_rows_ = nullptr;
    ReadinessPanel* readiness_panel_ = nullptr;
    // The full model rows of the settings page.
    ModelManagerCards* model_manager_ = nullptr;

    QLabel* lbl_logo_ = nullptr;
    QLabel* lbl_brand_ = nullptr;
    QLabel* lbl_version_ = nullptr;
    QLabel* lbl_tagline_ = nullptr;
    QLabel* lbl_heading_ = nullptr;
    QLabel* lbl_engine_ = nullptr;
    QLabel* lbl_engine_state_ = nullptr;
    QLabel* lbl_pro_ = nullptr;
    QLabel* lbl_status_ = nullptr;
    QCheckBox* chk_pro_ = nullptr;
    QPushButton* btn_support_ = nullptr;
    QPushButton* btn_stop_download_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QButtonGroup* nav_group_ = nullptr;
    std::vector<QPushButton*> nav_buttons_;
    QMap<QString, QPushButton*> lang_buttons_;
};

}  // namespace clipwise::ui
