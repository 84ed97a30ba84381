/*
 * Turns an image file into a pixmap whose dark areas are see-through. The file is decoded, brought
 * to a working size, keyed pixel by pixel on brightness and then scaled to the requested size.
 * Failure travels as a null image and reaches the caller as a null pixmap.
 */
#include "ui/logo.h"

#include <algorithm>

#include <QGuiApplication>

#include "core/base/paths.h"
#include "core/base/platform.h"

namespace clipwise::ui {

namespace {

constexpr int kTransparentAtOrBelow = 34;
constexpr int kOpaqueAbove = 68;

}  // namespace

void knock_out_dark_pixels(QImage& image) {
    if (image.format() != QImage::Format_ARGB32) {
        image = image.convertToFormat(QImage::Format_ARGB32);
    }
    const int span = kOpaqueAbove - kTransparentAtOrBelow;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            // A brightest channel of 51 lies halfway between the limits: 17 / 34 = 0.5, which
            // gives alpha 127.
            const int brightness = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
            if (brightness <= kTransparentAtOrBelow) {
                line[x] = qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel), 0);
            } else if (brightness <= kOpaqueAbove) {
                const double fraction =
                    static_cast<double>(brightness - kTransparentAtOrBelow) / span;
                const int alpha = std::clamp(static_cast<int>(fraction * 255.0), 0, 255);
                line[x] = qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel), alpha);
            }
        }
    }
}

QImage knock_out_logo(const QImage& source, int size) {
    if (source.isNull() || size <= 0) {
        return {};
    }
    // Size 150 works at 300 and size 60 at 200. Keying the larger image first lets the final
    // reduction smooth the cut edge.
    const int working = std::max(2 * size, 200);
    QImage image = source.scaled(working, working, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32);
    knock_out_dark_pixels(image);
    return image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QPixmap logo_pixmap_from_file(const std::filesystem::path& path, int size) {
    // A QPixmap needs a GUI application; the cast gives null for a console application or none at
    // all.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return {};
    }
    const QImage source(platform::to_qstring(path));
    const QImage logo = knock_out_logo(source, size);
    if (logo.isNull()) {
        return {};
    }
    return QPixmap::fromImage(logo);
}

QPixmap embedded_logo_pixmap(int size) {
    return logo_pixmap_from_file(paths::assets_dir() / "clipwise.png", size);
}

}  // namespace clipwise::ui
