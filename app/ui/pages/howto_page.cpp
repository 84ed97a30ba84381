#include "ui/pages/howto_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/style.h"
#include "ui/work_session.h"

namespace clipwise::ui {

namespace names = style::object_name;

HowToPage::HowToPage(WorkSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    setObjectName(QStringLiteral("howto_page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 8, 8);
    Card card = _card();
    lbl_howto_title_ = named_label(names::sectionTitle);
    lbl_howto_intro_ = named_label(names::subheading);
    lbl_howto_intro_->setWordWrap(true);
    lbl_howto_steps_ = new QLabel;
    lbl_howto_steps_->setObjectName(QStringLiteral("lbl_howto_steps"));
    lbl_howto_steps_->setWordWrap(true);
    lbl_howto_steps_->setTextFormat(Qt::RichText);
    lbl_howto_help_ = named_label(names::legal);
    lbl_howto_help_->setWordWrap(true);
    for (QLabel* label : {lbl_howto_title_, lbl_howto_intro_, lbl_howto_steps_, lbl_howto_help_}) {
        card.layout->addWidget(label);
    }
    layout->addWidget(card.frame);

    Card keys = _card();
    lbl_shortcuts_title_ = named_label(names::sectionTitle);
    lbl_shortcuts_title_->setObjectName(QStringLiteral("lbl_howto_shortcuts_title"));
    lbl_shortcuts_ = new QLabel;
    lbl_shortcuts_->setObjectName(QStringLiteral("lbl_howto_shortcuts"));
    lbl_shortcuts_->setWordWrap(true);
    lbl_shortcuts_->setTextFormat(Qt::RichText);
    keys.layout->addWidget(lbl_shortcuts_title_);
    keys.layout->addWidget(lbl_shortcuts_);
    layout->addWidget(keys.frame);
    layout->addStretch(1);
}

void HowToPage::retranslate() {
    const Translator& tr = session_.translator();
    lbl_howto_title_->setText(tr.t(QStringLiteral("howto_title")));
    lbl_howto_intro_->setText(tr.t(QStringLiteral("howto_intro")));
    lbl_howto_steps_->setText(tr.t(QStringLiteral("howto_steps")));
    lbl_howto_help_->setText(tr.t(QStringLiteral("howto_help")));
    lbl_shortcuts_title_->setText(tr.t(QStringLiteral("howto_shortcuts_title")));
    lbl_shortcuts_->setText(tr.t(QStringLiteral("howto_shortcuts")));
}

}  // namespace clipwise::ui
