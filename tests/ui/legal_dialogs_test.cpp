// The legal and privacy viewer and the terms acknowledgement on the offscreen platform: layout,
// language fallback, search in all four languages, copy, the full document, export, and the
// acknowledgement with its record.

#include <functional>
#include <map>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include "core/base/json_io.h"
#include "core/base/platform.h"
#include "core/legal/legal.h"
#include "core/legal/legal_acceptance.h"
#include "modal_watch.h"
#include "named_widget.h"
#include "ui/dialogs/legal_dialogs.h"
#include "ui/main_window.h"

using clipwise::ui::dialogs::EulaAcknowledgementDialog;
using clipwise::ui::dialogs::LegalPrivacyDialog;
namespace legal = clipwise::legal;

namespace {

// The text the tests search in, with the title included. The line break between the parts keeps a
// match from running from the end of the title into the body.
QString section_text(const legal::Section& section) {
    return QString::fromStdString(section.title) + QLatin1Char('\n') +
           QString::fromStdString(section.body);
}

// A piece of section 5's body that no other section of the language holds: a whole word where
// words are separated by spaces, four characters in Chinese.
QString word_only_in_section_five(const std::string& lang) {
    // Returns the piece in its original case, or an empty string if no candidate is unique. Index
    // 4 is section five, since rows and sections count from zero.
    const auto all = legal::sections(lang);
    const QString body = QString::fromStdString(all[4].body);
    QStringList candidates;
    if (lang == "zh") {
        // The windows overlap: a body of six characters gives three candidates, starting at 0, 1
        // and 2. A body shorter than four gives none.
        for (qsizetype i = 0; i + 4 <= body.size(); ++i) {
            candidates << body.mid(i, 4);
        }
    } else {
        // Without the Unicode option, \W would also match Cyrillic letters and umlauts, so Russian
        // text would yield no words and German words would break apart.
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
        // Compared case-folded because the search ignores case: a word that appears elsewhere only
        // in another case is not unique.
        const QString folded = candidate.toCaseFolded();
        // The search trims its query, so a piece with outer spaces would be looked up as something
        // shorter. A piece with a line break cannot be entered in a single-line field.
        if (folded.trimmed() != folded || folded.contains(QLatin1Char('\n'))) {
            continue;
        }
        bool elsewhere = false;
        for (std::size_t i = 0; i < all.size() && !elsewhere; ++i) {
            // Titles count too, so a word found only in another section's title is also rejected.
            // The loop ends at the first hit.
            elsewhere = i != 4 && section_text(all[i]).toCaseFolded().contains(folded);
        }
        if (!elsewhere) {
            return candidate;
        }
    }
    return {};
}

namespace ts = clipwise::test_support;

QLineEdit* search_field(const QDialog& viewer) {
    return ts::named<QLineEdit>(viewer, "txt_search");
}
QComboBox* language_list(const QDialog& viewer) {
    return ts::named<QComboBox>(viewer, "cb_language");
}
QListWidget* section_list(const QDialog& viewer) {
    return ts::named<QListWidget>(viewer, "lst_sections");
}
QTextBrowser* document_view(const QDialog& dialog) {
    return ts::named<QTextBrowser>(dialog, "view");
}
QCheckBox* accept_box(const QDialog& dialog) {
    return ts::named<QCheckBox>(dialog, "chk_accept");
}
// One of the three labels of the development notice: "Title", "Body" or "Pointer".
QLabel* notice_label(const QDialog& dialog, const char* part) {
    const std::string name = std::string("betaDevelopmentNotice") + part;
    return ts::named<QLabel>(dialog, name.c_str());
}

// A dialog on screen, so that clicks land where its controls are drawn.
bool show_exposed(QDialog& dialog) {
    dialog.show();
    return QTest::qWaitForWindowExposed(&dialog);
}

// Clicks a row of a list as the mouse does; with Ctrl a selected row is deselected.
void click_row(QListWidget* list, int row, Qt::KeyboardModifiers modifiers = {}) {
    list->scrollToItem(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                      list->visualItemRect(list->item(row)).center());
}

// Types a query as a user does: Latin text key by key, other scripts committed by the input
// method the way a Chinese or Russian keyboard layout hands text to a field.
void type_query(QLineEdit* field, const QString& text) {
    ts::type_over(field, QString());
    bool latin = true;
    for (QChar c : text) {
        latin = latin && c.unicode() < 0x80;
    }
    if (latin) {
        QTest::keyClicks(field, text);
        return;
    }
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(field, &commit);
}

// The language list's label of a document language.
QString language_label(const char* code) {
    static const std::map<std::string, QString> labels = {
        {"en", u"English"_qs},
        {"de", u"Deutsch"_qs},
        {"zh", u"\u4E2D\u6587"_qs},
        {"ru", u"\u0420\u0443\u0441\u0441\u043A\u0438\u0439"_qs}};
    return labels.at(code);
}

// Filtered rows are hidden, not removed, so a row number remains the index of its section.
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
        // Set before any test runs, so the record is written to the temporary folder instead of
        // the user's real data. record_path() looks in that same folder.
        qputenv("CLIPWISE_USER_DATA_DIR", user_data_.path().toUtf8());
    }

    // Runs before every test function. Removing a file that does not exist only returns false, so
    // the first test needs no special case.
    void init() { QFile::remove(record_path()); }

    void viewerLayoutAndLanguageFallback() {
        LegalPrivacyDialog viewer(nullptr, QStringLiteral("fr"));
        QCOMPARE(viewer.windowTitle(), QStringLiteral("Legal & Privacy \u2014 Corvane Clipwise"));
        QCOMPARE(viewer.size(), QSize(980, 720));
        QCOMPARE(viewer.lbl_heading()->text(),
                 QStringLiteral("Legal & Privacy \u00B7 version 2026.07.3 \u00B7 effective "
                                "2026-07-23"));
        QCOMPARE(viewer.lbl_heading()->objectName(), QStringLiteral("sectionTitle"));
        QCOMPARE(search_field(viewer)->placeholderText(),
                 QStringLiteral("Search legal documents\u2026"));
        QCOMPARE(language_list(viewer)->currentText(), QStringLiteral("English"));
        QCOMPARE(viewer.current_language(), QStringLiteral("en"));
        QStringList labels;
        for (int i = 0; i < language_list(viewer)->count(); ++i) {
            labels << language_list(viewer)->itemText(i);
        }
        QCOMPARE(labels,
                 (QStringList{QStringLiteral("English"), QStringLiteral("Deutsch"),
                              QStringLiteral("\u4E2D\u6587"),
                              QStringLiteral("\u0420\u0443\u0441\u0441\u043A\u0438\u0439")}));
        QVERIFY(section_list(viewer)->minimumWidth() >= 280);
        QCOMPARE(section_list(viewer)->count(), 9);
        QCOMPARE(section_list(viewer)->currentRow(), 0);
        QVERIFY(document_view(viewer)->openExternalLinks());
        QVERIFY(document_view(viewer)->toPlainText().contains(
            QStringLiteral("Imprint / Provider information")));
        for (auto* secondary : {viewer.btn_full(), viewer.btn_copy(), viewer.btn_export()}) {
            QCOMPARE(secondary->objectName(), QStringLiteral("secondary"));
        }
        QCOMPARE(viewer.btn_close()->objectName(), QStringLiteral("actionPrimary"));
        QCOMPARE(viewer.btn_close()->cursor().shape(), Qt::PointingHandCursor);

        LegalPrivacyDialog russian(nullptr, QStringLiteral("ru"));
        QCOMPARE(russian.current_language(), QStringLiteral("ru"));
        QCOMPARE(section_list(russian)->item(0)->text(),
                 QString::fromStdString(legal::sections("ru")[0].title));
    }

    void searchFindsAWordInEveryLanguage() {
        for (const char* lang : {"en", "de", "zh", "ru"}) {
            const QString word = word_only_in_section_five(lang);
            QVERIFY2(!word.isEmpty(), lang);
            LegalPrivacyDialog viewer(nullptr, QString::fromLatin1(lang));
            QVERIFY(show_exposed(viewer));
            click_row(section_list(viewer), 4);
            QCOMPARE(section_list(viewer)->currentRow(), 4);
            // Searched trimmed and without regard to case.
            type_query(search_field(viewer),
                       QStringLiteral("  ") + word.toUpper() + QStringLiteral(" "));
            QCOMPARE(visible_rows(section_list(viewer)), QList<int>{4});
            // The shown section scrolls to the occurrence and selects it.
            QCOMPARE(document_view(viewer)->textCursor().selectedText().toCaseFolded(),
                     word.toCaseFolded());
            type_query(search_field(viewer), QString());
            QCOMPARE(visible_rows(section_list(viewer)).size(), 9);
        }
    }

    void changingTheLanguageKeepsTheQuery() {
        LegalPrivacyDialog viewer(nullptr, QStringLiteral("en"));
        const QString english_only = word_only_in_section_five("en");
        type_query(search_field(viewer), english_only);
        QCOMPARE(visible_rows(section_list(viewer)), QList<int>{4});

        // "EULA" stands in the terms title of every language; the filter follows the language.
        type_query(search_field(viewer), QStringLiteral("eula"));
        QSignalSpy loaded(&viewer, &LegalPrivacyDialog::languageLoaded);
        for (const char* lang : {"de", "zh", "ru"}) {
            QVERIFY(ts::choose(language_list(viewer), language_label(lang)));
            QCOMPARE(loaded.takeLast().at(0).toString(), QLatin1String(lang));
            QCOMPARE(viewer.current_language(), QLatin1String(lang));
            QCOMPARE(search_field(viewer)->text(), QStringLiteral("eula"));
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
            QCOMPARE(visible_rows(section_list(viewer)), expected);
            QCOMPARE(section_list(viewer)->item(2)->text(), QString::fromStdString(all[2].title));
        }
    }

    void copiesTheSelectedSection() {
        LegalPrivacyDialog viewer(nullptr, QStringLiteral("de"));
        QVERIFY(show_exposed(viewer));
        QSignalSpy copied(&viewer, &LegalPrivacyDialog::sectionCopied);
        click_row(section_list(viewer), 2);
        ts::click(viewer.btn_copy());
        QCOMPARE(copied.size(), 1);
        QCOMPARE(copied.at(0).at(0).toInt(), 2);
        const auto terms = legal::sections("de")[2];
        QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(terms.title) +
                                                        QStringLiteral("\n\n") +
                                                        QString::fromStdString(terms.body));

        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        click_row(section_list(viewer), 2, Qt::ControlModifier);
        QVERIFY(section_list(viewer)->selectedItems().isEmpty());
        ts::click(viewer.btn_copy());
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("untouched"));
        QCOMPARE(copied.size(), 1);
    }

    void fullDocumentIsThePlainText() {
        LegalPrivacyDialog viewer(nullptr, QStringLiteral("de"));
        QVERIFY(show_exposed(viewer));
        // Opened modally from its button, closed with its own button.
        bool shown = false;
        QString title;
        QSize size;
        bool read_only = false;
        QString text;
        when_modal<QDialog>(this, [&](QDialog* full) {
            shown = true;
            title = full->windowTitle();
            size = full->size();
            if (auto* view = full->findChild<QPlainTextEdit*>()) {
                read_only = view->isReadOnly();
                text = view->toPlainText();
            }
            for (auto* button : full->findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("Close")) {
                    ts::click(button);
                }
            }
        });
        ts::click(viewer.btn_full());
        QVERIFY(shown);
        QCOMPARE(title, QStringLiteral("Full legal document \u2014 Deutsch"));
        QCOMPARE(size, QSize(900, 700));
        QVERIFY(read_only);
        QCOMPARE(text, QString::fromStdString(legal::legal_text("de")));
        // Its own Close closed it: nothing modal is left over.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void exportsFourDocumentsAndConfirms() {
        QTemporaryDir target;
        LegalPrivacyDialog viewer(nullptr, QStringLiteral("en"));
        QVERIFY(show_exposed(viewer));
        QSignalSpy exported(&viewer, &LegalPrivacyDialog::documentsExported);
        viewer.set_export_folder_chooser([&target] { return target.path(); });
        QString title;
        QString text;
        when_modal<QMessageBox>(this, [&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
        });
        ts::click(viewer.btn_export());
        QCOMPARE(title, QStringLiteral("Legal & Privacy"));
        QCOMPARE(text, QStringLiteral("Exported 4 documents."));
        QCOMPARE(QDir(target.path()).entryList(QDir::Files).size(), 4);
        QCOMPARE(exported.size(), 1);
        QCOMPARE(exported.at(0).at(0).toInt(), 4);

        // A cancelled chooser and a folder that cannot be created show nothing.
        MessageBoxWatch boxes(this);
        viewer.set_export_folder_chooser([] { return QString(); });
        ts::click(viewer.btn_export());
        QFile blocker(target.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        viewer.set_export_folder_chooser(
            [&target] { return target.filePath(QStringLiteral("blocker/legal")); });
        ts::click(viewer.btn_export());
        // A message would have been shown inside the click; anything queued runs now.
        QCoreApplication::processEvents();
        QVERIFY(boxes.texts.isEmpty());
        QCOMPARE(exported.size(), 1);
        QCOMPARE(QDir(target.path()).entryList(QDir::Files).size(), 5);
    }

    void acknowledgementLayoutAtItsMinimumSize() {
        EulaAcknowledgementDialog dialog(nullptr, QStringLiteral("ru"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Free Beta Terms \u2014 Corvane Clipwise"));
        QCOMPARE(dialog.size(), QSize(760, 620));
        QCOMPARE(dialog.minimumSize(), QSize(640, 560));
        QCOMPARE(dialog.lbl_heading()->text(),
                 QStringLiteral("Free Beta Terms / EULA \u00B7 version 2026.07.3"));
        QVERIFY(ts::named<QFrame>(dialog, "betaDevelopmentNotice") != nullptr);
        QCOMPARE(notice_label(dialog, "Title")->objectName(),
                 QStringLiteral("betaDevelopmentNoticeTitle"));
        QCOMPARE(notice_label(dialog, "Body")->objectName(),
                 QStringLiteral("betaDevelopmentNoticeBody"));
        QCOMPARE(notice_label(dialog, "Pointer")->objectName(),
                 QStringLiteral("betaDevelopmentNoticePointer"));
        const auto notice = legal::first_launch_notice("ru");
        QCOMPARE(notice_label(dialog, "Title")->text(), QString::fromStdString(notice.title));
        QCOMPARE(notice_label(dialog, "Body")->text(), QString::fromStdString(notice.body));
        QCOMPARE(notice_label(dialog, "Pointer")->text(), QString::fromStdString(notice.pointer));
        QVERIFY(notice_label(dialog, "Title")->font().bold());
        QVERIFY(notice_label(dialog, "Pointer")->font().italic());
        QVERIFY(notice_label(dialog, "Body")->wordWrap());
        QCOMPARE(dialog.lbl_privacy_note()->objectName(), QStringLiteral("legal"));
        QVERIFY(document_view(dialog)->toPlainText().contains(
            QString::fromStdString(legal::sections("ru")[2].title)));

        dialog.resize(dialog.minimumSize());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.width() >= 640 && dialog.height() >= 560);
        for (QLabel* label : {notice_label(dialog, "Title"), notice_label(dialog, "Body"),
                              notice_label(dialog, "Pointer")}) {
            QVERIFY(label->isVisible());
            const QRect inside(label->mapTo(&dialog, QPoint(0, 0)), label->size());
            QVERIFY(dialog.rect().contains(inside));
        }
        const int body_bottom =
            notice_label(dialog, "Body")
                ->mapTo(&dialog, QPoint(0, notice_label(dialog, "Body")->height()))
                .y();
        const int box_top = accept_box(dialog)->mapTo(&dialog, QPoint(0, 0)).y();
        QVERIFY2(body_bottom < box_top,
                 qPrintable(QStringLiteral("%1 >= %2").arg(body_bottom).arg(box_top)));

        QVERIFY(accept_box(dialog)->text().contains(QStringLiteral("EULA")));
        QVERIFY(!accept_box(dialog)->text().contains(QStringLiteral("Privacy")));
        QCOMPARE(accept_box(dialog)->text(),
                 QStringLiteral("I accept the Free Beta Terms / EULA version 2026.07.3."));
    }

    void acceptingRecordsTheTermsOnly() {
        EulaAcknowledgementDialog dialog(nullptr, QStringLiteral("de"));
        QVERIFY(show_exposed(dialog));
        QSignalSpy accepted(&dialog, &EulaAcknowledgementDialog::termsAccepted);
        QVERIFY(!dialog.btn_accept()->isEnabled());
        // A click on the disabled button does nothing.
        ts::click(dialog.btn_accept());
        QVERIFY(dialog.isVisible());
        ts::click(accept_box(dialog));
        QVERIFY(dialog.btn_accept()->isEnabled());
        ts::click(accept_box(dialog));
        QVERIFY(!dialog.btn_accept()->isEnabled());
        QVERIFY(!QFile::exists(record_path()));
        QCOMPARE(accepted.size(), 0);

        ts::click(accept_box(dialog));
        ts::click(dialog.btn_accept());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(accepted.size(), 1);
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
            QVERIFY(show_exposed(dialog));
            ts::click(accept_box(dialog));
            ts::click(dialog.btn_exit());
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
        QCOMPARE(acknowledgement.btn_view_all()->text().replace(u"&&"_qs, u"&"_qs),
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
        QVERIFY(show_exposed(dialog));
        ts::click(dialog.btn_view_all());
        QCOMPARE(language, QStringLiteral("zh"));
    }

    void requestAsksOnlyWhenNeeded() {
        // Not yet acknowledged: the dialog is shown and accepting returns true.
        bool shown = false;
        when_modal<QDialog>(this, [&shown](QDialog* opened) {
            auto* dialog = dynamic_cast<EulaAcknowledgementDialog*>(opened);
            shown = dialog != nullptr;
            if (dialog) {
                ts::click(accept_box(*dialog));
                ts::click(dialog->btn_accept());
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
                ts::click(dialog->btn_exit());
            } else {
                opened->reject();
            }
        });
        window._maybe_acknowledge_eula();
        QVERIFY(!window.isVisible());
        QVERIFY(!QFile::exists(record_path()));
    }

private:
    // The file name must match the one the legal module writes; otherwise the checks for a missing
    // record would pass without proving anything.
    QString record_path() const {
        return user_data_.filePath(QStringLiteral("legal_acceptance.json"));
    }

    // A member, so the folder outlasts every test and is removed together with the test object.
    QTemporaryDir user_data_;
};

// Widgets and the clipboard need a full application object, so the GUI-less variant would not do
// here.
QTEST_MAIN(LegalDialogsTest)
#include "legal_dialogs_test.moc"
