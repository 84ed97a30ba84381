#include "ui/page_widgets.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/style.h"
#include "ui/translations.h"

namespace clipwise::ui {

namespace names = style::object_name;

Card _card(const QString& title, bool inner) {
    Card card;
    card.frame = new QFrame;
    card.frame->setObjectName(QLatin1String(inner ? names::innerCard : names::card));
    card.layout = new QVBoxLayout(card.frame);
    card.layout->setContentsMargins(22, 20, 22, 20);
    card.layout->setSpacing(12);
    if (!title.isEmpty()) {
        card.title = new QLabel(title);
        card.title->setObjectName(QLatin1String(names::sectionTitle));
        card.layout->addWidget(card.title);
    }
    return card;
}

QLabel* named_label(const char* object_name) {
    auto* label = new QLabel;
    if (object_name != nullptr) {
        label->setObjectName(QLatin1String(object_name));
    }
    return label;
}

QString whole_megabytes(qint64 bytes) {
    // Integer division drops the remainder. Commas go in from the right, so positions further left
    // stay valid: 1610612736 bytes give "1536", then "1,536".
    QString digits = QString::number(bytes / 1048576);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) {
        digits.insert(at, QLatin1Char(','));
    }
    return digits;
}

void set_accessible(QWidget* widget, const QString& name) {
    widget->setAccessibleName(name);
}

void select_by_data(QComboBox* box, const QVariant& data) {
    const int index = box->findData(data);
    if (index >= 0) {
        box->setCurrentIndex(index);
    }
}

QString shortcut_text(const QKeySequence& keys) {
    return keys.toString(QKeySequence::NativeText);
}

void show_items_translated(QComboBox* box, const char* prefix, const Translator& tr) {
    const QSignalBlocker quiet(box);
    for (int k = 0; k < box->count(); ++k) {
        box->setItemText(k, shown_value(tr, prefix, box->itemData(k).toString()));
    }
}

}  // namespace clipwise::ui
