#pragma once

// The how-to page: the workflow from a recording to a published post in twelve steps, and what
// the automated parts can and cannot be trusted with, and the keyboard shortcuts.

#include <QWidget>

class QLabel;

namespace clipwise::ui {

class WorkSession;

class HowToPage : public QWidget {
    Q_OBJECT

public:
    explicit HowToPage(WorkSession& session, QWidget* parent = nullptr);

    void retranslate();

    // The heading (its object name is its style's, so it is reached here). The steps and the
    // shortcuts are found by their object names, "lbl_howto_steps" and "lbl_howto_shortcuts".
    QLabel* lbl_howto_title() const { return lbl_howto_title_; }

private:
    WorkSession& session_;
    QLabel* lbl_howto_title_ = nullptr;
    QLabel* lbl_howto_intro_ = nullptr;
    QLabel* lbl_howto_steps_ = nullptr;
    QLabel* lbl_howto_help_ = nullptr;
    QLabel* lbl_shortcuts_title_ = nullptr;
    QLabel* lbl_shortcuts_ = nullptr;
};

}  // namespace clipwise::ui
