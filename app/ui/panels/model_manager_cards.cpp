#include "ui/panels/model_manager_cards.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/panels/model_rows.h"
#include "ui/style.h"
#include "ui/work_session.h"

namespace clipwise::ui {

ModelManagerCards::ModelManagerCards(WorkSession& session, ModelRows& rows, QWidget* parent)
    : QWidget(parent), session_(session) {
    namespace names = style::object_name;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    Card whisper = _card({}, /*inner=*/true);
    lbl_wm_title_ = named_label(names::proBadge);
    whisper.layout->addWidget(lbl_wm_title_);
    for (const speech::WhisperModelInfo& tier : WHISPER_TIERS()) {
        rows._add_whisper_row(whisper.layout, tier, /*with_remove=*/true);
    }
    layout->addWidget(whisper.frame);

    Card local = _card({}, /*inner=*/true);
    lbl_lam_title_ = named_label(names::proBadge);
    local.layout->addWidget(lbl_lam_title_);
    for (const generation::TextModel& model : generation::MODELS) {
        rows._add_local_ai_row(local.layout, model, /*full=*/true);
    }
    layout->addWidget(local.frame);
}

void ModelManagerCards::retranslate() {
    const Translator& tr = session_.translator();
    lbl_wm_title_->setText(tr.t(QStringLiteral("wm_title")));
    lbl_lam_title_->setText(tr.t(QStringLiteral("lam_title")));
}

}  // namespace clipwise::ui
