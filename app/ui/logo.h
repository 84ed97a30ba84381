#pragma once

// The program logo for the dark sidebar. The shipped image has an opaque black square around a
// round emblem, which would show as a black box on the navy panel; the dark surround is made
// transparent, with a soft edge, before the logo is shown.

#include <filesystem>

#include <QImage>
#include <QPixmap>

namespace clipwise::ui {

// The logo "clipwise.png" of the assets folder, knocked out and scaled to fit size × size.
// Empty when the file is missing or cannot be decoded, or when no image support is available
// (no Qt GUI application); the caller shows a placeholder then.
QPixmap embedded_logo_pixmap(int size = 150);
// The same for any image file.
QPixmap logo_pixmap_from_file(const std::filesystem::path& path, int size = 150);

// The knock-out on a whole image: scaled to a working square of side max(2 × size, 200), dark
// pixels made transparent (see `knock_out_dark_pixels`), then scaled to fit size × size. Both
// scalings keep the aspect ratio and filter smoothly.
QImage knock_out_logo(const QImage& source, int size);

// The per-pixel rule on a 32-bit ARGB image, where brightness is the largest of red, green and
// blue: at or below 34 the pixel becomes fully transparent; up to 68 it keeps its colour with
// alpha (brightness − 34) / 34 × 255, truncated; brighter pixels stay as they are.
void knock_out_dark_pixels(QImage& image);

}  // namespace clipwise::ui
