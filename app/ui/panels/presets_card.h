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

    // The buttons; the name field (`in_preset`) and the list (`cb_presets`) are found by
    // object name under the frame.
    QPushButton* btn_save_preset() const { return btn_save_preset_; }
    QPushButton* btn_load_preset() const { return btn_load_preset_; }
    QPushButton* btn_del_preset() const { return btn_del_preset_; }
    QPushButton* btn_reset() const { return btn_reset_; }

private:
    PageHost& host_;
    WorkSession& session_;
    QFrame* frame_ = nullptr;
    QLabel* lbl_presets_title_ = nullptr;
    QLineEdit* in_preset_ = nullptr;
    QComboBox* cb_presets_ = nullptr;
    QPushButton* btn_save_preset_ = nullptr;
    QPushButton* btn_load_preset_ = nullptr;
    QPushButton* btn_del_preset_ = nullptr;
    QPushButton* btn_reset_ = nullptr;
};

}  // namespace clipwise::ui
