// Without a Qt GUI application there is no image support: the logo must come back empty
// instead of aborting the process (a pixmap needs a GUI application).

#include <QtTest>

#include "ui/logo.h"

class LogoHeadlessTest : public QObject {
    Q_OBJECT

private slots:
    void noGuiApplicationGivesAnEmptyLogo() {
        QVERIFY(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr);
        QVERIFY(clipwise::ui::embedded_logo_pixmap(150).isNull());
    }
};

QTEST_GUILESS_MAIN(LogoHeadlessTest)
#include "logo_headless_test.moc"
