#pragma once

// The subtitle choices of the export page: speaker labels on or off, and the rules of readable
// cues (characters per line, lines per cue, shortest and longest cue). Shown only for the
// subtitle formats; the cue rules are offered while readable subtitles are on.

#include <functional>

#include <QWidget>

#include "core/content/subtitle_options.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;

namespace clipwise::ui {

class Translator;

class SubtitleOptionsPanel : public QWidget {
public:
    explicit SubtitleOptionsPanel(QWidget* parent = nullptr);

    void retranslate(const Translator& tr);

    // Shows `options` without calling `changed` (nothing the user did).
    void set_options(const content::SubtitleOptions& options);
    // The choices shown, brought into their bounds; `readable` is the caller's.
    content::SubtitleOptions options(bool readable) const;
    // Offers the cue rules only while readable subtitles are on.
    void set_readable(bool readable);

    // Called when the user changes a choice.
    std::function<void()> changed;

    QCheckBox* chk_speaker_labels = nullptr;
    QLabel* lbl_line_chars = nullptr;
    QSpinBox* spin_line_chars = nullptr;
    QLabel* lbl_lines = nullptr;
    QSpinBox* spin_lines = nullptr;
    QLabel* lbl_min_cue = nullptr;
    QDoubleSpinBox* spin_min_cue = nullptr;
    QLabel* lbl_max_cue = nullptr;
    QDoubleSpinBox* spin_max_cue = nullptr;

private:
    void notify();
    bool loading_ = false;
    content::ReadableSettings loaded_;  // the rules last given to set_options
};

}  // namespace clipwise::ui
