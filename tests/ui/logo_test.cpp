// The logo knock-out: the per-pixel rule at its thresholds, the whole pipeline on a small
// synthetic emblem, and loading from files that are good, missing or broken.

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include "core/base/platform.h"
#include "ui/logo.h"

using clipwise::ui::embedded_logo_pixmap;
using clipwise::ui::knock_out_dark_pixels;
using clipwise::ui::knock_out_logo;
using clipwise::ui::logo_pixmap_from_file;

namespace {

// A bright disc on an opaque black square, like the shipped logo.
QImage emblem(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x3a, 0x9b, 0xe0));
    const int diameter = std::min(width, height) * 3 / 4;
    painter.drawEllipse(QRect((width - diameter) / 2, (height - diameter) / 2, diameter, diameter));
    return image;
}

}  // namespace

class LogoTest : public QObject {
    Q_OBJECT

private slots:
    void pixelRule_data() {
        QTest::addColumn<QColor>("input");
        QTest::addColumn<QColor>("expected");
        auto row = [](const char* name, QColor in, QColor out) {
            QTest::newRow(name) << in << out;
        };
        row("black", QColor(0, 0, 0), QColor(0, 0, 0, 0));
        row("34 is the last transparent", QColor(34, 20, 34), QColor(34, 20, 34, 0));
        row("35 starts the soft edge", QColor(35, 0, 0), QColor(35, 0, 0, 7));
        row("halfway truncates", QColor(0, 51, 10), QColor(0, 51, 10, 127));
        row("brightest channel counts", QColor(10, 20, 60), QColor(10, 20, 60, 195));
        row("68 is fully opaque", QColor(0, 0, 68), QColor(0, 0, 68, 255));
        row("brighter stays", QColor(69, 5, 5), QColor(69, 5, 5, 255));
        row("brighter keeps its alpha", QColor(200, 210, 220, 90), QColor(200, 210, 220, 90));
        row("dim half-transparent loses all", QColor(30, 30, 30, 128), QColor(30, 30, 30, 0));
        row("edge alpha replaces the old one", QColor(51, 0, 0, 40), QColor(51, 0, 0, 127));
    }

    void pixelRule() {
        QFETCH(QColor, input);
        QFETCH(QColor, expected);
        QImage image(1, 1, QImage::Format_ARGB32);
        image.setPixel(0, 0, input.rgba());
        knock_out_dark_pixels(image);
        QCOMPARE(QColor::fromRgba(image.pixel(0, 0)), expected);
    }

    void pipelineOnSyntheticEmblem() {
        const QImage logo = knock_out_logo(emblem(64, 64), 50);
        QCOMPARE(logo.size(), QSize(50, 50));
        QCOMPARE(logo.hasAlphaChannel(), true);
        for (QPoint corner : {QPoint(0, 0), QPoint(49, 0), QPoint(0, 49), QPoint(49, 49)}) {
            QCOMPARE(qAlpha(logo.pixel(corner)), 0);
        }
        const QColor centre = QColor::fromRgba(logo.pixel(25, 25));
        QCOMPARE(centre.alpha(), 255);
        QVERIFY(std::abs(centre.blue() - 0xe0) <= 2 && std::abs(centre.red() - 0x3a) <= 2);

        // Wide sources keep their proportions.
        QCOMPARE(knock_out_logo(emblem(120, 60), 40).size(), QSize(40, 20));
        QVERIFY(knock_out_logo(QImage(), 40).isNull());
    }

    void loadsFromFilesOrGivesNothing() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString good = dir.filePath(QStringLiteral("emblem.png"));
        QVERIFY(emblem(300, 300).save(good));
        const QPixmap pixmap = logo_pixmap_from_file(clipwise::platform::to_path(good), 80);
        QCOMPARE(pixmap.size(), QSize(80, 80));
        QCOMPARE(qAlpha(pixmap.toImage().pixel(0, 0)), 0);

        QVERIFY(logo_pixmap_from_file(clipwise::platform::to_path(dir.filePath("absent.png")))
                    .isNull());
        const QString broken = dir.filePath(QStringLiteral("broken.png"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\x89PNG\r\n\x1a\nnot really");
        file.close();
        QVERIFY(logo_pixmap_from_file(clipwise::platform::to_path(broken)).isNull());
    }

    void shippedLogoHasNoBlackBox() {
        const QPixmap logo = embedded_logo_pixmap(150);
        QCOMPARE(logo.size(), QSize(150, 150));
        const QImage image = logo.toImage();
        QCOMPARE(qAlpha(image.pixel(2, 2)), 0);
        QCOMPARE(qAlpha(image.pixel(147, 147)), 0);
        QCOMPARE(qAlpha(image.pixel(75, 75)), 255);
        QCOMPARE(embedded_logo_pixmap().size(), QSize(150, 150));
    }
};

QTEST_MAIN(LogoTest)
#include "logo_test.moc"
