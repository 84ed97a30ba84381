#pragma once

// The master prompt card of the prompt page: the prompt for outside AI assistants, built from
// the work session's transcript and content settings, copied or exported. The box's text is the
// session's master prompt.

#include <chrono>
#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace clipwise::ui {

class PageHost;
class WorkSession;

class MasterPromptPanel : public QWidget {
    Q_OBJECT

public:
    // How long "Copied!" stays on the copy button.
    static constexpr std::chrono::milliseconds kCopiedShownFor{2500};

    MasterPromptPanel(PageHost& host, WorkSession& session, QWidget* parent = nullptr);

    void retranslate();

    void _generate_prompt(bool show_warning = true);
    void _copy_prompt();
    void _export_prompt(const QString& extension);
    // Builds the prompt again from the current transcript and content settings when the box
    // still holds the prompt as built, so that a copy or an export carries the edits made since;
    // text typed into the box stays as it is.
    void _refresh_built_prompt();

    // Asks where to save the prompt; tests answer without a dialog. Empty: cancelled.
    std::function<QString(const QString& title, const QString& default_path, const QString& filter)>
        ask_save_path;

    // The buttons, whose object names are style names; the box (`txt_prompt`) and the
    // transcript switch (`chk_include`) are found by name.
    QPushButton* btn_generate() const { return btn_generate_; }
    QPushButton* btn_copy() const { return btn_copy_; }
    QPushButton* btn_prompt_txt() const { return btn_prompt_txt_; }
    QPushButton* btn_prompt_md() const { return btn_prompt_md_; }

private:
    QWidget* build_card();
    QString t(const char* key) const;

    PageHost& host_;
    WorkSession& session_;
    QLabel* lbl_prompt_head_ = nullptr;
    QLabel* lbl_prompt_sub_ = nullptr;
    QCheckBox* chk_include_ = nullptr;
    QPushButton* btn_generate_ = nullptr;
    QPlainTextEdit* txt_prompt_ = nullptr;
    QPushButton* btn_copy_ = nullptr;
    QPushButton* btn_prompt_txt_ = nullptr;
    QPushButton* btn_prompt_md_ = nullptr;
    // The master prompt as last built, while the box still shows it unchanged; see
    // _refresh_built_prompt.
    std::optional<QString> _built_prompt;
};

}  // namespace clipwise::ui
