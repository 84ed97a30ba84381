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
public:
    // How many characters of an export the preview shows.
    static constexpr int kPreviewCharacters = 8000;

    ExportPage(PageHost& host, WorkSession& session, QWidget* parent = nullptr);

    void retranslate();

    void _refresh_export_preview();
    void _do_export();

    // Asks where to save; tests answer without a dialog. Empty: the user cancelled.
    std::function<QString(const QString& title, const QString& default_path, const QString& filter)>
        ask_save_path;
    // The provenance of the last local generation, for the LLM-ready exports; absent when
    // there is none.
    std::function<std::optional<json::Json>()> generation_provenance;

    QLabel* lbl_export_head = nullptr;
    QLabel* lbl_format = nullptr;
    QComboBox* cb_format = nullptr;
    QPushButton* btn_export = nullptr;
    // Re-cuts SRT and VTT into cues that can be read on screen; only those two formats use it.
    QCheckBox* chk_readable = nullptr;
    // Speaker labels and the cue rules of the subtitle formats.
    SubtitleOptionsPanel* subtitle_options = nullptr;
    QLabel* lbl_preview = nullptr;
    QPlainTextEdit* txt_export_preview = nullptr;

    // The setting that keeps the subtitle choices (its stored form, subtitle_options.h).
    static constexpr const char* kSubtitleOptionsSetting = "subtitle_options";

    // The subtitle choices shown.
    content::SubtitleOptions current_subtitle_options() const;
    // The selected format's name as the exporters know it ("LLM-ready TXT"), whatever the
    // window's language shows.
    std::string selected_format() const;

private:
    // The selected format's export of the transcript, re-cut when readable subtitles are on.
    std::string export_content(const std::string& format, const Transcript& transcript) const;

    PageHost& host_;
    WorkSession& session_;
};

}  // namespace clipwise::ui
