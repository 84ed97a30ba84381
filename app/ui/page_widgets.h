#pragma once

// Building blocks every page is made of: cards, named labels, and the accessible names that
// screen readers and desktop automation use to find a control.

#include <QKeySequence>
#include <QString>
#include <QVariant>

class QComboBox;
class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace clipwise::ui {

class Translator;

// A card of a page: a frame named `card` (or `innerCard`) with its vertical layout, and the
// section title label when a title was given.
struct Card {
    QFrame* frame = nullptr;
    QVBoxLayout* layout = nullptr;
    QLabel* title = nullptr;
};
Card _card(const QString& title = {}, bool inner = false);

// A label with an object name of the style sheet (empty: none).
QLabel* named_label(const char* object_name = nullptr);

// Whole mebibytes with a comma between thousands ("1,536"), as download progress shows them.
QString whole_megabytes(qint64 bytes);

// Selects the item whose data is `data`; no such item leaves the selection as it is.
void select_by_data(QComboBox* box, const QVariant& data);

// Shows every item of `box`, whose data is a value stored in English, in the language of `tr`
// (`shown_value` under `prefix`), without signals: the selection and every setting stay.
void show_items_translated(QComboBox* box, const char* prefix, const Translator& tr);

// Keys as the window's language names them, for a tool tip: Qt's own translations make
// Ctrl+Shift+Del "Strg+Umschalt+Entf" in German. Call again on retranslation, after the window
// has loaded Qt's translations of the new language.
QString shortcut_text(const QKeySequence& keys);

// Gives a control that shows no text of its own (a field, a list, an editor, a combo box) the
// name that assistive technology announces; call again on retranslation.
void set_accessible(QWidget* widget, const QString& name);

}  // namespace clipwise::ui
