#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace clipwise::ui {

namespace {

// Qt's file names for a language code of the window ("zh" is simplified Chinese).
QString qt_locale_name(const QString& language) {
    if (language == u"de"_qs || language == u"ru"_qs) {
        return language;
    }
    if (language == u"zh"_qs) {
        return u"zh_CN"_qs;
    }
    return {};
}

}  // namespace

QStringList qt_translation_folders() {
    return {QDir(QCoreApplication::applicationDirPath()).filePath(u"translations"_qs),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool use_qt_translations(const QString& language) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) {
        return false;
    }
    // The one translator of Qt's texts this program installs; replaced at a language change.
    static QPointer<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    const QString locale = qt_locale_name(language);
    if (locale.isEmpty()) {
        return false;
    }
    auto* translator = new QTranslator(app);
    for (const QString& folder : qt_translation_folders()) {
        if (translator->load(u"qtbase_"_qs + locale, folder)) {
            QCoreApplication::installTranslator(translator);
            installed = translator;
            return true;
        }
    }
    delete translator;
    return false;
}

}  // namespace clipwise::ui
