#pragma once

// "Use a Whisper model folder…" beside the quality row of the start page: any CTranslate2
// Whisper folder already on the disk, checked (its files, configuration and vocabulary, and a
// real load, on a thread of its own so the window stays responsive) and remembered in the
// setting `whisper_model_folder`. While one is chosen, transcriptions use it instead of the
// quality's model; "Use the quality's model" forgets it (the folder itself is never touched).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QThread;

namespace clipwise::ui {

class PageHost;
class WorkSession;

class OwnWhisperModelRow : public QWidget {
    Q_OBJECT

public:
    // The setting that keeps the chosen folder (empty or absent: none).
    static constexpr const char* kSetting = "whisper_model_folder";

    OwnWhisperModelRow(PageHost& host, WorkSession& session, QWidget* parent = nullptr);
    ~OwnWhisperModelRow() override;

    void retranslate();

    // The remembered folder, while it still holds a complete model.
    std::optional<std::filesystem::path> folder() const;

    // Whether a check is running.
    bool checking() const;

    // How the folder is asked for; tests answer without a dialog. Empty: the user cancelled.
    void set_folder_dialog(std::function<QString()> ask_folder);

    // The buttons (their object names are style names); the line is `lbl_own_whisper`.
    QPushButton* btn_use_own_whisper() const { return btn_use_own_whisper_; }
    QPushButton* btn_forget_own_whisper() const { return btn_forget_own_whisper_; }

signals:
    // A check has ended; `taken` when the folder is now the one in use.
    void checkEnded(bool taken);

private:
    struct Outcome;
    // Checks `folder` on its own thread and, when it passes, remembers it.
    void use_folder(const std::filesystem::path& folder);
    void forget_folder();
    void finish_check();
    void show_state();

    PageHost& host_;
    WorkSession& session_;
    std::function<QString()> ask_folder_;
    QLabel* lbl_own_whisper_ = nullptr;
    QPushButton* btn_use_own_whisper_ = nullptr;
    QPushButton* btn_forget_own_whisper_ = nullptr;
    QThread* check_ = nullptr;
    std::shared_ptr<Outcome> outcome_;
};

}  // namespace clipwise::ui
