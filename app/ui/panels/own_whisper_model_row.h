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

    // Checks `folder` and, when it passes, remembers it; `done` (when set) is called with the
    // outcome on the interface thread.
    void use_folder(const std::filesystem::path& folder);
    void forget_folder();
    // Whether a check is running.
    bool checking() const;

    // Asks for a folder; tests answer without a dialog. Empty: the user cancelled.
    std::function<QString()> ask_folder;
    // Called after a check has ended, with whether the folder was taken.
    std::function<void(bool)> checked;

    QLabel* lbl_own_whisper = nullptr;
    QPushButton* btn_use_own_whisper = nullptr;
    QPushButton* btn_forget_own_whisper = nullptr;

private:
    struct Outcome;
    void finish_check();
    void show_state();

    PageHost& host_;
    WorkSession& session_;
    QThread* check_ = nullptr;
    std::shared_ptr<Outcome> outcome_;
};

}  // namespace clipwise::ui
