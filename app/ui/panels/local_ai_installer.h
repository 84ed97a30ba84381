#pragma once

// Installing and repairing the local AI components from the window: the confirmation (model,
// size, source, runner, device, destination, space, licences), the background setup with its
// progress on the prompt page's local AI card, stop, the endings, and the removal and folder of
// an installed text model. At most one confirmation and one setup exist at a time; every
// install and repair button of the window comes here.
//
// Where the runner can neither be found nor downloaded on this system (its published checksums
// are not pinned), nothing offers to install it: the card says so in plain words instead.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/generation/local_ai_setup.h"
#include "core/generation/text_models.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QWidget;

namespace clipwise::ui {

class WorkSession;
class PageHost;

// The local AI card's controls that the setup drives.
struct LocalAiCardControls {
    QPushButton* btn_setup_local_ai = nullptr;
    QPushButton* btn_repair_local_ai = nullptr;
    QPushButton* btn_cancel_setup = nullptr;
    QPushButton* btn_generate_local = nullptr;
    QComboBox* cb_local_ai_model = nullptr;
    QProgressBar* progress_local_ai = nullptr;
    QLabel* lbl_generation_status = nullptr;
};

// The card's current choices, read whenever a setup is asked for.
struct LocalAiCardChoices {
    std::function<generation::TextModel()> model;
    std::function<QString()> device_mode;
};

class LocalAiInstaller : public QObject {
    Q_OBJECT

public:
    LocalAiInstaller(PageHost& host, WorkSession& session, LocalAiCardControls controls,
                     LocalAiCardChoices choices, QObject* parent = nullptr);

    // The object name of the install or repair confirmation while it is open.
    static constexpr const char* kConfirmationName = "local_ai_install_confirmation";

    // A confirmation is open, or a setup is active or its worker still runs.
    bool _local_ai_install_busy() const;
    // A setup has begun and not yet ended.
    bool setup_active() const { return local_ai_setup_active_; }
    // The model of the setup that runs (or is being started); empty when none.
    std::string setup_model_id() const;
    // Whether a runner for the device mode is on this computer or may be downloaded here.
    bool runner_obtainable(const QString& mode) const;
    // The plain-words note for a runner that can neither be found nor downloaded.
    QString runner_unavailable_note() const;

    // What the setup and the card's status reach outside themselves; tests serve the model from
    // a loopback server.
    const generation::LocalAiEnvironment& environment() const { return environment_; }
    void set_environment(generation::LocalAiEnvironment environment) {
        environment_ = std::move(environment);
    }
    // One more control that is enabled only while no install is busy (the settings page's
    // models-folder button).
    void add_install_control(QWidget* control);

public slots:
    // The one entry point of every install and repair button: asks first (at most one
    // confirmation at a time), or shows the running setup's progress.
    void _start_local_ai_setup(bool repair,
                               const std::optional<generation::TextModel>& model = std::nullopt);
    void _cancel_local_ai_setup();
    void _remove_local_model(const generation::TextModel& model);
    void _open_local_model_folder(const generation::TextModel& model);

signals:
    // An install became busy or ended: the model rows show what may be started.
    void installStateChanged();

private slots:
    void _on_local_ai_setup_progress(const QString& stage, int percent, qint64 current,
                                     qint64 total);
    void _on_local_ai_setup_done();
    void _on_local_ai_setup_failed(const QString& message);
    void _on_local_ai_setup_stopped();

private:
    // The confirmation's answer and its closing; both ignore a box that is no longer the open
    // one, so a late signal of an older box does nothing.
    void _on_local_ai_install_choice(QMessageBox* dialog, QAbstractButton* button);
    void _clear_local_ai_install_dialog(QMessageBox* dialog = nullptr);
    QString _local_ai_install_summary(const generation::TextModel& model) const;
    void _refresh_local_ai_install_controls();
    void _begin_local_ai_setup(bool repair, const generation::TextModel& model);
    void _set_local_ai_setup_running(bool running);
    void set_status(const QString& text);
    QString t(const char* key) const;

    PageHost& host_;
    WorkSession& session_;
    LocalAiCardControls controls_;
    LocalAiCardChoices choices_;
    generation::LocalAiEnvironment environment_ = generation::LocalAiEnvironment::current();
    std::vector<QPointer<QWidget>> install_controls_;

    // The open confirmation (at most one).
    QPointer<QMessageBox> local_ai_install_dialog_;
    QPointer<QAbstractButton> local_ai_install_action_;
    std::optional<generation::TextModel> local_ai_install_model_;
    bool local_ai_install_repair_ = false;
    bool local_ai_setup_active_ = false;
};

}  // namespace clipwise::ui
