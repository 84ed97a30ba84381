/*
 * Converts to UTF-8, strips the colour codes there, and converts back.
 */
#include "ui/qt_text.h"

#include "core/media/online_import.h"

namespace clipwise::ui {

QString without_colour_codes(const QString& text) {
    return q(media::strip_ansi(text.toStdString()));
}

}  // namespace clipwise::ui
