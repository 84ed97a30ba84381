#pragma once

// The quality drop-down lists (start page, settings page): each item holds a quality name as
// the setting `quality` stores it ("Fast", "Balanced", "High Quality") and shows it in the
// window's language. Code reads and selects the stored name, never the shown text.

#include <QString>

class QComboBox;

namespace clipwise::ui {

class Translator;

// Fills `box` with the qualities in order, the stored names as data, and selects `selected`
// (the first when it is none of them) without signals.
void fill_quality_choices(QComboBox* box, const QString& selected);

// Shows every item in the language of `tr`, without signals: a language switch changes no
// setting.
void retranslate_quality_choices(QComboBox* box, const Translator& tr);

// The stored name of the selected quality.
QString selected_quality(const QComboBox* box);

// Selects the item whose stored name is `quality`; false when there is none. Signals as a
// user's choice would.
bool select_quality(QComboBox* box, const QString& quality);

}  // namespace clipwise::ui
