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
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 8, 8);
    Card card = _card();
    lbl_howto_title = named_label(names::sectionTitle);
    lbl_howto_intro = named_label(names::subheading);
    lbl_howto_intro->setWordWrap(true);
    lbl_howto_steps = new QLabel;
    lbl_howto_steps->setWordWrap(true);
    lbl_howto_steps->setTextFormat(Qt::RichText);
    lbl_howto_help = named_label(names::legal);
    lbl_howto_help->setWordWrap(true);
    for (QLabel* label : {lbl_howto_title, lbl_howto_intro, lbl_howto_steps, lbl_howto_help}) {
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
    lbl_howto_title->setText(tr.t(QStringLiteral("howto_title")));
    lbl_howto_intro->setText(tr.t(QStringLiteral("howto_intro")));
    lbl_howto_steps->setText(tr.t(QStringLiteral("howto_steps")));
    lbl_howto_help->setText(tr.t(QStringLiteral("howto_help")));
    lbl_shortcuts_title_->setText(tr.t(QStringLiteral("howto_shortcuts_title")));
    lbl_shortcuts_->setText(tr.t(QStringLiteral("howto_shortcuts")));
}

}  // namespace clipwise::ui
