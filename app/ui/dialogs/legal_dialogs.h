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
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextBrowser;

namespace clipwise::ui::dialogs {

// The document language for a code: the code itself when it is en, de, zh or ru, else "en".
QString legal_language(const QString& code);

// The viewer's controls without a style name carry their member names as object names
// (`txt_search`, `cb_language`, `lst_sections`, `view`); the style-named ones have accessors.
class LegalPrivacyDialog : public QDialog {
    Q_OBJECT

public:
    explicit LegalPrivacyDialog(QWidget* parent = nullptr,
                                const QString& lang = QStringLiteral("en"));

    // The language code of the language list's current entry ("en" when it has none).
    QString current_language() const;

    // Replaces the folder chooser of the export button; an empty answer means it was
    // cancelled. Tests answer it without a native file dialog.
    void set_export_folder_chooser(std::function<QString()> chooser);

    QLabel* lbl_heading() const { return lbl_heading_; }
    QPushButton* btn_full() const { return btn_full_; }
    QPushButton* btn_copy() const { return btn_copy_; }
    QPushButton* btn_export() const { return btn_export_; }
    QPushButton* btn_close() const { return btn_close_; }

signals:
    // The section list now holds the titles of this language.
    void languageLoaded(const QString& code);
    // The section of that row went to the clipboard.
    void sectionCopied(int row);
    // The export wrote this many files into the chosen folder.
    void documentsExported(int count);

private slots:
    // Fills the section list with the current language's titles and selects the first row.
    void _load_language();
    // Shows the section of `row` in the document view as Markdown.
    void _show_section(int row);
    // Hides the rows whose title and body lack the search text; moves the document view to the
    // next occurrence in the section shown.
    void _apply_search();
    // Puts title, an empty line and body of the selected row on the clipboard.
    void _copy_section();
    void _open_full_document();
    // Asks for a folder and writes the Markdown documents of every language into it.
    void _export_documents();

private:
    // The modal window with the whole document of the current language as plain text.
    QDialog* _build_full_document_window();

    std::function<QString()> choose_export_folder_;

    QLabel* lbl_heading_ = nullptr;
    QLineEdit* txt_search_ = nullptr;
    QComboBox* cb_language_ = nullptr;
    QListWidget* lst_sections_ = nullptr;
    QTextBrowser* view_ = nullptr;
    QPushButton* btn_full_ = nullptr;
    QPushButton* btn_copy_ = nullptr;
    QPushButton* btn_export_ = nullptr;
    QPushButton* btn_close_ = nullptr;
};

// The notice box and its labels go by the object names their style sheet uses
// (`betaDevelopmentNotice`, `betaDevelopmentNoticeTitle`, `...Body`, `...Pointer`); the check
// box and the terms view by their member names (`chk_accept`, `view`).
class EulaAcknowledgementDialog : public QDialog {
    Q_OBJECT

public:
    explicit EulaAcknowledgementDialog(QWidget* parent = nullptr,
                                       const QString& lang = QStringLiteral("en"));

    const QString& language() const { return lang_; }

    QLabel* lbl_heading() const { return lbl_heading_; }
    QLabel* lbl_privacy_note() const { return lbl_privacy_note_; }
    QPushButton* btn_view_all() const { return btn_view_all_; }
    QPushButton* btn_exit() const { return btn_exit_; }
    QPushButton* btn_accept() const { return btn_accept_; }

signals:
    // The current terms were recorded as acknowledged; the dialog closes as accepted next.
    void termsAccepted();

private slots:
    // Records the acknowledgement of the current terms and closes the dialog as accepted.
    void _accept_terms();
    // Opens the legal and privacy viewer in the dialog's language.
    void _view_all_documents();

private:
    QString lang_;
    QLabel* lbl_heading_ = nullptr;
    QLabel* lbl_privacy_note_ = nullptr;
    QCheckBox* chk_accept_ = nullptr;
    QPushButton* btn_view_all_ = nullptr;
    QPushButton* btn_exit_ = nullptr;
    QPushButton* btn_accept_ = nullptr;
};

// True at once when the current terms are already acknowledged; otherwise shows the
// acknowledgement dialog modally and returns whether the user accepted.
bool request_eula_acknowledgement(QWidget* parent, const QString& lang);

}  // namespace clipwise::ui::dialogs
