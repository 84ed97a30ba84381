#include "ui/dialogs/legal_dialogs.h"

#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

#include "core/base/platform.h"
#include "core/legal/legal.h"
#include "core/legal/legal_acceptance.h"
#include "ui/qt_text.h"
#include "ui/style.h"

namespace clipwise::ui::dialogs {

namespace {

namespace names = style::object_name;

// Pairs the code that becomes the language box's item data with the UTF-16 label the user sees. A
// code must equal what legal_language returns for it, or the lookup of the starting language finds
// no entry.
struct LanguageChoice {
    const char* code;
    const char16_t* label;
};

// The document languages in list order, each with its own name.
constexpr LanguageChoice kLanguageLabels[] = {
    {"en", u"English"},
    {"de", u"Deutsch"},
    {"zh", u"\u4E2D\u6587"},                                // 中文
    {"ru", u"\u0420\u0443\u0441\u0441\u043A\u0438\u0439"},  // Русский
};

QString from_utf8(const std::string& text) {
    return QString::fromStdString(text);
}

// Built from pointer and length, so the constant does not have to end in a null character.
QString legal_version() {
    return QString::fromUtf8(legal::LEGAL_DOCUMENT_VERSION.data(),
                             static_cast<qsizetype>(legal::LEGAL_DOCUMENT_VERSION.size()));
}

QString legal_effective_date() {
    return QString::fromUtf8(legal::LEGAL_EFFECTIVE_DATE.data(),
                             static_cast<qsizetype>(legal::LEGAL_EFFECTIVE_DATE.size()));
}

// An unknown code falls back to the first table entry, so moving English from the top would change
// the fallback. For example, "de" gives "Deutsch", while "fr" matches no entry and gives
// "English".
QString language_label(const QString& code) {
    for (const auto& choice : kLanguageLabels) {
        if (code == QLatin1String(choice.code)) {
            return QString::fromUtf16(choice.label);
        }
    }
    return QString::fromUtf16(kLanguageLabels[0].label);
}

// The title becomes a level-one Markdown heading, and the blank line ends it before the body
// starts. The body is passed on unescaped, so Markdown in it takes effect.
QString section_markdown(const legal::Section& section) {
    return QStringLiteral("# ") + from_utf8(section.title) + QStringLiteral("\n\n") +
           from_utf8(section.body);
}

QPushButton* button(const QString& text, const char* object_name = nullptr) {
    auto* created = new QPushButton(shown_as_written(text));
    if (object_name != nullptr) {
        created->setObjectName(QLatin1String(object_name));
    }
    created->setCursor(Qt::PointingHandCursor);
    created->setAutoDefault(false);
    return created;
}

QTextBrowser* document_view() {
    auto* browser = new QTextBrowser;
    browser->setObjectName(QStringLiteral("view"));
    browser->setOpenExternalLinks(true);
    return browser;
}

// The folder chooser of the export button.
QString ask_for_export_folder(QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("Export legal documents"));
}

}  // namespace

// Both dialogs pass the caller's code through here, so what they compare and store is a code the
// legal library chose for its documents.
QString legal_language(const QString& code) {
    return from_utf8(std::string(legal::document_language(code.toStdString())));
}

// ---------------------------------------------------------------------------------------------
// The legal and privacy viewer.

