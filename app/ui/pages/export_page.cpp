#include "ui/pages/export_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/atomic_file.h"
#include "core/base/platform.h"
#include "core/base/settings.h"
#include "core/base/text.h"
#include "core/content/exporters.h"
#include "core/content/subtitle_options.h"
#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/panels/subtitle_options_panel.h"
#include "ui/style.h"
#include "ui/work_session.h"

namespace clipwise::ui {

namespace {

namespace names = style::object_name;

}  // namespace

ExportPage::ExportPage(PageHost& host, WorkSession& session, QWidget* parent)
    : QWidget(parent), host_(host), session_(session) {
    setObjectName(QStringLiteral("export_page"));
    ask_save_path = [this](const QString& title, const QString& default_path,
                           const QString& filter) {
        return QFileDialog::getSaveFileName(host_.dialog_parent(), title, default_path, filter);
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Card card = _card();
    lbl_export_head_ = named_label(names::sectionTitle);
    card.layout->addWidget(lbl_export_head_);

    auto* row = new QHBoxLayout;
    lbl_format_ = new QLabel;
    cb_format_ = new QComboBox;
    cb_format_->setObjectName(QStringLiteral("cb_format"));
    // Each item holds the format's name as the exporters and the project's export history know
    // it; the retranslation shows the two LLM-ready ones in the window's language.
    for (const content::ExportFormat& format : content::EXPORTERS) {
        const QString name =
            QString::fromUtf8(format.name.data(), static_cast<qsizetype>(format.name.size()));
        cb_format_->addItem(name, name);
    }
    btn_export_ = new QPushButton;
    btn_export_->setObjectName(QLatin1String(names::actionPrimary));
    row->addWidget(lbl_format_);
    row->addWidget(cb_format_, 1);
    row->addWidget(btn_export_);
    card.layout->addLayout(row);
    // The subtitle choices as the user left them last time.
    const content::SubtitleOptions stored = content::subtitle_options_from_json(
        session_.settings().value(kSubtitleOptionsSetting, json::Json::object()));
    chk_readable_ = new QCheckBox;
    chk_readable_->setObjectName(QStringLiteral("chk_readable"));
    chk_readable_->setChecked(stored.readable);
    card.layout->addWidget(chk_readable_);
    subtitle_options_ = new SubtitleOptionsPanel;
    subtitle_options_->set_options(stored);
    card.layout->addWidget(subtitle_options_);

    lbl_preview_ = named_label(names::subheading);
    card.layout->addWidget(lbl_preview_);
    txt_export_preview_ = new QPlainTextEdit;
    txt_export_preview_->setObjectName(QLatin1String(style::object_name::exportPreview));
    txt_export_preview_->setReadOnly(true);
    card.layout->addWidget(txt_export_preview_, 1);
    layout->addWidget(card.frame, 1);

    const auto offer_readable = [this] {
        const bool subtitles = content::is_subtitle_format(selected_format());
        chk_readable_->setEnabled(subtitles);
        subtitle_options_->setEnabled(subtitles);
        subtitle_options_->set_readable(chk_readable_->isChecked());
    };
    offer_readable();
    connect(cb_format_, &QComboBox::currentIndexChanged, this, [this, offer_readable] {
        offer_readable();
        _refresh_export_preview();
    });
    // Only a choice the user makes is written to the settings.
    const auto remember = [this] {
        session_.settings()[kSubtitleOptionsSetting] =
            content::subtitle_options_to_json(current_subtitle_options());
        session_.save_settings();
        _refresh_export_preview();
    };
    connect(chk_readable_, &QCheckBox::toggled, this, [this, remember] {
        subtitle_options_->set_readable(chk_readable_->isChecked());
        remember();
    });
    subtitle_options_->changed = remember;
    connect(btn_export_, &QPushButton::clicked, this, &ExportPage::_do_export);
}

void ExportPage::retranslate() {
    const Translator& tr = session_.translator();
    lbl_export_head_->setText(tr.t(QStringLiteral("export_heading")));
    lbl_format_->setText(tr.t(QStringLiteral("export_format")));
    show_items_translated(cb_format_, "export_format_name_", tr);
    btn_export_->setText(tr.t(QStringLiteral("export_now")));
    chk_readable_->setText(tr.t(QStringLiteral("readable_subtitles")));
    subtitle_options_->retranslate(tr);
    lbl_preview_->setText(tr.t(QStringLiteral("preview")));
    set_accessible(cb_format_, tr.t(QStringLiteral("export_format")));
    set_accessible(txt_export_preview_, tr.t(QStringLiteral("preview")));
}

std::string ExportPage::selected_format() const {
    return cb_format_->currentData().toString().toStdString();
}

content::SubtitleOptions ExportPage::current_subtitle_options() const {
    return subtitle_options_->options(chk_readable_->isChecked());
}

std::string ExportPage::export_content(const std::string& format,
                                       const Transcript& transcript) const {
    return content::export_with_options(
        format, transcript, current_subtitle_options(),
        generation_provenance ? generation_provenance() : std::nullopt);
}

void ExportPage::_refresh_export_preview() {
    const Translator& tr = session_.translator();
    const std::optional<Transcript> transcript = session_.named_transcript();
    if (!transcript) {
        txt_export_preview_->setPlainText(tr.t(QStringLiteral("transcript_empty")));
        return;
    }
    QString content;
    try {
        content = QString::fromStdString(export_content(selected_format(), *transcript));
    } catch (const std::exception& error) {
        content = tr.t(QStringLiteral("err_generic")) + QLatin1Char(' ') +
                  QString::fromStdString(error.what());
    }
    txt_export_preview_->setPlainText(content.left(kPreviewCharacters));
}

void ExportPage::_do_export() {
    const Translator& tr = session_.translator();
    const std::optional<Transcript> transcript = session_.named_transcript();
    if (!transcript) {
        host_._warn(tr.t(QStringLiteral("err_no_transcript")));
        return;
    }
    const std::string format = selected_format();
    try {
        const std::string extension = content::extension_for(format);
        const std::string content = export_content(format, *transcript);
        const std::string stem = text::safe_filename(
            transcript->meta.title.empty() ? std::string("transcript") : transcript->meta.title);
        const std::filesystem::path folder = settings::export_output_dir(session_.settings());
        const QString chosen = ask_save_path(
            tr.t(QStringLiteral("export_now")),
            platform::to_qstring(folder /
                                 platform::to_path(QString::fromStdString(stem + "." + extension))),
            QStringLiteral("*.") + QString::fromStdString(extension));
        if (chosen.isEmpty()) {
            return;
        }
        write_file_atomic(platform::to_path(chosen), content);
        session_.project_or_new().record_export(format, chosen.toStdString());
        session_.mark_dirty();
        host_._set_status(tr.t(QStringLiteral("saved_to")) + QLatin1Char(' ') + chosen);
        emit exported(chosen);
    } catch (const std::exception& error) {
        // The file, the folder or the exporter failed; nothing was recorded.
        host_._warn(
            fill_placeholders(tr.t(QStringLiteral("export_failed_fmt")),
                              {{QStringLiteral("msg"), QString::fromStdString(error.what())}}));
    }
}

}  // namespace clipwise::ui
