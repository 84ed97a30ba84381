#pragma once

// Qt's own texts (the Yes, No, Cancel and OK of message boxes, the file dialogs, the context
// menus of text fields) in the window's language, from Qt's translation files ("qtbase_de.qm"
// and the like): without them they stay English whatever the user chose.

#include <QString>
#include <QStringList>

namespace clipwise::ui {

// The folders searched for Qt's translation files, in order: "translations" beside the program
// (a packaged build ships them there), then Qt's own translations folder.
QStringList qt_translation_folders();

// Replaces the application's Qt translation with the one for `language` (a code of LANGUAGES;
// "en" and unknown codes remove it). Returns whether a translation is now installed. Needs a
// QCoreApplication; only the interface thread calls it.
bool use_qt_translations(const QString& language);

}  // namespace clipwise::ui