LegalPrivacyDialog::LegalPrivacyDialog(QWidget* parent, const QString& lang) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Legal & Privacy \u2014 Corvane Clipwise"));
    resize(980, 720);
    choose_export_folder_ = [this] { return ask_for_export_folder(this); };

    auto* layout = new QVBoxLayout(this);

    lbl_heading_ = new QLabel(QStringLiteral("Legal & Privacy \u00B7 version ") + legal_version() +
                              QStringLiteral(" \u00B7 effective ") + legal_effective_date());
    lbl_heading_->setObjectName(QLatin1String(names::sectionTitle));
    layout->addWidget(lbl_heading_);

    auto* search_row = new QHBoxLayout;
    txt_search_ = new QLineEdit;
    txt_search_->setObjectName(QStringLiteral("txt_search"));
    txt_search_->setPlaceholderText(QStringLiteral("Search legal documents\u2026"));
    search_row->addWidget(txt_search_, 1);
    cb_language_ = new QComboBox;
    cb_language_->setObjectName(QStringLiteral("cb_language"));
    for (const auto& choice : kLanguageLabels) {
        cb_language_->addItem(QString::fromUtf16(choice.label), QLatin1String(choice.code));
    }
    cb_language_->setCurrentIndex(cb_language_->findData(legal_language(lang)));
    search_row->addWidget(cb_language_);
    layout->addLayout(search_row);

    auto* body_row = new QHBoxLayout;
    lst_sections_ = new QListWidget;
    lst_sections_->setObjectName(QStringLiteral("lst_sections"));
    lst_sections_->setMinimumWidth(280);
    body_row->addWidget(lst_sections_);
    view_ = document_view();
    body_row->addWidget(view_, 1);
    layout->addLayout(body_row, 1);

    auto* buttons = new QHBoxLayout;
    btn_full_ = button(QStringLiteral("Open full document"), names::secondary);
    btn_copy_ = button(QStringLiteral("Copy section"), names::secondary);
    btn_export_ = button(QStringLiteral("Export legal documents"), names::secondary);
    btn_close_ = button(QStringLiteral("Close"), names::actionPrimary);
    buttons->addWidget(btn_full_);
    buttons->addWidget(btn_copy_);
    buttons->addWidget(btn_export_);
    buttons->addStretch(1);
    buttons->addWidget(btn_close_);
    layout->addLayout(buttons);

    connect(lst_sections_, &QListWidget::currentRowChanged, this,
            &LegalPrivacyDialog::_show_section);
    // A new language keeps the query: reload first, then filter the new titles.
    connect(cb_language_, &QComboBox::currentIndexChanged, this,
            &LegalPrivacyDialog::_load_language);
    connect(cb_language_, &QComboBox::currentIndexChanged, this,
            &LegalPrivacyDialog::_apply_search);
    connect(txt_search_, &QLineEdit::textChanged, this, &LegalPrivacyDialog::_apply_search);
    connect(btn_full_, &QPushButton::clicked, this, &LegalPrivacyDialog::_open_full_document);
    connect(btn_copy_, &QPushButton::clicked, this, &LegalPrivacyDialog::_copy_section);
    connect(btn_export_, &QPushButton::clicked, this, &LegalPrivacyDialog::_export_documents);
    connect(btn_close_, &QPushButton::clicked, this, &QDialog::accept);

    _load_language();
}

void LegalPrivacyDialog::set_export_folder_chooser(std::function<QString()> chooser) {
    choose_export_folder_ = std::move(chooser);
}

QString LegalPrivacyDialog::current_language() const {
    const QString code = cb_language_->currentData().toString();
    return code.isEmpty() ? QStringLiteral("en") : code;
}

void LegalPrivacyDialog::_load_language() {
    lst_sections_->clear();
    for (const auto& section : legal::sections(current_language().toStdString())) {
        lst_sections_->addItem(from_utf8(section.title));
    }
    lst_sections_->setCurrentRow(0);
    emit languageLoaded(current_language());
}

void LegalPrivacyDialog::_show_section(int row) {
    const auto all = legal::sections(current_language().toStdString());
    if (row < 0 || row >= static_cast<int>(all.size())) {
        view_->clear();
        return;
    }
    view_->setMarkdown(section_markdown(all[static_cast<std::size_t>(row)]));
}

