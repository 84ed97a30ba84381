#pragma once

// "Use a GGUF file…" under the local text model selector: a GGUF model already on the disk,
// checked as a GGUF file, hashed and smoke-tested with the runner like a catalogue model (on a
// thread of its own, so the window stays responsive), then remembered in the setting
// `local_ai_own_models` and offered in the selector. The smoke test's receipt is kept in user
// data, never beside the user's file. "Remove from the list" forgets the selected one; the
// file itself is never touched.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QWidget>

#include "core/generation/local_ai_setup.h"
#include "core/generation/own_text_models.h"

class QLabel;
class QPushButton;
class QThread;

namespace clipwise::ui {

class PageHost;
class WorkSession;

class OwnTextModelRow : public QWidget {
    Q_OBJECT

public:
    OwnTextModelRow(PageHost& host, WorkSession& session, QWidget* parent = nullptr);
    ~OwnTextModelRow() override;

    void retranslate();

    // Checks and smoke-tests `file` with the runner of `device_mode` found through `env`; when
    // it passes, the model is remembered and `taken` is called with it.
    void use_file(const std::filesystem::path& file, const QString& device_mode,
                  const generation::LocalAiEnvironment& env);
    bool checking() const;
    // Shows the model selected in the selector (none: a catalogue model).
    void show_selected(const std::optional<generation::OwnTextModel>& model);

    // How the file is asked for; tests answer without a dialog. Empty: the user cancelled.
    void set_file_dialog(std::function<QString()> ask_file);

    // The "Use a GGUF file…" button was pressed and a file chosen.
    std::function<void(const std::filesystem::path&)> file_chosen;
    // A checked model was remembered.
    std::function<void(const generation::OwnTextModel&)> taken;
    // "Remove from the list" was pressed for the shown model.
    std::function<void(const generation::OwnTextModel&)> removed;

    // The buttons (their object names are style names); the line is `lbl_own_gguf`.
    QPushButton* btn_use_own_gguf() const { return btn_use_own_gguf_; }
    QPushButton* btn_remove_own_gguf() const { return btn_remove_own_gguf_; }

signals:
    // A check has ended; `taken` when the file is now offered.
    void checkEnded(bool taken);

private:
    struct Outcome;
    void finish_check();
    void show_state();

    PageHost& host_;
    WorkSession& session_;
    QThread* check_ = nullptr;
    std::shared_ptr<Outcome> outcome_;
    std::optional<generation::OwnTextModel> shown_;
    std::function<QString()> ask_file_;
    QLabel* lbl_own_gguf_ = nullptr;
    QPushButton* btn_use_own_gguf_ = nullptr;
    QPushButton* btn_remove_own_gguf_ = nullptr;
};

}  // namespace clipwise::ui
