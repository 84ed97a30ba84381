#include "ui/dialogs/update_dialogs.h"

#include <exception>
#include <utility>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/logging.h"
#include "ui/style.h"

namespace clipwise::ui::dialogs {

namespace {

namespace names = style::object_name;

// The logger is created on the first call and then reused, so nothing depends on the order in
// which static objects are initialised.
const logging::Logger& log() {
    static const logging::Logger logger = logging::get_logger("app.ui.update");
    return logger;
}

// Auto-default is switched off because a push button in a QDialog otherwise reacts to Enter, which
// could start an update unasked. The button has no parent yet; it gets one when its row joins the
// dialog's layout.
QPushButton* update_button(const QString& text, const char* object_name) {
    auto* created = new QPushButton(text);
    created->setObjectName(QLatin1String(object_name));
    created->setCursor(Qt::PointingHandCursor);
    created->setAutoDefault(false);
    return created;
}

// Call this before the dialog is shown, since a change of modality has no effect on a visible
// window. Without a parent there is no style sheet to copy and the dialog keeps the application's
// look.
void prepare_dialog(QDialog* dialog, QWidget* parent, const QString& title, int width, int height) {
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    dialog->resize(width, height);
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    if (parent != nullptr) {
        dialog->setStyleSheet(parent->styleSheet());
    }
}

// The box runs its own event loop and returns when the user closes it, so do_update reports false
// only after the message has been read.
void show_update_failure(const Translator& translator, QWidget* parent, const QString& message) {
    QMessageBox::critical(parent, translator.t(QStringLiteral("update_failed")), message);
}

}  // namespace

bool do_update(const Translator& translator, const json::Json& config, QWidget* parent,
               const net::UpdatePolicy& policy) {
    QProgressDialog progress(translator.t(QStringLiteral("downloading_update")),
                             translator.t(QStringLiteral("exit")), 0, 100, parent);
    progress.setWindowTitle(translator.t(QStringLiteral("update_now")));
    progress.setWindowModality(Qt::ApplicationModal);
    // A QProgressDialog normally waits to see whether the work takes long enough to be worth
    // showing; zero removes that delay.
    progress.setMinimumDuration(0);
    // Without these two settings the dialog would reset and hide itself on reaching 100, before
    // finish_progress has cut the signal connection.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    if (parent != nullptr) {
        progress.setStyleSheet(parent->styleSheet());
    }
    // The button must not hide the dialog or stop the download: it only marks the update as
    // abandoned, so that the verified file is kept but not started.
    bool abandoned = false;
    QObject::disconnect(&progress, &QProgressDialog::canceled, &progress, &QProgressDialog::cancel);
    // The lambda refers to a local variable that is destroyed before `progress` is. Each return
    // below therefore comes after finish_progress has removed this connection.
    QObject::connect(&progress, &QProgressDialog::canceled, &progress,
                     [&abandoned] { abandoned = true; });
    // Closing the dialog emits `canceled` too; the program's own close must not count as one.
    const auto finish_progress = [&progress] {
        // The null receiver and slot act as wildcards: every connection of the signal goes,
        // including the lambda that sets the flag. This must happen before close().
        QObject::disconnect(&progress, &QProgressDialog::canceled, nullptr, nullptr);
        progress.close();
    };
    progress.setValue(0);
    progress.show();
    // The download call below holds this thread until it is done, so pending events are handled
    // here to get the window painted first.
    QCoreApplication::processEvents();

    std::filesystem::path installer;
    try {
        installer = net::download_installer(
            config,
            [&progress](int percent) {
                // Percentages match the dialog's range, so 40 fills 40 of 100. Handling events in
                // this callback is what repaints the bar and delivers a click on the button, which
                // means the flag can change during any of these calls.
                progress.setValue(percent);
                QCoreApplication::processEvents();
            },
            policy);
    } catch (const net::UpdateError& error) {
        // The application-modal progress window has to go first, or it would stay up beside the
        // message box.
        finish_progress();
        show_update_failure(translator, parent, QString::fromStdString(error.what()));
        return false;
    }
    progress.setValue(100);
    finish_progress();
    // The flag is read only after the download has ended and the signal is cut, so its value is
    // final here.
    if (abandoned) {
        log().info("The update was abandoned during the download; the installer is not started.");
        return false;
    }

    try {
        net::launch_installer(installer, policy);
    } catch (const net::UpdateError& error) {
        // The application keeps running when the launch fails, because quit() is reached only
        // after a launch that did not throw.
        show_update_failure(translator, parent, QString::fromStdString(error.what()));
        return false;
    }
    // This only asks the event loop to end; the function still returns true to its caller before
    // the program stops.
    QCoreApplication::quit();
    return true;
}