void LegalPrivacyDialog::_apply_search() {
    const QString query = txt_search_->text().trimmed().toCaseFolded();
    const auto all = legal::sections(current_language().toStdString());
    for (int row = 0; row < lst_sections_->count() && row < static_cast<int>(all.size()); ++row) {
        const auto& section = all[static_cast<std::size_t>(row)];
        const QString haystack =
            (from_utf8(section.title) + QLatin1Char('\n') + from_utf8(section.body)).toCaseFolded();
        lst_sections_->item(row)->setHidden(!query.isEmpty() && !haystack.contains(query));
    }
    if (query.isEmpty()) {
        return;
    }
    // The next occurrence after the cursor, starting over from the top once the end is passed.
    if (!view_->find(query)) {
        view_->moveCursor(QTextCursor::Start);
        view_->find(query);
    }
}

void LegalPrivacyDialog::_copy_section() {
    const int row = lst_sections_->currentRow();
    const auto all = legal::sections(current_language().toStdString());
    if (row < 0 || row >= static_cast<int>(all.size()) ||
        lst_sections_->selectedItems().isEmpty()) {
        return;
    }
    const auto& section = all[static_cast<std::size_t>(row)];
    QApplication::clipboard()->setText(from_utf8(section.title) + QStringLiteral("\n\n") +
                                       from_utf8(section.body));
    emit sectionCopied(row);
}

