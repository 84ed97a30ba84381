#include "ui/pages/prompt_page.h"

#include <QVBoxLayout>

#include "ui/panels/content_settings_panel.h"
#include "ui/panels/local_generation_panel.h"
#include "ui/panels/master_prompt_panel.h"

namespace clipwise::ui {

PromptPage::PromptPage(PageHost& host, WorkSession& session, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("prompt_page"));
    content = new ContentSettingsPanel(session);
    master_prompt = new MasterPromptPanel(host, session);
    generation = new LocalGenerationPanel(host, session);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 8, 8);
    layout->setSpacing(16);
    layout->addWidget(content);
    layout->addWidget(master_prompt);
    layout->addWidget(generation);
    layout->addStretch(1);
}

void PromptPage::retranslate() {
    content->retranslate();
    master_prompt->retranslate();
    generation->retranslate();
}

}  // namespace clipwise::ui
