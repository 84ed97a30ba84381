#include "ui/panels/whisper_installer.h"

#include <algorithm>

#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "core/base/logging.h"
#include "core/base/platform.h"
#include "core/media/online_import.h"
#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/qt_text.h"
#include "ui/work_session.h"
#include "ui/workers/whisper_install_worker.h"

namespace clipwise::ui {

WhisperInstaller::WhisperInstaller(PageHost& host, WorkSession& session, QProgressBar* progress,
                                   QPushButton* stop_button, QObject* parent)
    : QObject(parent),
      host_(host),
      session_(session),
      progress_(progress),
      stop_button_(stop_button) {}

void WhisperInstaller::_install_whisper_model(const std::string& model_id, bool start_after) {
    if (session_.worker_running(WorkerSlot::WhisperInstall)) {
        return;
    }
    const Translator& tr = session_.translator();
    const speech::WhisperModelInfo* info = speech::find_whisper_model(model_id);
    const speech::WhisperModelNotice notice = speech::whisper_model_notice(model_id);
    const double free_gib = static_cast<double>(speech::free_disk_space()) / 1073741824.0;
    const QString text = fill_placeholders(
        tr.t(QStringLiteral("wm_confirm_fmt")),
        {{QStringLiteral("model"), q(model_id)},
         {QStringLiteral("size"), info ? q(info->size_text) : QString()},
         {QStringLiteral("source"), q(notice.source)},
         {QStringLiteral("license"), q(notice.license)},
         {QStringLiteral("license_access"),
          q(notice.license_url + " | offline: " + notice.license_text_path)},
         {QStringLiteral("dest"), platform::to_qstring(speech::whisper_model_dir(model_id))},
         {QStringLiteral("free"), free_gib}});
    const QString title = tr.t(QStringLiteral("wm_dialog_title"));

    bool install = false;
    if (confirm_) {
        install = confirm_(title, text);
    } else {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton,
                        host_.dialog_parent());
        QPushButton* now =
            box.addButton(tr.t(QStringLiteral("wm_install_now")), QMessageBox::AcceptRole);
        QPushButton* folder = nullptr;
        if (choose_models_folder_) {
            folder = box.addButton(tr.t(QStringLiteral("choose_models_folder")),
                                   QMessageBox::ActionRole);
        }
        box.addButton(QMessageBox::Cancel);
        box.exec();
        if (folder != nullptr && box.clickedButton() == folder) {
            choose_models_folder_();
            return;
        }
        install = box.clickedButton() == now;
    }
    if (!install) {
        return;
    }

    installing_id_ = q(model_id);
    _busy_download(true);
    host_._set_status(fill_placeholders(tr.t(QStringLiteral("wm_installing_fmt")),
                                        {{QStringLiteral("model"), installing_id_}}));
    auto owned = std::make_unique<workers::WhisperInstallWorker>(installing_id_, hub_);
    auto* installer = owned.get();
    connect(installer, &workers::WhisperInstallWorker::progress, this,
            &WhisperInstaller::_on_whisper_install_progress);
    connect(installer, &workers::WhisperInstallWorker::finished_ok, this,
            [this, start_after](const QString& id) { _on_whisper_install_done(id, start_after); });
    connect(installer, &workers::WhisperInstallWorker::failed, this,
            &WhisperInstaller::_on_whisper_install_failed);
    connect(installer, &workers::WhisperInstallWorker::stopped, this,
            &WhisperInstaller::_on_whisper_install_stopped);
    session_.worker_slot(WorkerSlot::WhisperInstall) = std::move(owned);
    installer->start();
}

void WhisperInstaller::_on_whisper_install_progress(const QString& stage, qint64 current,
                                                    qint64 total) {
    const Translator& tr = session_.translator();
    int percent = 0;
    if (total > 0) {
        percent = static_cast<int>(std::min<qint64>(100, current * 100 / total));
        if (progress_->maximum() != 100) {
            progress_->setRange(0, 100);
        }
        progress_->setValue(percent);
    } else {
        progress_->setRange(0, 0);
    }
    QString action = tr.t(QStringLiteral("wm_stage_downloading"));
    if (stage == QStringLiteral("ready")) {
        action = tr.t(QStringLiteral("wm_stage_ready"));
    } else if (stage.contains(QStringLiteral("verify"))) {
        action = tr.t(QStringLiteral("wm_stage_verifying"));
    }
    host_._set_status(fill_placeholders(tr.t(QStringLiteral("wm_progress_fmt")),
                                        {{QStringLiteral("action"), action},
                                         {QStringLiteral("model"), installing_id_},
                                         {QStringLiteral("percent"), percent},
                                         {QStringLiteral("done"), whole_megabytes(current)},
                                         {QStringLiteral("total"), whole_megabytes(total)}}));
}

void WhisperInstaller::_on_whisper_install_done(const QString& model_id, bool start_after) {
    _busy_download(false);
    host_._set_status(fill_placeholders(session_.translator().t(QStringLiteral("wm_done_fmt")),
                                        {{QStringLiteral("model"), model_id}}));
    session_.notify_models_changed();
    if (start_after) {
        emit transcriptionWanted();
    }
}

void WhisperInstaller::_on_whisper_install_failed(const QString& message) {
    const QString model_id = installing_id_;
    _busy_download(false);
    session_.notify_models_changed();
    const std::string cleaned = media::strip_ansi(message.toStdString());
    static const logging::Logger log = logging::get_logger("app.ui.whisper_install");
    log.warning("Download of transcription model '" + model_id.toStdString() +
                "' failed: " + cleaned);
    const QString shown =
        fill_placeholders(session_.translator().t(QStringLiteral("wm_failed_fmt")),
                          {{QStringLiteral("msg"), q(cleaned)}});
    // The status line no longer says the download is under way.
    host_._set_status(shown);
    host_._warn(shown);
}

void WhisperInstaller::_on_whisper_install_stopped() {
    _busy_download(false);
    session_.notify_models_changed();
    host_._set_status(session_.translator().t(QStringLiteral("download_stopped")));
}

void WhisperInstaller::_busy_download(bool on) {
    progress_->setVisible(on);
    if (on) {
        progress_->setRange(0, 100);
        progress_->setValue(0);
    } else {
        progress_->setRange(0, 1);
        installing_id_.clear();
    }
    stop_button_->setText(session_.translator().t(QStringLiteral("stop_download")));
    stop_button_->setVisible(on);
    stop_button_->setEnabled(on);
    host_.set_import_buttons_enabled(!on);
    session_.notify_models_changed();
}

void WhisperInstaller::_stop_active_download() {
    if (session_.worker_running(WorkerSlot::WhisperInstall)) {
        session_.worker_slot(WorkerSlot::WhisperInstall)->cancel();
        stop_button_->setEnabled(false);
        host_._set_status(session_.translator().t(QStringLiteral("status_stopping")));
    }
}

void WhisperInstaller::_remove_whisper_model(const std::string& model_id) {
    const Translator& tr = session_.translator();
    const QString title = tr.t(QStringLiteral("wm_remove"));
    const QString text = fill_placeholders(tr.t(QStringLiteral("wm_remove_confirm_fmt")),
                                           {{QStringLiteral("model"), q(model_id)}});
    const bool remove = confirm_ ? confirm_(title, text)
                                 : QMessageBox::question(host_.dialog_parent(), title, text,
                                                         QMessageBox::Yes | QMessageBox::No,
                                                         QMessageBox::No) == QMessageBox::Yes;
    if (!remove) {
        return;
    }
    speech::remove_whisper_model(model_id);
    session_.notify_models_changed();
}

}  // namespace clipwise::ui