ForcedUpdateDialog::ForcedUpdateDialog(const Translator& translator, json::Json config,
                                       QWidget* parent, net::UpdatePolicy policy)
    : QDialog(parent),
      translator_(translator),
      config_(std::move(config)),
      policy_(std::move(policy)) {
    prepare_dialog(this, parent, translator_.t(QStringLiteral("required_update")), 480, 240);

    auto* layout = new QVBoxLayout(this);
    lbl_title_ = new QLabel(translator_.t(QStringLiteral("beta_ended_title")));
    lbl_title_->setObjectName(QLatin1String(names::sectionTitle));
    layout->addWidget(lbl_title_);
    auto* lbl_body = new QLabel(translator_.t(QStringLiteral("beta_ended_body")));
    lbl_body->setObjectName(QStringLiteral("lbl_body"));
    lbl_body->setWordWrap(true);
    layout->addWidget(lbl_body);
    layout->addStretch(1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    btn_exit_ = update_button(translator_.t(QStringLiteral("exit")), names::secondary);
    btn_update_ = update_button(translator_.t(QStringLiteral("update_now")), names::actionPrimary);
    row->addWidget(btn_exit_);
    row->addWidget(btn_update_);
    layout->addLayout(row);

    connect(btn_exit_, &QPushButton::clicked, this, &QDialog::reject);
    connect(btn_update_, &QPushButton::clicked, this, &ForcedUpdateDialog::_update_now);
}

// A failed update leaves the dialog open for another try.
void ForcedUpdateDialog::_update_now() {
    emit updateFinished(do_update(translator_, config_, this, policy_));
}

CheckForUpdatesDialog::CheckForUpdatesDialog(const Translator& translator, json::Json config,
                                             QWidget* parent, net::UpdatePolicy policy)
    : QDialog(parent),
      translator_(translator),
      config_(std::move(config)),
      policy_(std::move(policy)),
      status_(net::get_update_status(config_)) {
    prepare_dialog(this, parent, translator_.t(QStringLiteral("check_updates")), 520, 420);
    const auto t = [this](const char* key) { return translator_.t(QLatin1String(key)); };

    auto* layout = new QVBoxLayout(this);
    auto* lbl_installed = new QLabel(t("installed_version") + QStringLiteral(": ") +
                                     QString::fromStdString(status_.installed));
    lbl_installed->setObjectName(QStringLiteral("lbl_installed"));
    layout->addWidget(lbl_installed);
    auto* lbl_latest = new QLabel(t("latest_version") + QStringLiteral(": ") +
                                  QString::fromStdString(status_.latest));
    lbl_latest->setObjectName(QStringLiteral("lbl_latest"));
    layout->addWidget(lbl_latest);
    const char* state = status_.forced_update     ? "required_update"
                        : status_.optional_update ? "update_available"
                                                  : "up_to_date";
    lbl_status_ = new QLabel(t("update_status") + QStringLiteral(": ") + t(state));
    lbl_status_->setObjectName(QLatin1String(names::sectionTitle));
    layout->addWidget(lbl_status_);

    if (!status_.release_notes.empty()) {
        auto* lbl_notes = new QLabel(t("release_notes"));
        lbl_notes->setObjectName(QStringLiteral("lbl_notes"));
        layout->addWidget(lbl_notes);
        QStringList lines;
        for (const auto& note : status_.release_notes) {
            lines << QStringLiteral("\u2022 ") + QString::fromStdString(note);
        }
        auto* txt_notes = new QPlainTextEdit(lines.join(QLatin1Char('\n')));
        txt_notes->setObjectName(QStringLiteral("txt_notes"));
        txt_notes->setReadOnly(true);
        layout->addWidget(txt_notes, 1);
    } else {
        layout->addStretch(1);
    }

    auto* row = new QHBoxLayout;
    if (status_.optional_update || status_.forced_update) {
        btn_update_ = update_button(t("update_now"), names::actionPrimary);
        connect(btn_update_, &QPushButton::clicked, this, &CheckForUpdatesDialog::_update_now);
        row->addWidget(btn_update_);
    }
    row->addStretch(1);
    btn_exit_ = update_button(t("exit"), names::secondary);
    connect(btn_exit_, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(btn_exit_);
    layout->addLayout(row);
}

void CheckForUpdatesDialog::_update_now() {
    emit updateFinished(do_update(translator_, config_, this, policy_));
}

bool run_startup_update_check(QWidget* window, const Translator& translator,
                              json::Json& remote_config, const net::RemoteConfigSource& source,
                              const net::UpdatePolicy& policy) {
    try {
        net::RemoteConfig fetched = net::get_config(source);
        // Stored before the update rule is applied, so the caller keeps the fetched configuration
        // even if a later step throws. An optional update does not interrupt the start.
        remote_config = fetched.config;
        log().info("Remote configuration source: " + fetched.source);
        if (!net::get_update_status(remote_config).forced_update) {
            return true;
        }
        log().warning("A required update blocks this version.");
        ForcedUpdateDialog dialog(translator, remote_config, window, policy);
        dialog.exec();
        return false;
    } catch (...) {
        log().exception("The start-up update check failed; starting anyway.",
                        std::current_exception());
        return true;
    }
}

}  // namespace clipwise::ui::dialogs
