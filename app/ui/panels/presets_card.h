#pragma once

// The presets card of the settings page: saves the current content settings under a name,
// applies a saved preset, deletes one, and resets the settings to their defaults.

#include <QFrame>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace clipwise::ui {

class WorkSession;
class PageHost;

class PresetsCard : public QObject {
public:
    PresetsCard(PageHost& host, WorkSession& session, QObject* parent = nullptr);

    // The card's frame, placed by the settings page.
    QFrame* frame() const { return frame_; }

    void retranslate();

    void _reload_presets();
    void _save_preset();
    void _load_preset();
    void _delete_preset();
    void _reset_default();

    QLabel* lbl_presets_title = nullptr;
    QLineEdit* in_preset = nullptr;
    QComboBox* cb_presets = nullptr;
    QPushButton* btn_save_preset = nullptr;
    QPushButton* btn_load_preset = nullptr;
    QPushButton* btn_del_preset = nullptr;
    QPushButton* btn_reset = nullptr;

private:
    PageHost& host_;
    WorkSession& session_;
    QFrame* frame_ = nullptr;
};

}  // namespace clipwise::ui
