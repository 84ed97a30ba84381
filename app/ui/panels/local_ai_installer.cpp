#include "ui/panels/local_ai_installer.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

#include "core/base/logging.h"
#include "core/base/platform.h"
#include "core/generation/readiness.h"
#include "core/generation/runner_pins.h"
#include "core/generation/runner_runtime.h"
#include "core/media/online_import.h"
#include "core/speech/whisper_models.h"
#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/qt_text.h"
#include "ui/work_session.h"
#include "ui/workers/local_ai_setup_worker.h"

namespace clipwise::ui {

namespace {

namespace fs = std::filesystem;

// A double, so that dividing byte counts by it keeps the fraction of a GiB.
constexpr double kGiB = 1073741824.0;
// Headroom the install asks for on top of the downloads.
constexpr std::int64_t kInstallHeadroom = 536870912;

const logging::Logger& log() {
    static const logging::Logger logger = logging::get_logger("app.ui.local_ai");
    return logger;
}

const workers::LocalAiSetupWorker* setup_worker(const WorkSession& session) {
    return static_cast<const workers::LocalAiSetupWorker*>(
        session.worker_slot(WorkerSlot::LocalAiSetup).get());
}

}  // namespace

LocalAiInstaller::LocalAiInstaller(PageHost& host, WorkSession& session,
                                   LocalAiCardControls controls, LocalAiCardChoices choices,
                                   QObject* parent)
    : QObject(parent),
      host_(host),
      session_(session),
      controls_(controls),
      choices_(std::move(choices)) {}

void LocalAiInstaller::add_install_control(QWidget* control) {
    install_controls_.emplace_back(control);
}

QString LocalAiInstaller::t(const char* key) const {
    return session_.translator().t(QLatin1String(key));
}

void LocalAiInstaller::set_status(const QString& text) {
    controls_.lbl_generation_status->setText(text);
}

QString LocalAiInstaller::_local_ai_install_summary(const generation::TextModel& model) const {
    const QString mode = choices_.device_mode();
    const generation::RunnerEnvironment& runner_env = environment_.runner;
    const generation::RunnerPins& pins = *runner_env.pins;
    const bool gpu = generation::nvidia_gpu_available(runner_env);
    const bool use_gpu = mode == QStringLiteral("gpu") || (mode == QStringLiteral("auto") && gpu);

    std::int64_t runner_bytes = 0;
    if (!generation::runner_available(use_gpu ? "gpu" : "cpu", runner_env)) {
        runner_bytes = use_gpu
                           ? pins.gpu_release.archive_size + pins.cuda_runtime_release.archive_size
                           : pins.cpu_release.archive_size;
    }
    const std::int64_t required = model.size_bytes + 2 * runner_bytes + kInstallHeadroom;
    const double free_gib = static_cast<double>(speech::free_disk_space()) / kGiB;

    QString device = t("local_ai_auto_gpu");
    if (mode == QStringLiteral("gpu")) {
        device = t("local_ai_force_gpu");
    } else if (mode == QStringLiteral("cpu")) {
        device = t("local_ai_force_cpu");
    }
    const std::string::size_type resolve = model.url.find("/resolve/");
    const std::string source =
        resolve == std::string::npos ? model.url : model.url.substr(0, resolve);
    const std::string cuda_license = use_gpu ? pins.cuda_runtime_release.license_name + ": " +
                                                   pins.cuda_runtime_release.license_url +
                                                   " | offline: licenses/" +
                                                   std::string(generation::CUDA_LICENSE_NOTICE_NAME)
                                             : std::string("not downloaded in CPU mode");

    return fill_placeholders(
        t("local_ai_install_summary_fmt"),
        {{QStringLiteral("model"), q(model.display_name)},
         {QStringLiteral("size"), static_cast<double>(model.size_bytes) / kGiB},
         {QStringLiteral("source"), q(source)},
         {QStringLiteral("runner"),
          use_gpu ? QStringLiteral("llama.cpp CUDA (GPU)") : QStringLiteral("llama.cpp CPU")},
         {QStringLiteral("device"), device},
         {QStringLiteral("dest"),
          platform::to_qstring(generation::model_path(model).parent_path())},
         {QStringLiteral("required"), static_cast<double>(required) / kGiB},
         {QStringLiteral("free"), free_gib},
         {QStringLiteral("license"), q(model.license_name)},
         {QStringLiteral("license_access"),
          q(model.license_url + " | offline: " + model.license_text_path)},
         {QStringLiteral("runner_license"),
          q(pins.cpu_release.license_name + ": " + pins.cpu_release.license_url)},
         {QStringLiteral("cuda_license"), q(cuda_license)}});
}

bool LocalAiInstaller::runner_obtainable(const QString& mode) const {
    const generation::RunnerEnvironment& runner_env = environment_.runner;
    const auto obtainable = [&](const char* type) {
        return generation::runner_available(type, runner_env) ||
               generation::runner_downloadable(*runner_env.pins, type);
    };
    if (mode == QStringLiteral("cpu")) {
        return obtainable("cpu");
    }
    if (mode == QStringLiteral("gpu")) {
        return obtainable("gpu");
    }
    // "auto" falls back to the CPU runner when the GPU one cannot be had.
    return obtainable("cpu") || (generation::nvidia_gpu_available(runner_env) && obtainable("gpu"));
}

QString LocalAiInstaller::runner_unavailable_note() const {
    return t("local_ai_runner_not_downloadable");
}

void LocalAiInstaller::_start_local_ai_setup(bool repair,
                                             const std::optional<generation::TextModel>& model) {
    if (session_.worker_running(WorkerSlot::LocalAiSetup)) {
        set_status(
            fill_placeholders(t("setup_progress_fmt"),
                              {{QStringLiteral("stage"), QStringLiteral("\u2026")},
                               {QStringLiteral("percent"), controls_.progress_local_ai->value()}}));
        return;
    }
    if (local_ai_install_dialog_) {
        local_ai_install_dialog_->raise();
        local_ai_install_dialog_->activateWindow();
        return;
    }
    const generation::TextModel chosen = model ? *model : choices_.model();
    if (!runner_obtainable(choices_.device_mode())) {
        // Offering an install that has to fail would pretend; say what works instead.
        set_status(runner_unavailable_note());
        return;
    }

    auto* box = new QMessageBox(QMessageBox::Question, t("local_ai_title"),
                                repair ? t("repair_confirm") : _local_ai_install_summary(chosen),
                                QMessageBox::NoButton, host_.dialog_parent());
    QPushButton* action = box->addButton(repair ? t("repair_local_ai") : t("setup_local_ai"),
                                         QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setObjectName(QLatin1String(kConfirmationName));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose, false);

    local_ai_install_dialog_ = box;
    local_ai_install_action_ = action;
    local_ai_install_model_ = chosen;
    local_ai_install_repair_ = repair;
    connect(box, &QMessageBox::buttonClicked, this,
            [this, box](QAbstractButton* button) { _on_local_ai_install_choice(box, button); });
    connect(box, &QMessageBox::finished, this, [this, box] {
        _clear_local_ai_install_dialog(box);
        box->deleteLater();
    });
    _refresh_local_ai_install_controls();
    box->open();
}

void LocalAiInstaller::_on_local_ai_install_choice(QMessageBox* dialog, QAbstractButton* button) {
    if (dialog == nullptr || dialog != local_ai_install_dialog_) {
        return;
    }
    const bool confirmed = button != nullptr && button == local_ai_install_action_;
    const std::optional<generation::TextModel> model = local_ai_install_model_;
    const bool repair = local_ai_install_repair_;
    // The confirmation is consumed exactly once, before anything else can happen.
    _clear_local_ai_install_dialog();
    if (confirmed && model) {
        _begin_local_ai_setup(repair, *model);
    }
}

void LocalAiInstaller::_clear_local_ai_install_dialog(QMessageBox* dialog) {
    if (dialog != nullptr && dialog != local_ai_install_dialog_) {
        return;
    }
    QPointer<QMessageBox> box = local_ai_install_dialog_;
    local_ai_install_dialog_ = nullptr;
    local_ai_install_action_ = nullptr;
    local_ai_install_model_.reset();
    local_ai_install_repair_ = false;
    if (box && box->isVisible()) {
        box->close();
    }
    _refresh_local_ai_install_controls();
}

bool LocalAiInstaller::_local_ai_install_busy() const {
    return local_ai_install_dialog_ || local_ai_setup_active_ ||
           session_.worker_running(WorkerSlot::LocalAiSetup);
}

void LocalAiInstaller::_refresh_local_ai_install_controls() {
    const bool enabled = !_local_ai_install_busy();
    controls_.btn_setup_local_ai->setEnabled(enabled);
    controls_.btn_repair_local_ai->setEnabled(enabled);
    controls_.cb_local_ai_model->setEnabled(enabled);
    for (const QPointer<QWidget>& control : install_controls_) {
        if (control) {
            control->setEnabled(enabled);
        }
    }
    emit installStateChanged();
}

void LocalAiInstaller::_begin_local_ai_setup(bool repair, const generation::TextModel& model) {
    if (session_.worker_running(WorkerSlot::LocalAiSetup)) {
        return;
    }
    auto owned = std::make_unique<workers::LocalAiSetupWorker>(
        workers::LocalAiSetupRequest{
            .repair = repair, .device_mode = choices_.device_mode(), .model = model},
        environment_);
    auto* setup = owned.get();
    connect(setup, &workers::LocalAiSetupWorker::progress, this,
            [this](const QString& stage, int percent, qint64 current, qint64 total) {
                _on_local_ai_setup_progress(stage, percent, current, total);
            });
    connect(setup, &workers::LocalAiSetupWorker::finished_ok, this,
            [this] { _on_local_ai_setup_done(); });
    connect(setup, &workers::LocalAiSetupWorker::failed, this,
            [this](const QString& message) { _on_local_ai_setup_failed(message); });
    connect(setup, &workers::LocalAiSetupWorker::stopped, this,
            [this] { _on_local_ai_setup_stopped(); });
    // The last signal can arrive while the thread is still winding down; once it has ended the
    // install controls are free again.
    connect(setup, &QThread::finished, this, [this] { _refresh_local_ai_install_controls(); });
    session_.worker_slot(WorkerSlot::LocalAiSetup) = std::move(owned);
    _set_local_ai_setup_running(true);
    controls_.progress_local_ai->setValue(0);
    set_status(fill_placeholders(
        t("setup_progress_fmt"),
        {{QStringLiteral("stage"), QStringLiteral("start")}, {QStringLiteral("percent"), 0}}));
    host_._select_page(PageHost::PageSettings);
    setup->start();
}

void LocalAiInstaller::_set_local_ai_setup_running(bool running) {
    local_ai_setup_active_ = running;
    controls_.btn_generate_local->setEnabled(!running);
    controls_.btn_cancel_setup->setVisible(running);
    controls_.btn_cancel_setup->setEnabled(running);
    controls_.progress_local_ai->setVisible(running);
    _refresh_local_ai_install_controls();
    if (!running) {
        // The component status, the readiness panel and every row follow what is on disk now.
        session_.notify_models_changed();
    }
}

void LocalAiInstaller::_cancel_local_ai_setup() {
    if (session_.worker_running(WorkerSlot::LocalAiSetup)) {
        session_.worker_slot(WorkerSlot::LocalAiSetup)->cancel();
        set_status(t("status_stopping"));
    }
}

void LocalAiInstaller::_on_local_ai_setup_progress(const QString& stage, int percent,
                                                   qint64 current, qint64 total) {
    controls_.progress_local_ai->setValue(percent);
    QString readable = stage;
    // Stage names arrive with underscores and are shown with spaces, so "some_stage" reads "some
    // stage".
    readable.replace(QLatin1Char('_'), QLatin1Char(' '));
    // Amounts are shown only for a total above 1; with 0 or 1 the status carries just the stage
    // and the percentage.
    if (total > 1) {
        set_status(fill_placeholders(t("setup_progress_mb_fmt"),
                                     {{QStringLiteral("stage"), readable},
                                      {QStringLiteral("percent"), percent},
                                      {QStringLiteral("done"), whole_megabytes(current)},
                                      {QStringLiteral("total"), whole_megabytes(total)}}));
    } else {
        set_status(fill_placeholders(
            t("setup_progress_fmt"),
            {{QStringLiteral("stage"), readable}, {QStringLiteral("percent"), percent}}));
    }
}

// The status is written last, so it stands after whatever the model refresh inside the first call
// does.
void LocalAiInstaller::_on_local_ai_setup_done() {
    _set_local_ai_setup_running(false);
    controls_.progress_local_ai->setValue(100);
    set_status(t("setup_done"));
}

void LocalAiInstaller::_on_local_ai_setup_failed(const QString& message) {
    _set_local_ai_setup_running(false);
    const std::string cleaned = media::strip_ansi(message.toStdString());
    log().warning("Local AI setup failed: " + cleaned);
    const QString shown =
        fill_placeholders(t("setup_failed_fmt"), {{QStringLiteral("msg"), q(cleaned)}});
    set_status(shown);
    // The window has sent the user to the settings page, away from the card's status: the
    // window's status line says it too.
    host_._set_status(shown);
}

void LocalAiInstaller::_on_local_ai_setup_stopped() {
    _set_local_ai_setup_running(false);
    set_status(t("setup_cancelled"));
}

std::string LocalAiInstaller::setup_model_id() const {
    if (!local_ai_setup_active_ && !session_.worker_running(WorkerSlot::LocalAiSetup)) {
        return {};
    }
    const auto* setup = setup_worker(session_);
    return setup != nullptr ? setup->model().model_id : std::string();
}

void LocalAiInstaller::_remove_local_model(const generation::TextModel& model) {
    const auto answer =
        QMessageBox::question(host_.dialog_parent(), t("lam_title"),
                              fill_placeholders(t("lam_remove_confirm_fmt"),
                                                {{QStringLiteral("model"), q(model.display_name)}}),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    generation::remove_model(model);
    session_.notify_models_changed();
}

void LocalAiInstaller::_open_local_model_folder(const generation::TextModel& model) {
    std::error_code error;
    fs::path folder = generation::model_path(model).parent_path();
    // A model that is not installed may have no folder yet. The common models folder is then
    // opened instead, and created if needed. The error argument keeps a failed check from
    // throwing.
    if (!fs::is_directory(folder, error)) {
        folder = generation::text_models_dir(/*create=*/true);
    }
    // A desktop without a file manager is not worth a message.
    QDesktopServices::openUrl(QUrl::fromLocalFile(platform::to_qstring(folder)));
}

}  // namespace clipwise::ui
