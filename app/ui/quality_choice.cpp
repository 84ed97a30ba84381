#include "ui/quality_choice.h"

#include <QComboBox>
#include <QSignalBlocker>

#include "core/speech/transcription_choices.h"
#include "ui/qt_text.h"
#include "ui/translations.h"

namespace clipwise::ui {

namespace {

// The string table's key of a stored quality name.
QString quality_key(const QString& quality) {
    QString key = quality.toLower();
    key.replace(QLatin1Char(' '), QLatin1Char('_'));
    return u"quality_name_"_qs + key;
}

}  // namespace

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
    const QSignalBlocker quiet(box);
    for (int k = 0; k < box->count(); ++k) {
        const QString key = quality_key(box->itemData(k).toString());
        box->setItemText(k, tr.has(key) ? tr.t(key) : box->itemData(k).toString());
    }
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
