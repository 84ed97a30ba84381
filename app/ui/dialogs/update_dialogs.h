#pragma once

// The update dialogs on top of the update manager: the forced-update dialog that blocks the
// start of an outdated installation, the "Check for Updates" dialog, the update itself with its
// progress dialog, and the start-up update check of the main window. Every text comes from the
// translator; the dialogs copy their parent's style sheet.

#include <QDialog>
#include <QString>

#include "core/base/json_io.h"
#include "core/net/remote_config.h"
#include "core/net/update_manager.h"
#include "ui/translations.h"

class QLabel;
class QPushButton;

namespace clipwise::ui::dialogs {

// Downloads and verifies the installer under an application-modal progress dialog, starts it
// and asks the application to quit; true when that happened. The dialog's button only marks
// the update as abandoned: the download goes on, and the installer is then not started. Every
// failure is shown in a critical message box and gives false.
bool do_update(const Translator& translator, const json::Json& config, QWidget* parent,
               const net::UpdatePolicy& policy = {});

// The body label goes by its member name (`lbl_body`); the style-named heading and buttons
// have accessors.
class ForcedUpdateDialog : public QDialog {
    Q_OBJECT

public:
    ForcedUpdateDialog(const Translator& translator, json::Json config, QWidget* parent = nullptr,
                       net::UpdatePolicy policy = {});

    QLabel* lbl_title() const { return lbl_title_; }
    QPushButton* btn_exit() const { return btn_exit_; }
    QPushButton* btn_update() const { return btn_update_; }

signals:
    // An update ran from the button: started is true when the installer was started and the
    // application asked to quit, false when it failed or was abandoned (the dialog stays open).
    void updateFinished(bool started);

private slots:
    void _update_now();

private:
    Translator translator_;
    json::Json config_;
    net::UpdatePolicy policy_;
    QLabel* lbl_title_ = nullptr;
    QPushButton* btn_exit_ = nullptr;
    QPushButton* btn_update_ = nullptr;
};

// The version labels go by their member names (`lbl_installed`, `lbl_latest`, and with release
// notes `lbl_notes` and `txt_notes`); the style-named status label and buttons have accessors.
class CheckForUpdatesDialog : public QDialog {
    Q_OBJECT

public:
    CheckForUpdatesDialog(const Translator& translator, json::Json config,
                          QWidget* parent = nullptr, net::UpdatePolicy policy = {});

    const net::UpdateStatus& status() const { return status_; }

    QLabel* lbl_status() const { return lbl_status_; }
    QPushButton* btn_update() const { return btn_update_; }  // null unless an update is offered
    QPushButton* btn_exit() const { return btn_exit_; }

signals:
    // As the forced-update dialog's signal.
    void updateFinished(bool started);

private slots:
    void _update_now();

private:
    Translator translator_;
    json::Json config_;
    net::UpdatePolicy policy_;
    net::UpdateStatus status_;
    QLabel* lbl_status_ = nullptr;
    QPushButton* btn_update_ = nullptr;
    QPushButton* btn_exit_ = nullptr;
};

// The start-up update check: fetches the configuration, stores it in `remote_config`, logs its
// source and applies the update rule. A forced update shows the forced-update dialog modally
// and gives false whichever way it is closed (the program then ends without showing the
// window); otherwise true. An error anywhere is logged and gives true, so a broken service or
// configuration never locks the user out.
bool run_startup_update_check(
    QWidget* window, const Translator& translator, json::Json& remote_config,
    const net::RemoteConfigSource& source = net::RemoteConfigSource::shipped(),
    const net::UpdatePolicy& policy = {});

}  // namespace clipwise::ui::dialogs
