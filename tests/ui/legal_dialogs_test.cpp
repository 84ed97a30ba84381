// The legal and privacy viewer and the terms acknowledgement on the offscreen platform: layout,
// language fallback, search in all four languages, copy, the full document, export, and the
// acknowledgement with its record.

#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include "core/base/json_io.h"
#include "core/base/platform.h"
#include "core/legal/legal.h"
#include "core/legal/legal_acceptance.h"
#include "modal_watch.h"
#include "ui/dialogs/legal_dialogs.h"
#include "ui/main_window.h"

using clipwise::ui::dialogs::EulaAcknowledgementDialog;
using clipwise::ui::dialogs::LegalPrivacyDialog;
namespace legal = clipwise::legal;

namespace {

QString section_text(const legal::Section& section) {
    return QString::fromStdString(section.title) + QLatin1Char('\n') +
           QString::fromStdString(section.body);
}

// A piece of section 5's body that no other section of the language holds: a whole word where
// words are separated by spaces, four characters in Chinese.
QString word_only_in_section_five(const std::string& lang) {
    const auto all = legal::sections(lang);
    const QString body = QString::fromStdString(all[4].body);
    QStringList candidates;
    if (lang == "zh") {
        for (qsizetype i = 0; i + 4 <= body.size(); ++i) {
            candidates << body.mid(i, 4);
        }
    } else {
        const auto words =
            body.split(QRegularExpression(QStringLiteral("\\W+"),
                                          QRegularExpression::UseUnicodePropertiesOption),
                       Qt::SkipEmptyParts);
        for (const QString& word : words) {
            if (word.size() >= 6) {
                candidates << word;
            }
        }
    }
    for (const QString& candidate : candidates) {
        const QString folded = candidate.toCaseFolded();
        if (folded.trimmed() != folded || folded.contains(QLatin1Char('\n'))) {
            continue;
        }
        bool elsewhere = false;
        for (std::size_t i = 0; i < all.size() && !elsewhere; ++i) {
            elsewhere = i != 4 && section_text(all[i]).toCaseFolded().contains(folded);
        }
        if (!elsewhere) {
            return candidate;
        }
    }
    return {};
}

QList<int> visible_rows(const QListWidget* list) {
    QList<int> rows;
    for (int row = 0; row < list->count(); ++row) {
        if (!list->item(row)->isHidden()) {
            rows << row;
        }
    }
    return rows;
}

}  // namespace

class LegalDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(user_data_.isValid());
        qputenv("CLIPWISE_USER_DATA_DIR", user_data_.path().toUtf8());
    }

    void init() { QFile::remove(record_path()); }

    void viewerLayoutAndLanguageFallback() {
        LegalPrivacyDialog viewer(nullptr, QStringLiteral("fr"));
        QCOMPARE(viewer.windowTitle(), QStringLiteral("Legal & Privacy \u2014 Corvane Clipwise"));
        QCOMPARE(viewer.size(), QSize(980, 720));
        QCOMPARE(viewer.lbl_heading->text(),
                 QStringLiteral("Legal & Privacy \u00B7 version 2026.07.3 \u00B7 effective "
                                "2026-07-23"));
        QCOMPARE(viewer.lbl_heading->objectName(), QStringLiteral("sectionTitle"));
        QCOMPARE(viewer.txt_search->placeholderText(),
                 QStringLiteral("Search legal documents\u2026"));
        QCOMPARE(viewer.cb_language->currentText(), QStringLiteral("English"));
        QCOMPARE(viewer.current_language(), QStringLiteral("en"));
        QStringList labels;
        for (int i = 0; i < viewer.cb_language->count(); ++i) {
            labels << viewer.cb_language->itemText(i);
        }
        QCOMPARE(labels,
                 (QStringList{QStringLiteral("English"), QStringLiteral("Deutsch"),
                              QStringLiteral("\u4E2D\u6587"),
                              QStringLiteral("\u0420\u0443\u0441\u0441\u043A\u0438\u0439")}));
        QVERIFY(viewer.lst_sections->minimumWidth() >= 280);
        QCOMPARE(viewer.lst_sections->count(), 9);
        QCOMPARE(viewer.lst_sections->currentRow(), 0);
        QVERIFY(viewer.view->openExternalLinks());
        QVERIFY(
            viewer.view->toPlainText().contains(QStringLiteral("Imprint / Provider information")));
        for (auto* secondary : {viewer.btn_full, viewer.btn_copy, viewer.btn_export}) {
            QCOMPARE(secondary->objectName(), QStringLiteral("secondary"));
        }
        QCOMPARE(viewer.btn_close->objectName(), QStringLiteral("actionPrimary"));
        QCOMPARE(viewer.btn_close->cursor().shape(), Qt::PointingHandCursor);

        LegalPrivacyDialog russian(nullptr, QStringLiteral("ru"));
        QCOMPARE(russian.current_language(), QStringLiteral("ru"));
        QCOMPARE(russian.lst_sections->item(0)->text(),
                 QString::fromStdString(legal::sections("ru")[0].title));
    }

    void searchFindsAWordInEveryLanguage() {
        for (const char* lang : {"en", "de", "zh", "ru"}) {
            const QString word = word_only_in_section_five(lang);
            QVERIFY2(!word.isEmpty(), lang);
            LegalPrivacyDialog viewer(nullptr, QString::fromLatin1(lang));
            viewer.lst_sections->setCurrentRow(4);
            // Searched trimmed and without regard to case.
            viewer.txt_search->setText(QStringLiteral("  ") + word.toUpper() + QStringLiteral(" "));
            QCOMPARE(visible_rows(viewer.lst_sections), QList<int>{4});
            // The shown section scrolls to the occurrence and selects it.
            QCOMPARE(viewer.view->textCursor().selectedText().toCaseFolded(), word.toCaseFolded());
            viewer.txt_search->clear();
            QCOMPARE(visible_rows(viewer.lst_sections).size(), 9);
        }
    }

    void changingTheLanguageKeepsTheQuery() {
        LegalPrivacyDialog viewer(nullptr, QStringLiteral("en"));
        const QString english_only = word_only_in_section_five("en");
        viewer.txt_search->setText(english_only);
        QCOMPARE(visible_rows(viewer.lst_sections), QList<int>{4});

        // "EULA" stands in the terms title of every language; the filter follows the language.
        viewer.txt_search->setText(QStringLiteral("eula"));
        for (const char* lang : {"de", "zh", "ru"}) {
            viewer.cb_language->setCurrentIndex(viewer.cb_language->findData(QLatin1String(lang)));
            QCOMPARE(viewer.current_language(), QLatin1String(lang));
            QCOMPARE(viewer.txt_search->text(), QStringLiteral("eula"));
            QList<int> expected;
            const auto all = legal::sections(lang);
            for (int row = 0; row < 9; ++row) {
                if (section_text(all[static_cast<std::size_t>(row)])
                        .toCaseFolded()
                        .contains(QStringLiteral("eula"))) {
                    expected << row;
                }
            }
            QVERIFY(expected.contains(2));
            QVERIFY(expected.size() < 9);
            QCOMPARE(visible_rows(viewer.lst_sections), expected);
            QCOMPARE(viewer.lst_sections->item(2)->text(), QString::fromStdString(all[2].title));
        }
    }

    void copiesTheSelectedSection() {
        LegalPrivacyDialog viewer(nullptr, QStringLiteral("de"));
        viewer.lst_sections->setCurrentRow(2);
        viewer.btn_copy->click();
        const auto terms = legal::sections("de")[2];
        QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(terms.title) +
                                                        QStringLiteral("\n\n") +
                                                        QString::fromStdString(terms.body));

        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        viewer.lst_sections->setCurrentRow(-1);
        viewer.btn_copy->click();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("untouched"));
    }

    void fullDocumentIsThePlainText() {
        LegalPrivacyDialog viewer(nullptr, QStringLiteral("de"));
        QDialog* window = viewer._build_full_document_window();
        QCOMPARE(window->windowTitle(), QStringLiteral("Full legal document \u2014 Deutsch"));
        QCOMPARE(window->size(), QSize(900, 700));
        auto* text = window->findChild<QPlainTextEdit*>();
        QVERIFY(text != nullptr);
        QVERIFY(text->isReadOnly());
        QCOMPARE(text->toPlainText(), QString::fromStdString(legal::legal_text("de")));
        delete window;

        // Opened modally from its button, closed with its own button.
        bool shown = false;
        when_modal<QDialog>(this, [&shown](QDialog* full) {
            shown = full->windowTitle().startsWith(QStringLiteral("Full legal document"));
            for (auto* button : full->findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("Close")) {
                    button->click();
                }
            }
        });
        viewer.btn_full->click();
        QVERIFY(shown);
    }

    void exportsFourDocumentsAndConfirms() {
        QTemporaryDir target;
        LegalPrivacyDialog viewer(nullptr, QStringLiteral("en"));
        viewer.choose_export_folder = [&target] { return target.path(); };
        QString title;
        QString text;
        when_modal<QMessageBox>(this, [&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
        });
        viewer.btn_export->click();
        QCOMPARE(title, QStringLiteral("Legal & Privacy"));
        QCOMPARE(text, QStringLiteral("Exported 4 documents."));
        QCOMPARE(QDir(target.path()).entryList(QDir::Files).size(), 4);

        // A cancelled chooser and a folder that cannot be created show nothing.
        MessageBoxWatch boxes(this);
        viewer.choose_export_folder = [] { return QString(); };
        viewer.btn_export->click();
        QFile blocker(target.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        viewer.choose_export_folder = [&target] {
            return target.filePath(QStringLiteral("blocker/legal"));
        };
        viewer.btn_export->click();
        // A message would have been shown inside the click; anything queued runs now.
        QCoreApplication::processEvents();
        QVERIFY(boxes.texts.isEmpty());
        QCOMPARE(QDir(target.path()).entryList(QDir::Files).size(), 5);
    }

    void acknowledgementLayoutAtItsMinimumSize() {
        EulaAcknowledgementDialog dialog(nullptr, QStringLiteral("ru"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Free Beta Terms \u2014 Corvane Clipwise"));
        QCOMPARE(dialog.size(), QSize(760, 620));
        QCOMPARE(dialog.minimumSize(), QSize(640, 560));
        QCOMPARE(dialog.lbl_heading->text(),
                 QStringLiteral("Free Beta Terms / EULA \u00B7 version 2026.07.3"));
        QCOMPARE(dialog.frm_notice->objectName(), QStringLiteral("betaDevelopmentNotice"));
        QCOMPARE(dialog.lbl_notice_title->objectName(),
                 QStringLiteral("betaDevelopmentNoticeTitle"));
        QCOMPARE(dialog.lbl_notice_body->objectName(), QStringLiteral("betaDevelopmentNoticeBody"));
        QCOMPARE(dialog.lbl_notice_pointer->objectName(),
                 QStringLiteral("betaDevelopmentNoticePointer"));
        const auto notice = legal::first_launch_notice("ru");
        QCOMPARE(dialog.lbl_notice_title->text(), QString::fromStdString(notice.title));
        QCOMPARE(dialog.lbl_notice_body->text(), QString::fromStdString(notice.body));
        QCOMPARE(dialog.lbl_notice_pointer->text(), QString::fromStdString(notice.pointer));
        QVERIFY(dialog.lbl_notice_title->font().bold());
        QVERIFY(dialog.lbl_notice_pointer->font().italic());
        QVERIFY(dialog.lbl_notice_body->wordWrap());
        QCOMPARE(dialog.lbl_privacy_note->objectName(), QStringLiteral("legal"));
        QVERIFY(dialog.view->toPlainText().contains(
            QString::fromStdString(legal::sections("ru")[2].title)));

        dialog.resize(dialog.minimumSize());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.width() >= 640 && dialog.height() >= 560);
        for (QLabel* label :
             {dialog.lbl_notice_title, dialog.lbl_notice_body, dialog.lbl_notice_pointer}) {
            QVERIFY(label->isVisible());
            const QRect inside(label->mapTo(&dialog, QPoint(0, 0)), label->size());
            QVERIFY(dialog.rect().contains(inside));
        }
        const int body_bottom =
            dialog.lbl_notice_body->mapTo(&dialog, QPoint(0, dialog.lbl_notice_body->height())).y();
        const int box_top = dialog.chk_accept->mapTo(&dialog, QPoint(0, 0)).y();
        QVERIFY2(body_bottom < box_top,
                 qPrintable(QStringLiteral("%1 >= %2").arg(body_bottom).arg(box_top)));

        QVERIFY(dialog.chk_accept->text().contains(QStringLiteral("EULA")));
        QVERIFY(!dialog.chk_accept->text().contains(QStringLiteral("Privacy")));
        QCOMPARE(dialog.chk_accept->text(),
                 QStringLiteral("I accept the Free Beta Terms / EULA version 2026.07.3."));
    }

    void acceptingRecordsTheTermsOnly() {
        EulaAcknowledgementDialog dialog(nullptr, QStringLiteral("de"));
        QVERIFY(!dialog.btn_accept->isEnabled());
        dialog.chk_accept->setChecked(true);
        QVERIFY(dialog.btn_accept->isEnabled());
        dialog.chk_accept->setChecked(false);
        QVERIFY(!dialog.btn_accept->isEnabled());
        QVERIFY(!QFile::exists(record_path()));

        dialog.chk_accept->setChecked(true);
        dialog.btn_accept->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const auto record = legal::acceptance_state();
        QCOMPARE(
            QString::fromStdString(clipwise::json::get_string(record, "legal_document_version")),
            QStringLiteral("2026.07.3"));
        QCOMPARE(record["privacy_notice_consent"], clipwise::json::Json(false));
        QVERIFY(!legal::needs_acknowledgement());
    }

    void exitAndEscapeRejectWithoutWriting() {
        {
            EulaAcknowledgementDialog dialog;
            dialog.chk_accept->setChecked(true);
            dialog.btn_exit->click();
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        {
            EulaAcknowledgementDialog dialog;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        QVERIFY(!QFile::exists(record_path()));
    }

    // A "&" in a button's text is drawn as written, not taken as a keyboard shortcut that
    // swallows it ("View all Legal _Privacy documents").
    void ampersandsAreShownAsWritten() {
        EulaAcknowledgementDialog acknowledgement;
        LegalPrivacyDialog viewer;
        QCOMPARE(acknowledgement.btn_view_all->text().replace(u"&&"_qs, u"&"_qs),
                 u"View all Legal & Privacy documents"_qs);
        for (QWidget* dialog :
             {static_cast<QWidget*>(&acknowledgement), static_cast<QWidget*>(&viewer)}) {
            for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
                QString rest = button->text();
                rest.replace(u"&&"_qs, QString());
                QVERIFY2(!rest.contains(u'&'), qPrintable(button->text()));
            }
        }
    }

    void viewAllOpensTheViewerInTheSameLanguage() {
        EulaAcknowledgementDialog dialog(nullptr, QStringLiteral("zh"));
        QString language;
        when_modal<QDialog>(this, [&language](QDialog* opened) {
            if (auto* viewer = dynamic_cast<LegalPrivacyDialog*>(opened)) {
                language = viewer->current_language();
            }
            opened->reject();
        });
        dialog.btn_view_all->click();
        QCOMPARE(language, QStringLiteral("zh"));
    }

    void requestAsksOnlyWhenNeeded() {
        // Not yet acknowledged: the dialog is shown and accepting returns true.
        bool shown = false;
        when_modal<QDialog>(this, [&shown](QDialog* opened) {
            auto* dialog = dynamic_cast<EulaAcknowledgementDialog*>(opened);
            shown = dialog != nullptr;
            if (dialog) {
                dialog->chk_accept->setChecked(true);
                dialog->btn_accept->click();
            } else {
                opened->reject();
            }
        });
        QVERIFY(clipwise::ui::dialogs::request_eula_acknowledgement(nullptr, QStringLiteral("en")));
        QVERIFY(shown);

        // Acknowledged: true at once, nothing shown.
        DialogWatch dialogs(this);
        QVERIFY(clipwise::ui::dialogs::request_eula_acknowledgement(nullptr, QStringLiteral("en")));
        QCOMPARE(dialogs.opened, 0);
    }

    void decliningClosesTheMainWindow() {
        clipwise::ui::MainWindow window([](const std::string&) { return std::string("ready"); });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        when_modal<QDialog>(this, [](QDialog* opened) {
            if (auto* dialog = dynamic_cast<EulaAcknowledgementDialog*>(opened)) {
                dialog->btn_exit->click();
            } else {
                opened->reject();
            }
        });
        window._maybe_acknowledge_eula();
        QVERIFY(!window.isVisible());
        QVERIFY(!QFile::exists(record_path()));
    }

private:
    QString record_path() const {
        return user_data_.filePath(QStringLiteral("legal_acceptance.json"));
    }

    QTemporaryDir user_data_;
};

QTEST_MAIN(LegalDialogsTest)
#include "legal_dialogs_test.moc"
