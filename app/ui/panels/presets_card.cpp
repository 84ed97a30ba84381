#include "ui/panels/presets_card.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/logging.h"
#include "core/base/text.h"
#include "core/content/presets.h"
#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/style.h"
#include "ui/work_session.h"

namespace clipwise::ui {

namespace {

namespace names = style::object_name;

// The static inside the function is created on first use, so it does not depend on the
// initialization order of globals in other source files.
const logging::Logger& log() {
    static const logging::Logger logger = logging::get_logger("app.ui.presets");
    return logger;
}

}  // namespace

PresetsCard::PresetsCard(PageHost& host, WorkSession& session, QObject* parent)
    : QObject(parent), host_(host), session_(session) {
    Card card = _card();
    frame_ = card.frame;
    lbl_presets_title_ = named_label(names::sectionTitle);
    card.layout->addWidget(lbl_presets_title_);

    auto* row = new QHBoxLayout;
    in_preset_ = new QLineEdit;
    in_preset_->setObjectName(QStringLiteral("in_preset"));
    cb_presets_ = new QComboBox;
    cb_presets_->setObjectName(QStringLiteral("cb_presets"));
    row->addWidget(in_preset_, 1);
    row->addWidget(cb_presets_, 1);
    card.layout->addLayout(row);

    auto* buttons = new QGridLayout;
    QPushButton** members[] = {&btn_save_preset_, &btn_load_preset_, &btn_del_preset_, &btn_reset_};
    for (int index = 0; index < 4; ++index) {
        auto* button = new QPushButton;
        button->setObjectName(QLatin1String(names::secondary));
        buttons->addWidget(button, index / 2, index % 2);
        *members[index] = button;
    }
    card.layout->addLayout(buttons);

    connect(btn_save_preset_, &QPushButton::clicked, this, [this] { _save_preset(); });
    connect(btn_load_preset_, &QPushButton::clicked, this, [this] { _load_preset(); });
    connect(btn_del_preset_, &QPushButton::clicked, this, [this] { _delete_preset(); });
    connect(btn_reset_, &QPushButton::clicked, this, [this] { _reset_default(); });
    _reload_presets();
}

void PresetsCard::retranslate() {
    const Translator& tr = session_.translator();
    lbl_presets_title_->setText(tr.t(QStringLiteral("tab_presets")));
    in_preset_->setPlaceholderText(tr.t(QStringLiteral("preset_name")));
    set_accessible(in_preset_, tr.t(QStringLiteral("preset_name")));
    set_accessible(cb_presets_, tr.t(QStringLiteral("tab_presets")));
    btn_save_preset_->setText(tr.t(QStringLiteral("save_preset")));
    btn_load_preset_->setText(tr.t(QStringLiteral("load_preset")));
    btn_del_preset_->setText(tr.t(QStringLiteral("delete_preset")));
    btn_reset_->setText(tr.t(QStringLiteral("reset_default")));
}

void PresetsCard::_reload_presets() {
    cb_presets_->clear();
    for (const std::string& name : content::list_presets()) {
        cb_presets_->addItem(QString::fromStdString(name));
    }
}

void PresetsCard::_save_preset() {
    QString name = in_preset_->text().trimmed();
    if (name.isEmpty()) {
        name = QStringLiteral("preset");
    }
    try {
        content::save_preset(name.toStdString(), session_.content_settings());
    } catch (const std::exception& error) {
        host_._warn(QString::fromStdString(error.what()));
        return;
    }
    _reload_presets();
    host_._set_status(
        session_.translator().t(QStringLiteral("saved_to")) + QStringLiteral(" presets/") +
        QString::fromStdString(text::safe_filename(name.toStdString())) + QStringLiteral(".json"));
}

void PresetsCard::_load_preset() {
    const QString name = cb_presets_->currentText();
    if (name.isEmpty()) {
        return;
    }
    try {
        session_.set_content_settings(content::load_preset(name.toStdString()));
    } catch (const std::exception& error) {
        // A preset file that cannot be read changes nothing; the user learns why.
        host_._warn(QString::fromStdString(error.what()));
        return;
    }
    host_._select_page(PageHost::PagePrompt);
    host_._set_status(session_.translator().t(QStringLiteral("status_ready")));
}

void PresetsCard::_delete_preset() {
    const QString name = cb_presets_->currentText();
    if (name.isEmpty()) {
        return;
    }
    try {
        if (content::delete_preset(name.toStdString())) {
            _reload_presets();
        }
    } catch (const std::exception& error) {
        log().warning(std::string("Preset not deleted: ") + error.what());
    }
}

void PresetsCard::_reset_default() {
    session_.set_content_settings(content::default_settings());
}

}  // namespace clipwise::ui
