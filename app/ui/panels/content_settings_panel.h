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

    // The widgets whose object names are style names, and the platform boxes by platform;
    // every other control is found by its member name as object name (the platform boxes as
    // `chk_platform_<platform>`).
    QLabel* lbl_content_setup() const { return lbl_content_setup_; }
    QFrame* extra_card() const { return extra_card_; }  // shown in Pro mode only
    const std::map<std::string, QCheckBox*>& platform_checks() const { return platform_checks_; }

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
    QLabel* lbl_content_setup_ = nullptr;
    QLabel* lbl_platforms_ = nullptr;
    std::map<std::string, QCheckBox*> platform_checks_;
    QLabel* lbl_output_type_ = nullptr;
    QCheckBox* chk_chapters_ = nullptr;
    QCheckBox* chk_clips_ = nullptr;
    QLabel* lbl_num_chapters_ = nullptr;
    QSpinBox* sp_chapters_ = nullptr;
    QLabel* lbl_num_titles_ = nullptr;
    QSpinBox* sp_titles_ = nullptr;
    QLabel* lbl_num_hashtags_ = nullptr;
    QSpinBox* sp_hashtags_ = nullptr;
    QLabel* lbl_out_lang_ = nullptr;
    QComboBox* cb_out_lang_ = nullptr;
    QLabel* lbl_style_ = nullptr;
    QComboBox* cb_style_ = nullptr;
    QLabel* lbl_thumb_ = nullptr;
    QCheckBox* chk_thumb_ = nullptr;
    QLabel* lbl_thumb_fmt_ = nullptr;
    QComboBox* cb_thumb_fmt_ = nullptr;
    QLabel* lbl_thumb_style_ = nullptr;
    QComboBox* cb_thumb_style_ = nullptr;
    QFrame* extra_card_ = nullptr;
    QLabel* lbl_extra_ = nullptr;
    QLabel* lbl_extra_hint_ = nullptr;
    QPlainTextEdit* txt_extra_ = nullptr;
};

}  // namespace clipwise::ui