// The window is a child of the viewer and deletes itself on closing, so the returned pointer must
// not be used once exec has returned.
QDialog* LegalPrivacyDialog::_build_full_document_window() {
    auto* window = new QDialog(this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Full legal document \u2014 ") +
                           language_label(current_language()));
    window->resize(900, 700);
    auto* layout = new QVBoxLayout(window);
    auto* text = new QPlainTextEdit;
    text->setReadOnly(true);
    text->setPlainText(from_utf8(legal::legal_text(current_language().toStdString())));
    layout->addWidget(text, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = button(QStringLiteral("Close"), names::actionPrimary);
    connect(close, &QPushButton::clicked, window, &QDialog::accept);
    row->addWidget(close);
    layout->addLayout(row);
    return window;
}

void LegalPrivacyDialog::_open_full_document() {
    _build_full_document_window()->exec();
}

void LegalPrivacyDialog::_export_documents() {
    const QString folder = choose_export_folder_ ? choose_export_folder_() : QString();
    if (folder.isEmpty()) {
        return;
    }
    std::size_t count = 0;
    try {
        count = legal::export_documents(platform::to_path(folder)).size();
    } catch (const std::exception&) {
        // Only a finished export is confirmed; a failed one leaves the viewer as it was.
        return;
    }
    emit documentsExported(static_cast<int>(count));
    QMessageBox::information(this, QStringLiteral("Legal & Privacy"),
                             QStringLiteral("Exported %1 documents.").arg(count));
}

// ---------------------------------------------------------------------------------------------
// The terms acknowledgement.

EulaAcknowledgementDialog::EulaAcknowledgementDialog(QWidget* parent, const QString& lang)
    : QDialog(parent), lang_(legal_language(lang)) {
    setWindowTitle(QStringLiteral("Free Beta Terms \u2014 Corvane Clipwise"));
    resize(760, 620);
    setMinimumSize(640, 560);

    auto* layout = new QVBoxLayout(this);

    lbl_heading_ =
        new QLabel(QStringLiteral("Free Beta Terms / EULA \u00B7 version ") + legal_version());
    lbl_heading_->setObjectName(QLatin1String(names::sectionTitle));
    layout->addWidget(lbl_heading_);

    const auto notice = legal::first_launch_notice(lang_.toStdString());
    auto* frm_notice = new QFrame;
    frm_notice->setObjectName(QStringLiteral("betaDevelopmentNotice"));
    frm_notice->setStyleSheet(QStringLiteral(
        "QFrame#betaDevelopmentNotice { background: #2d2817; border: 1px solid #d6ad45; "
        "border-radius: 6px; }"
        "QFrame#betaDevelopmentNotice QLabel { color: #fff4cf; background: transparent; "
        "border: none; }"
        "QLabel#betaDevelopmentNoticeTitle { font-weight: 700; }"
        "QLabel#betaDevelopmentNoticePointer { font-style: italic; }"));
    auto* notice_layout = new QVBoxLayout(frm_notice);
    notice_layout->setContentsMargins(12, 10, 12, 10);
    notice_layout->setSpacing(4);
    auto* lbl_notice_title = new QLabel(from_utf8(notice.title));
    lbl_notice_title->setObjectName(QStringLiteral("betaDevelopmentNoticeTitle"));
    QFont bold = lbl_notice_title->font();
    bold.setWeight(QFont::Bold);
    lbl_notice_title->setFont(bold);
    auto* lbl_notice_body = new QLabel(from_utf8(notice.body));
    lbl_notice_body->setObjectName(QStringLiteral("betaDevelopmentNoticeBody"));
    lbl_notice_body->setWordWrap(true);
    auto* lbl_notice_pointer = new QLabel(from_utf8(notice.pointer));
    lbl_notice_pointer->setObjectName(QStringLiteral("betaDevelopmentNoticePointer"));
    lbl_notice_pointer->setWordWrap(true);
    QFont italic = lbl_notice_pointer->font();
    italic.setItalic(true);
    lbl_notice_pointer->setFont(italic);
    notice_layout->addWidget(lbl_notice_title);
    notice_layout->addWidget(lbl_notice_body);
    notice_layout->addWidget(lbl_notice_pointer);
    layout->addWidget(frm_notice);

    lbl_privacy_note_ = new QLabel(QStringLiteral(
        "The privacy notice is provided as information. Accepting the EULA is not consent to "
        "optional data processing, marketing, analytics or tracking."));
    lbl_privacy_note_->setObjectName(QLatin1String(names::legal));
    lbl_privacy_note_->setWordWrap(true);
    layout->addWidget(lbl_privacy_note_);

    auto* view = document_view();
    const auto terms = legal::sections(lang_.toStdString());
    view->setMarkdown(section_markdown(terms.at(2)));
    layout->addWidget(view, 1);

    chk_accept_ = new QCheckBox(QStringLiteral("I accept the Free Beta Terms / EULA version ") +
                                legal_version() + QLatin1Char('.'));
    chk_accept_->setObjectName(QStringLiteral("chk_accept"));
    layout->addWidget(chk_accept_);

    auto* buttons = new QHBoxLayout;
    btn_view_all_ = button(QStringLiteral("View all Legal & Privacy documents"), names::secondary);
    btn_exit_ = button(QStringLiteral("Exit"), names::secondary);
    btn_accept_ = button(QStringLiteral("Accept and continue"), names::actionPrimary);
    btn_accept_->setEnabled(false);
    buttons->addWidget(btn_view_all_);
    buttons->addStretch(1);
    buttons->addWidget(btn_exit_);
    buttons->addWidget(btn_accept_);
    layout->addLayout(buttons);

    connect(chk_accept_, &QCheckBox::toggled, btn_accept_, &QPushButton::setEnabled);
    connect(btn_view_all_, &QPushButton::clicked, this,
            &EulaAcknowledgementDialog::_view_all_documents);
    connect(btn_exit_, &QPushButton::clicked, this, &QDialog::reject);
    connect(btn_accept_, &QPushButton::clicked, this, &EulaAcknowledgementDialog::_accept_terms);
}

void EulaAcknowledgementDialog::_accept_terms() {
    if (!chk_accept_->isChecked()) {
        return;
    }
    legal::record_acknowledgement();
    emit termsAccepted();
    accept();
}

void EulaAcknowledgementDialog::_view_all_documents() {
    LegalPrivacyDialog viewer(this, lang_);
    viewer.exec();
}

// Returns true at once when no acknowledgement is due. Otherwise it blocks on the dialog, and
// Exit, Escape or closing the window all give false, so the caller must not go on as if the terms
// were accepted.
bool request_eula_acknowledgement(QWidget* parent, const QString& lang) {
    if (!legal::needs_acknowledgement()) {
        return true;
    }
    EulaAcknowledgementDialog dialog(parent, lang);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace clipwise::ui::dialogs
