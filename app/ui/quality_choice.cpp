#include "ui/quality_choice.h"

#include <QComboBox>
#include <QSignalBlocker>

#include "core/speech/transcription_choices.h"
#include "ui/page_widgets.h"
#include "ui/qt_text.h"
#include "ui/translations.h"

namespace clipwise::ui {

void fill_quality_choices(QComboBox* box, const QString& selected) {
    const QSignalBlocker quiet(box);
    box->clear();
    for (speech::Quality quality : speech::QUALITIES) {
        const QString stored = q(speech::to_string(quality));
        box->addItem(stored, stored);
    }
    const int index = box->findData(selected);
    box->setCurrentIndex(index >= 0 ? index : 0);
}

void retranslate_quality_choices(QComboBox* box, const Translator& tr) {
    show_items_translated(box, "quality_name_", tr);
}

QString selected_quality(const QComboBox* box) {
    return box->currentData().toString();
}

bool select_quality(QComboBox* box, const QString& quality) {
    const int index = box->findData(quality);
    if (index < 0) {
        return false;
    }
    box->setCurrentIndex(index);
    return true;
}

}  // namespace clipwise::ui
