#pragma once

// The export page: the working transcript in one of the export formats, previewed live and
// written to a file the user picks; every export is recorded in the project's history.

#include <functional>
#include <optional>
#include <string>

#include <QString>
#include <QWidget>

#include "core/base/json_io.h"
#include "core/base/transcript.h"
#include "core/content/subtitle_options.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace clipwise::ui {

class WorkSession;
class PageHost;
class SubtitleOptionsPanel;

class ExportPage : public QWidget {
    Q_OBJECT

public:
    // How many characters of an export the preview shows.
    static constexpr int kPreviewCharacters = 8000;
    // The setting that keeps the subtitle choices (its stored form, subtitle_options.h).
    static constexpr const char* kSubtitleOptionsSetting = "subtitle_options";

    ExportPage(PageHost& host, WorkSession& session, QWidget* parent = nullptr);

    void retranslate();

    // "Export now" (its object name is its style's, so it is reached here).
    QPushButton* btn_export() const { return btn_export_; }
    // The subtitle choices shown.
    content::SubtitleOptions current_subtitle_options() const;
    // The selected format's name as the exporters know it ("LLM-ready TXT"), whatever the
    // window's language shows.
    std::string selected_format() const;

    // Asks where to save; tests answer without a dialog. Empty: the user cancelled.
    std::function<QString(const QString& title, const QString& default_path, const QString& filter)>
        ask_save_path;
    // The provenance of the last local generation, for the LLM-ready exports; absent when
    // there is none.
    std::function<std::optional<json::Json>()> generation_provenance;

public slots:
    // The preview of the working transcript in the chosen format (when the page is shown).
    void _refresh_export_preview();

signals:
    // An export was written to `path` and recorded in the project.
    void exported(const QString& path);

private slots:
    void _do_export();

private:
    // The selected format's export of the transcript, re-cut when readable subtitles are on.
    std::string export_content(const std::string& format, const Transcript& transcript) const;

    PageHost& host_;
    WorkSession& session_;
    QLabel* lbl_export_head_ = nullptr;
    QLabel* lbl_format_ = nullptr;
    QComboBox* cb_format_ = nullptr;
    QPushButton* btn_export_ = nullptr;
    // Re-cuts SRT and VTT into cues that can be read on screen; only those two formats use it.
    QCheckBox* chk_readable_ = nullptr;
    // Speaker labels and the cue rules of the subtitle formats.
    SubtitleOptionsPanel* subtitle_options_ = nullptr;
    QLabel* lbl_preview_ = nullptr;
    QPlainTextEdit* txt_export_preview_ = nullptr;
};

}  // namespace clipwise::ui
