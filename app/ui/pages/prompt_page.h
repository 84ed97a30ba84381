#pragma once

// The prompt page: three cards, each a panel of its own over the work session — the content
// settings, the master prompt for outside AI assistants, and the local generation.

#include <QWidget>

namespace clipwise::ui {

class ContentSettingsPanel;
class LocalGenerationPanel;
class MasterPromptPanel;
class PageHost;
class WorkSession;

class PromptPage : public QWidget {
public:
    PromptPage(PageHost& host, WorkSession& session, QWidget* parent = nullptr);

    void retranslate();

    ContentSettingsPanel* content = nullptr;
    MasterPromptPanel* master_prompt = nullptr;
    LocalGenerationPanel* generation = nullptr;
};

}  // namespace clipwise::ui
