#pragma once

// The program's own text (UTF-8 in std::string) shown in Qt widgets: one way for every page,
// panel and dialog.

#include <QString>
#include <string_view>

namespace clipwise::ui {

// UTF-8 text as a QString.
inline QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// `text` for a button or a check box, shown as written: a "&" in it ("Legal & Privacy") is no
// keyboard shortcut.
inline QString shown_as_written(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A message from a tool (the media downloader, an installer step) without the terminal's colour
// codes it may carry.
QString without_colour_codes(const QString& text);

}  // namespace clipwise::ui
