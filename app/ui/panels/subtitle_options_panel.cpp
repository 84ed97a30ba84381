#include "ui/panels/subtitle_options_panel.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>
#include <utility>

#include "ui/page_widgets.h"
#include "ui/translations.h"

namespace clipwise::ui {

SubtitleOptionsPanel::SubtitleOptionsPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("subtitle_options"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    chk_speaker_labels = new QCheckBox;
    chk_speaker_labels->setObjectName(QStringLiteral("chk_speaker_labels"));
    grid->addWidget(chk_speaker_labels, 0, 0, 1, 4);

    const auto whole = [](int low, int high) {
        auto* box = new QSpinBox;
        box->setRange(low, high);
        return box;
    };
    const auto seconds = [](double low, double high) {
        auto* box = new QDoubleSpinBox;
        box->setRange(low, high);
        box->setDecimals(2);
        box->setSingleStep(0.25);
        return box;
    };
    lbl_line_chars = new QLabel;
    spin_line_chars =
        whole(static_cast<int>(content::MIN_LINE_CHARS), static_cast<int>(content::MAX_LINE_CHARS));
    lbl_lines = new QLabel;
    spin_lines =
        whole(static_cast<int>(content::MIN_CUE_LINES), static_cast<int>(content::MAX_CUE_LINES));
    lbl_min_cue = new QLabel;
    spin_min_cue = seconds(content::MIN_CUE_SECONDS_LOWEST, content::MAX_CUE_SECONDS_HIGHEST);
    lbl_max_cue = new QLabel;
    spin_max_cue = seconds(content::MIN_CUE_SECONDS_LOWEST, content::MAX_CUE_SECONDS_HIGHEST);
    spin_line_chars->setObjectName(QStringLiteral("spin_line_chars"));
    spin_lines->setObjectName(QStringLiteral("spin_lines"));
    spin_min_cue->setObjectName(QStringLiteral("spin_min_cue"));
    spin_max_cue->setObjectName(QStringLiteral("spin_max_cue"));
    grid->addWidget(lbl_line_chars, 1, 0);
    grid->addWidget(spin_line_chars, 1, 1);
    grid->addWidget(lbl_lines, 1, 2);
    grid->addWidget(spin_lines, 1, 3);
    grid->addWidget(lbl_min_cue, 2, 0);
    grid->addWidget(spin_min_cue, 2, 1);
    grid->addWidget(lbl_max_cue, 2, 2);
    grid->addWidget(spin_max_cue, 2, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    set_options({});
    connect(chk_speaker_labels, &QCheckBox::toggled, this, [this] { notify(); });
    for (QSpinBox* box : {spin_line_chars, spin_lines}) {
        connect(box, &QSpinBox::valueChanged, this, [this] { notify(); });
    }
    for (QDoubleSpinBox* box : {spin_min_cue, spin_max_cue}) {
        connect(box, &QDoubleSpinBox::valueChanged, this, [this] { notify(); });
    }
}

void SubtitleOptionsPanel::retranslate(const Translator& tr) {
    chk_speaker_labels->setText(tr.t(QStringLiteral("subtitle_speaker_labels")));
    lbl_line_chars->setText(tr.t(QStringLiteral("subtitle_line_chars")));
    lbl_lines->setText(tr.t(QStringLiteral("subtitle_lines")));
    lbl_min_cue->setText(tr.t(QStringLiteral("subtitle_min_cue")));
    lbl_max_cue->setText(tr.t(QStringLiteral("subtitle_max_cue")));
    for (const auto& [box, label] : {std::pair<QWidget*, QLabel*>{spin_line_chars, lbl_line_chars},
                                     {spin_lines, lbl_lines},
                                     {spin_min_cue, lbl_min_cue},
                                     {spin_max_cue, lbl_max_cue}}) {
        set_accessible(box, label->text());
        label->setBuddy(box);
    }
}

void SubtitleOptionsPanel::set_options(const content::SubtitleOptions& options) {
    loading_ = true;
    chk_speaker_labels->setChecked(options.cues.speaker_labels);
    spin_line_chars->setValue(static_cast<int>(options.cues.max_line_chars));
    spin_lines->setValue(static_cast<int>(options.cues.max_lines));
    spin_min_cue->setValue(options.cues.min_cue_seconds);
    spin_max_cue->setValue(options.cues.max_cue_seconds);
    loaded_ = options.cues;
    loading_ = false;
}

content::SubtitleOptions SubtitleOptionsPanel::options(bool readable) const {
    content::SubtitleOptions shown;
    shown.readable = readable;
    shown.cues.speaker_labels = chk_speaker_labels->isChecked();
    shown.cues.max_line_chars = static_cast<std::size_t>(spin_line_chars->value());
    shown.cues.max_lines = static_cast<std::size_t>(spin_lines->value());
    // A box shows two decimals; an untouched one keeps the exact value it was given (5/6 s).
    const auto exact = [](const QDoubleSpinBox* box, double loaded) {
        return box->value() == box->valueFromText(box->textFromValue(loaded)) ? loaded
                                                                              : box->value();
    };
    shown.cues.min_cue_seconds = exact(spin_min_cue, loaded_.min_cue_seconds);
    shown.cues.max_cue_seconds = exact(spin_max_cue, loaded_.max_cue_seconds);
    // A shortest cue above the longest is brought down to it, as the stored form is.
    return content::subtitle_options_from_json(content::subtitle_options_to_json(shown));
}

void SubtitleOptionsPanel::set_readable(bool readable) {
    for (QWidget* widget :
         std::initializer_list<QWidget*>{lbl_line_chars, spin_line_chars, lbl_lines, spin_lines,
                                         lbl_min_cue, spin_min_cue, lbl_max_cue, spin_max_cue}) {
        widget->setEnabled(readable);
    }
}

void SubtitleOptionsPanel::notify() {
    if (!loading_ && changed) {
        changed();
    }
}

}  // namespace clipwise::ui
