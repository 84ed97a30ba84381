#pragma once

// The dialogs that present the legal documents: the legal and privacy viewer (section list,
// search, copy, the whole document as plain text, export of every language) and the terms
// acknowledgement asked for once after the main window is first shown. Their own labels are
// English whatever the interface language; the document language follows the code they are
// given ("en" for any code outside the four document languages).

#include <functional>

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextBrowser;

namespace clipwise::ui::dialogs {

// The document language for a code: the code itself when it is en, de, zh or ru, else "en".
QString legal_language(const QString& code);

class LegalPrivacyDialog : public QDialog {
public:
    explicit LegalPrivacyDialog(QWidget* parent = nullptr,
                                const QString& lang = QStringLiteral("en"));

    // The language code of the language list's current entry ("en" when it has none).
    QString current_language() const;

    // Fills the section list with the current language's titles and selects the first row.
    void _load_language();
    // Shows the section of `row` in the document view as Markdown.
    void _show_section(int row);
    // Hides the rows whose title and body lack the search text; moves the document view to the
    // next occurrence in the section shown.
    void _apply_search();
    // Puts title, an empty line and body of the selected row on the clipboard.
    void _copy_section();
    // The modal window with the whole document of the current language as plain text.
    QDialog* _build_full_document_window();
    void _open_full_document();
    // Asks for a folder and writes the Markdown documents of every language into it.
    void _export_documents();

    // Asks for the export folder; an empty answer means the chooser was cancelled. Replaceable
    // so that tests need no native file dialog.
    std::function<QString()> choose_export_folder;

    QLabel* lbl_heading = nullptr;
    QLineEdit* txt_search = nullptr;
    QComboBox* cb_language = nullptr;
    QListWidget* lst_sections = nullptr;
    QTextBrowser* view = nullptr;
    QPushButton* btn_full = nullptr;
    QPushButton* btn_copy = nullptr;
    QPushButton* btn_export = nullptr;
    QPushButton* btn_close = nullptr;
};

class EulaAcknowledgementDialog : public QDialog {
public:
    explicit EulaAcknowledgementDialog(QWidget* parent = nullptr,
                                       const QString& lang = QStringLiteral("en"));

    const QString& language() const { return lang_; }
    // Records the acknowledgement of the current terms and closes the dialog as accepted.
    void _accept_terms();
    // Opens the legal and privacy viewer in the dialog's language.
    void _view_all_documents();

    QLabel* lbl_heading = nullptr;
    QFrame* frm_notice = nullptr;
    QLabel* lbl_notice_title = nullptr;
    QLabel* lbl_notice_body = nullptr;
    QLabel* lbl_notice_pointer = nullptr;
    QLabel* lbl_privacy_note = nullptr;
    QTextBrowser* view = nullptr;
    QCheckBox* chk_accept = nullptr;
    QPushButton* btn_view_all = nullptr;
    QPushButton* btn_exit = nullptr;
    QPushButton* btn_accept = nullptr;

private:
    QString lang_;
};

// True at once when the current terms are already acknowledged; otherwise shows the
// acknowledgement dialog modally and returns whether the user accepted.
bool request_eula_acknowledgement(QWidget* parent, const QString& lang);

}  // namespace clipwise::ui::dialogs
