#pragma once

// The how-to page: the workflow from a recording to a published post in twelve steps, and what
// the automated parts can and cannot be trusted with, and the keyboard shortcuts.

#include <QWidget>

class QLabel;

namespace clipwise::ui {

class WorkSession;

class HowToPage : public QWidget {
public:
    explicit HowToPage(WorkSession& session, QWidget* parent = nullptr);

    void retranslate();

    QLabel* lbl_howto_title = nullptr;
    QLabel* lbl_howto_intro = nullptr;
    QLabel* lbl_howto_steps = nullptr;
    QLabel* lbl_howto_help = nullptr;

private:
    WorkSession& session_;
    QLabel* lbl_shortcuts_title_ = nullptr;
    QLabel* lbl_shortcuts_ = nullptr;
};

}  // namespace clipwise::ui
