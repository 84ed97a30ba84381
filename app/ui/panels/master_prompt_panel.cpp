#include "ui/panels/master_prompt_panel.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include "core/base/atomic_file.h"
#include "core/base/logging.h"
#include "core/base/platform.h"
#include "core/base/settings.h"
#include "core/content/master_prompt.h"
#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/qt_text.h"
#include "ui/style.h"
#include "ui/work_session.h"

namespace clipwise::ui {

namespace {

namespace names = style::object_name;

const logging::Logger& log() {
    static const logging::Logger logger = logging::get_logger("app.ui.prompt_page");
    return logger;
}

}  // namespace

MasterPromptPanel::MasterPromptPanel(PageHost& host, WorkSession& session, QWidget* parent)
    : QWidget(parent), host_(host), session_(session) {
    setObjectName(QStringLiteral("master_prompt_panel"));
    ask_save_path = [this](const QString& title, const QString& default_path,
                           const QString& filter) {
        return QFileDialog::getSaveFileName(host_.dialog_parent(), title, default_path, filter);
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(build_card());

    // The box shows the session's master prompt; what the user types there is the session's.
    connect(&session_, &WorkSession::masterPromptChanged, this, [this] {
        if (txt_prompt_->toPlainText() != session_.master_prompt()) {
            const QSignalBlocker quiet(txt_prompt_);
            txt_prompt_->setPlainText(session_.master_prompt());
        }
    });
    connect(txt_prompt_, &QPlainTextEdit::textChanged, this,
            [this] { session_.set_master_prompt(txt_prompt_->toPlainText()); });
}

QString MasterPromptPanel::t(const char* key) const {
    return session_.translator().t(QLatin1String(key));
}

QWidget* MasterPromptPanel::build_card() {
    Card card = _card();
    lbl_prompt_head_ = named_label(names::sectionTitle);
    lbl_prompt_sub_ = named_label(names::subheading);
    lbl_prompt_sub_->setWordWrap(true);
    card.layout->addWidget(lbl_prompt_head_);
    card.layout->addWidget(lbl_prompt_sub_);

    auto* row = new QHBoxLayout;
    chk_include_ = new QCheckBox;
    chk_include_->setObjectName(QStringLiteral("chk_include"));
    chk_include_->setChecked(true);
    btn_generate_ = new QPushButton;
    btn_generate_->setObjectName(QLatin1String(names::actionPrimary));
    row->addWidget(chk_include_);
    row->addStretch(1);
    row->addWidget(btn_generate_);
    card.layout->addLayout(row);

    txt_prompt_ = new QPlainTextEdit;
    txt_prompt_->setObjectName(QStringLiteral("txt_prompt"));
    txt_prompt_->setMinimumHeight(220);
    card.layout->addWidget(txt_prompt_, 1);

    auto* buttons = new QHBoxLayout;
    btn_copy_ = new QPushButton;
    btn_prompt_txt_ = new QPushButton;
    btn_prompt_md_ = new QPushButton;
    for (QPushButton* button : {btn_copy_, btn_prompt_txt_, btn_prompt_md_}) {
        button->setObjectName(QLatin1String(names::secondary));
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    card.layout->addLayout(buttons);

    connect(btn_generate_, &QPushButton::clicked, this, [this] { _generate_prompt(true); });
    connect(btn_copy_, &QPushButton::clicked, this, [this] { _copy_prompt(); });
    connect(btn_prompt_txt_, &QPushButton::clicked, this,
            [this] { _export_prompt(QStringLiteral("txt")); });
    connect(btn_prompt_md_, &QPushButton::clicked, this,
            [this] { _export_prompt(QStringLiteral("md")); });
    return card.frame;
}
void MasterPromptPanel::retranslate() {
    lbl_prompt_head_->setText(t("prompt_heading"));
    lbl_prompt_sub_->setText(t("prompt_sub"));
    chk_include_->setText(t("include_transcript"));
    btn_generate_->setText(t("generate_prompt"));
    btn_copy_->setText(t("copy_clipboard"));
    btn_prompt_txt_->setText(t("export_txt"));
    btn_prompt_md_->setText(t("export_md"));
    set_accessible(txt_prompt_, t("prompt_heading"));
}

void MasterPromptPanel::_generate_prompt(bool show_warning) {
    const std::optional<Transcript> transcript = session_.named_transcript();
    if (!transcript || transcript->segments.empty()) {
        if (show_warning) {
            host_._warn(t("err_no_transcript"));
        }
        return;
    }
    _built_prompt = q(content::build_master_prompt(*transcript, session_.content_settings(),
                                                   chk_include_->isChecked()));
    txt_prompt_->setPlainText(*_built_prompt);
    session_.mark_dirty();
    // The silent rebuild after a transcription keeps that run's summary in the status line.
    if (show_warning) {
        host_._set_status(t("status_ready"));
    }
}

void MasterPromptPanel::_refresh_built_prompt() {
    if (!_built_prompt || txt_prompt_->toPlainText() != *_built_prompt) {
        return;
    }
    const std::optional<Transcript> transcript = session_.named_transcript();
    if (!transcript || transcript->segments.empty()) {
        return;
    }
    const QString fresh = q(content::build_master_prompt(*transcript, session_.content_settings(),
                                                         chk_include_->isChecked()));
    if (fresh != *_built_prompt) {
        _built_prompt = fresh;
        txt_prompt_->setPlainText(fresh);
        session_.mark_dirty();
    }
}

void MasterPromptPanel::_copy_prompt() {
    if (txt_prompt_->toPlainText().trimmed().isEmpty()) {
        _generate_prompt(true);
    } else {
        _refresh_built_prompt();
    }
    QGuiApplication::clipboard()->setText(txt_prompt_->toPlainText());
    btn_copy_->setText(t("copied"));
    // The confirmation is for the copy just made: the button offers the next one a little later.
    QTimer::singleShot(kCopiedShownFor, btn_copy_,
                       [this] { btn_copy_->setText(t("copy_clipboard")); });
}

void MasterPromptPanel::_export_prompt(const QString& extension) {
    if (txt_prompt_->toPlainText().trimmed().isEmpty()) {
        _generate_prompt(true);
    } else {
        _refresh_built_prompt();
    }
    const QString text = txt_prompt_->toPlainText();
    if (text.trimmed().isEmpty()) {
        return;
    }
    std::filesystem::path folder;
    try {
        folder = settings::export_output_dir(session_.settings());
    } catch (const std::exception& error) {
        // No message is defined for this; the export stops and the program goes on.
        log().warning(std::string("The export folder could not be created: ") + error.what());
        return;
    }
    const QString file_name = QStringLiteral("master_prompt.") + extension;
    const QString chosen =
        ask_save_path(t("export_now"), platform::to_qstring(folder / platform::to_path(file_name)),
                      QStringLiteral("*.") + extension);
    if (chosen.isEmpty()) {
        return;
    }
    try {
        write_file_atomic(platform::to_path(chosen), text.toStdString());
    } catch (const std::exception& error) {
        host_._warn(fill_placeholders(t("export_failed_fmt"),
                                      {{QStringLiteral("msg"), q(std::string(error.what()))}}));
        return;
    }
    session_.project_or_new().record_export("prompt." + extension.toStdString(),
                                            chosen.toStdString());
    session_.mark_dirty();
    host_._set_status(t("saved_to") + QLatin1Char(' ') + chosen);
}
}  // namespace clipwise::ui
