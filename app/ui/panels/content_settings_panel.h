#pragma once

// The content settings card of the prompt page: platforms, output types, counts, output
// language, style, thumbnail options and, in Pro mode, extra instructions. The controls show the
// work session's content settings and write every change back to it at once; nothing reads the
// controls back.

#include <map>
#include <string>

#include <QWidget>

#include "core/content/content_settings.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QSpinBox;

namespace clipwise::ui {

class WorkSession;

class ContentSettingsPanel : public QWidget {
    Q_OBJECT

public:
    explicit ContentSettingsPanel(WorkSession& session, QWidget* parent = nullptr);

    void retranslate();
    // Chapters need YouTube: without it the chapter controls are off and disabled.
    void _sync_platform_output_controls();

    QLabel* lbl_content_setup = nullptr;
    QLabel* lbl_platforms = nullptr;
    std::map<std::string, QCheckBox*> platform_checks;
    QLabel* lbl_output_type = nullptr;
    QCheckBox* chk_chapters = nullptr;
    QCheckBox* chk_clips = nullptr;
    QLabel* lbl_num_chapters = nullptr;
    QSpinBox* sp_chapters = nullptr;
    QLabel* lbl_num_titles = nullptr;
    QSpinBox* sp_titles = nullptr;
    QLabel* lbl_num_hashtags = nullptr;
    QSpinBox* sp_hashtags = nullptr;
    QLabel* lbl_out_lang = nullptr;
    QComboBox* cb_out_lang = nullptr;
    QLabel* lbl_style = nullptr;
    QComboBox* cb_style = nullptr;
    QLabel* lbl_thumb = nullptr;
    QCheckBox* chk_thumb = nullptr;
    QLabel* lbl_thumb_fmt = nullptr;
    QComboBox* cb_thumb_fmt = nullptr;
    QLabel* lbl_thumb_style = nullptr;
    QComboBox* cb_thumb_style = nullptr;
    QFrame* extra_card = nullptr;  // shown in Pro mode only
    QLabel* lbl_extra = nullptr;
    QLabel* lbl_extra_hint = nullptr;
    QPlainTextEdit* txt_extra = nullptr;

private:
    QWidget* build_card();
    void fill_output_languages();
    // The controls to the session, and the session's settings into the controls.
    void push_content_settings();
    content::ContentSettings read_content_widgets() const;
    void show_content_settings();
    void fill_content_widgets(const content::ContentSettings& settings);
    QString t(const char* key) const;

    WorkSession& session_;
    bool showing_content_settings_ = false;
};

}  // namespace clipwise::ui
