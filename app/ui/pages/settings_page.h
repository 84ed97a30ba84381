#pragma once

// The settings page: the default transcription quality, the program's folders and the actions
// on them (open, export, clear, reset), the models folder, the places of the model panels, the
// paths shown in Pro mode, the presets card, the About card and the legal card. Every action
// that deletes something asks first and reports how many items it removed.

#include <filesystem>
#include <functional>

#include <QString>
#include <QUrl>
#include <QWidget>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace clipwise::ui {

class WorkSession;
class PageHost;
class PresetsCard;

class SettingsPage : public QWidget {
    Q_OBJECT

public:
    SettingsPage(PageHost& host, WorkSession& session, QWidget* parent = nullptr);

    void retranslate();

    void _set_default_quality(const QString& value);
    bool _open_folder(const std::filesystem::path& path);
    void _open_data_folder();
    void _open_models_folder();
    void _open_temp_folder();
    void _export_local_data();
    void _clear_temp();
    void _clear_network_caches();
    void _clear_logs();
    void _reset_application_data();
    void _choose_models_folder();
    void _refresh_storage_labels();
    void _show_legal();
    void _refresh_remote_config();
    void _check_for_updates();
    void _update_about_ui();

    // Asks where to save; tests answer without a dialog. Empty: the user cancelled.
    std::function<QString(const QString& title, const QString& default_path, const QString& filter)>
        ask_save_path;
    // Asks for a folder; tests answer without a dialog. Empty: the user cancelled.
    std::function<QString(const QString& title, const QString& start)> ask_folder;
    // Hands a local folder or a web address to the desktop; true when the desktop took it.
    std::function<bool(const QUrl& url)> open_url;
    // The update dialog and the legal notice open through these; while one is unset its
    // button is hidden.
    std::function<void()> show_update_dialog;
    std::function<void()> show_legal_dialog;

    // Where the Whisper model rows and the local AI models card go.
    QVBoxLayout* whisper_models_slot = nullptr;
    QVBoxLayout* local_ai_models_slot = nullptr;

    // The widgets whose object names are style names (and the presets card and the Pro
    // card); the default quality box and the version labels are found by object name.
    QPushButton* btn_data_folder() const { return btn_data_folder_; }
    QPushButton* btn_export_data() const { return btn_export_data_; }
    QPushButton* btn_clear_temp() const { return btn_clear_temp_; }
    QPushButton* btn_clear_caches() const { return btn_clear_caches_; }
    QPushButton* btn_clear_logs() const { return btn_clear_logs_; }
    QPushButton* btn_reset_data() const { return btn_reset_data_; }
    QPushButton* btn_website() const { return btn_website_; }
    QLabel* lbl_model_cache() const { return lbl_model_cache_; }
    QPushButton* btn_choose_models() const { return btn_choose_models_; }
    QPushButton* btn_open_models() const { return btn_open_models_; }
    QPushButton* btn_open_temp() const { return btn_open_temp_; }
    QLabel* lbl_old_cache_note() const { return lbl_old_cache_note_; }
    QFrame* advanced_card() const { return advanced_card_; }
    QLabel* lbl_pro_paths() const { return lbl_pro_paths_; }
    PresetsCard* presets() const { return presets_; }
    QPushButton* btn_check_updates() const { return btn_check_updates_; }
    QPushButton* btn_legal() const { return btn_legal_; }

signals:
    // The default quality chosen here; the start page follows it.
    void defaultQualityChanged(const QString& quality);
    // The About card was refreshed; the engine chip follows it.
    void aboutShown();

private:
    QWidget* build_app_settings_card();
    QWidget* build_about_card();
    QWidget* build_legal_card();
    QString t(const char* key) const;
    void update_about_labels();
    // A modal Yes/No question whose default answer is No.
    bool confirm(const QString& title, const QString& text, bool warning = false);

    PageHost& host_;
    WorkSession& session_;
    QLabel* lbl_app_settings_ = nullptr;
    QLabel* lbl_def_quality_ = nullptr;
    QComboBox* cb_def_quality_ = nullptr;
    QPushButton* btn_data_folder_ = nullptr;
    QPushButton* btn_export_data_ = nullptr;
    QPushButton* btn_clear_temp_ = nullptr;
    QPushButton* btn_clear_caches_ = nullptr;
    QPushButton* btn_clear_logs_ = nullptr;
    QPushButton* btn_reset_data_ = nullptr;
    QPushButton* btn_website_ = nullptr;
    QLabel* lbl_model_cache_ = nullptr;
    QPushButton* btn_choose_models_ = nullptr;
    QPushButton* btn_open_models_ = nullptr;
    QPushButton* btn_open_temp_ = nullptr;
    QLabel* lbl_old_cache_note_ = nullptr;
    QFrame* advanced_card_ = nullptr;
    QLabel* lbl_pro_settings_ = nullptr;
    QLabel* lbl_pro_paths_ = nullptr;
    PresetsCard* presets_ = nullptr;
    QLabel* lbl_about_head_ = nullptr;
    QLabel* lbl_inst_ver_ = nullptr;
    QLabel* lbl_latest_ver_ = nullptr;
    QPushButton* btn_check_updates_ = nullptr;
    QLabel* lbl_legal_head_ = nullptr;
    QLabel* lbl_legal_short_ = nullptr;
    QPushButton* btn_legal_ = nullptr;
};

}  // namespace clipwise::ui
