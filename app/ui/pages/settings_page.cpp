#include "ui/pages/settings_page.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/logging.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/diagnostics/data_controls.h"
#include "core/media/media_tools.h"
#include "core/net/app_identity.h"
#include "core/net/remote_config.h"
#include "core/speech/cache_environment.h"
#include "core/speech/transcription_choices.h"
#include "core/speech/whisper_models.h"
#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/panels/presets_card.h"
#include "ui/panels/voice_library_card.h"
#include "ui/qt_text.h"
#include "ui/quality_choice.h"
#include "ui/style.h"
#include "ui/work_session.h"

namespace clipwise::ui {

namespace {

namespace names = style::object_name;
namespace fs = std::filesystem;

QString app_version() {
    return QString::fromUtf8(net::APP_VERSION.data(),
                             static_cast<qsizetype>(net::APP_VERSION.size()));
}

// Buttons of one object name, two to a row, in the order given.
QGridLayout* button_grid(std::initializer_list<QPushButton**> members) {
    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    int index = 0;
    for (QPushButton** member : members) {
        *member = new QPushButton;
        (*member)->setObjectName(QLatin1String(names::secondary));
        grid->addWidget(*member, index / 2, index % 2);
        ++index;
    }
    return grid;
}

}  // namespace

SettingsPage::SettingsPage(PageHost& host, WorkSession& session, QWidget* parent)
    : QWidget(parent), host_(host), session_(session) {
    setObjectName(QStringLiteral("settings_page"));
    ask_save_path = [this](const QString& title, const QString& default_path,
                           const QString& filter) {
        return QFileDialog::getSaveFileName(host_.dialog_parent(), title, default_path, filter);
    };
    ask_folder = [this](const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(host_.dialog_parent(), title, start);
    };
    open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(build_app_settings_card());
    presets_ = new PresetsCard(host_, session_, this);
    layout->addWidget(presets_->frame());
    voices_ = new VoiceLibraryCard(host_, session_, layout, this);
    layout->addWidget(build_about_card());
    layout->addWidget(build_legal_card());
    layout->addStretch(1);
}

QWidget* SettingsPage::build_app_settings_card() {
    Card card = _card();
    lbl_app_settings_ = named_label(names::sectionTitle);
    card.layout->addWidget(lbl_app_settings_);

    auto* quality_grid = new QGridLayout;
    quality_grid->setSpacing(10);
    lbl_def_quality_ = new QLabel;
    lbl_def_quality_->setObjectName(QStringLiteral("lbl_def_quality"));
    cb_def_quality_ = new QComboBox;
    cb_def_quality_->setObjectName(QStringLiteral("cb_def_quality"));
    fill_quality_choices(cb_def_quality_,
                         q(json::get_string(session_.settings(), "quality", "Balanced")));
    quality_grid->addWidget(lbl_def_quality_, 0, 0);
    quality_grid->addWidget(cb_def_quality_, 0, 1);
    card.layout->addLayout(quality_grid);

    card.layout->addLayout(
        button_grid({&btn_data_folder_, &btn_export_data_, &btn_clear_temp_, &btn_clear_caches_,
                     &btn_clear_logs_, &btn_reset_data_, &btn_website_}));
    btn_reset_data_->setObjectName(QLatin1String(names::dangerSecondary));

    lbl_model_cache_ = named_label(names::legal);
    lbl_model_cache_->setWordWrap(true);
    card.layout->addWidget(lbl_model_cache_);
    card.layout->addLayout(button_grid({&btn_choose_models_, &btn_open_models_, &btn_open_temp_}));
    lbl_old_cache_note_ = named_label(names::legal);
    lbl_old_cache_note_->setWordWrap(true);
    card.layout->addWidget(lbl_old_cache_note_);

    // The model panels fill these.
    whisper_models_slot = new QVBoxLayout;
    local_ai_models_slot = new QVBoxLayout;
    card.layout->addLayout(whisper_models_slot);
    card.layout->addLayout(local_ai_models_slot);

    Card advanced = _card(QString(), /*inner=*/true);
    advanced_card_ = advanced.frame;
    lbl_pro_settings_ = named_label(names::proBadge);
    lbl_pro_paths_ = named_label(names::legal);
    lbl_pro_paths_->setWordWrap(true);
    advanced.layout->addWidget(lbl_pro_settings_);
    advanced.layout->addWidget(lbl_pro_paths_);
    card.layout->addWidget(advanced_card_);

    connect(cb_def_quality_, &QComboBox::currentIndexChanged, this,
            [this] { _set_default_quality(selected_quality(cb_def_quality_)); });
    connect(btn_data_folder_, &QPushButton::clicked, this, [this] { _open_data_folder(); });
    connect(btn_export_data_, &QPushButton::clicked, this, [this] { _export_local_data(); });
    connect(btn_clear_temp_, &QPushButton::clicked, this, [this] { _clear_temp(); });
    connect(btn_clear_caches_, &QPushButton::clicked, this, [this] { _clear_network_caches(); });
    connect(btn_clear_logs_, &QPushButton::clicked, this, [this] { _clear_logs(); });
    connect(btn_reset_data_, &QPushButton::clicked, this, [this] { _reset_application_data(); });
    connect(btn_website_, &QPushButton::clicked, this,
            [this] { open_url(QUrl(QString::fromLatin1(kMakerWebsite))); });
    connect(btn_choose_models_, &QPushButton::clicked, this, [this] { _choose_models_folder(); });
    connect(btn_open_models_, &QPushButton::clicked, this, [this] { _open_models_folder(); });
    connect(btn_open_temp_, &QPushButton::clicked, this, [this] { _open_temp_folder(); });
    return card.frame;
}

QWidget* SettingsPage::build_about_card() {
    Card card = _card();
    lbl_about_head_ = named_label(names::sectionTitle);
    lbl_inst_ver_ = new QLabel;
    lbl_inst_ver_->setObjectName(QStringLiteral("lbl_inst_ver"));
    lbl_latest_ver_ = new QLabel;
    lbl_latest_ver_->setObjectName(QStringLiteral("lbl_latest_ver"));
    btn_check_updates_ = new QPushButton;
    btn_check_updates_->setObjectName(QLatin1String(names::actionPrimary));
    for (QWidget* widget : std::initializer_list<QWidget*>{lbl_about_head_, lbl_inst_ver_,
                                                           lbl_latest_ver_, btn_check_updates_}) {
        card.layout->addWidget(widget);
    }
    connect(btn_check_updates_, &QPushButton::clicked, this, [this] { _check_for_updates(); });
    return card.frame;
}

QWidget* SettingsPage::build_legal_card() {
    Card card = _card();
    lbl_legal_head_ = named_label(names::sectionTitle);
    lbl_legal_short_ = named_label(names::legal);
    lbl_legal_short_->setWordWrap(true);
    btn_legal_ = new QPushButton;
    btn_legal_->setObjectName(QLatin1String(names::secondary));
    card.layout->addWidget(lbl_legal_head_);
    card.layout->addWidget(lbl_legal_short_);
    card.layout->addWidget(btn_legal_);
    connect(btn_legal_, &QPushButton::clicked, this, [this] { _show_legal(); });
    return card.frame;
}

QString SettingsPage::t(const char* key) const {
    return session_.translator().t(QLatin1String(key));
}

void SettingsPage::retranslate() {
    lbl_app_settings_->setText(t("app_settings"));
    lbl_def_quality_->setText(t("default_quality"));
    retranslate_quality_choices(cb_def_quality_, session_.translator());
    set_accessible(cb_def_quality_, t("default_quality"));
    const std::pair<QPushButton*, const char*> buttons[] = {
        {btn_data_folder_, "data_folder"},        {btn_export_data_, "export_app_data"},
        {btn_clear_temp_, "clear_temp"},          {btn_clear_caches_, "clear_caches"},
        {btn_clear_logs_, "clear_logs"},          {btn_reset_data_, "reset_app_data"},
        {btn_website_, "open_website"},           {btn_choose_models_, "choose_models_folder"},
        {btn_open_models_, "open_models_folder"}, {btn_open_temp_, "open_temp_folder"},
        {btn_check_updates_, "check_updates"},    {btn_legal_, "legal_view"}};
    for (const auto& [button, key] : buttons) {
        button->setText(shown_as_written(t(key)));
    }
    lbl_old_cache_note_->setText(t("old_cache_note"));
    lbl_pro_settings_->setText(t("advanced"));
    _refresh_storage_labels();
    presets_->retranslate();
    voices_->retranslate();
    lbl_about_head_->setText(t("about_updates"));
    // The shell refreshes the engine chip itself at every retranslation.
    update_about_labels();
    lbl_legal_head_->setText(t("legal_heading"));
    lbl_legal_short_->setText(t("legal_short"));
    // Until the dialogs behind them exist, these two buttons are not offered.
    btn_check_updates_->setHidden(!show_update_dialog);
    btn_legal_->setHidden(!show_legal_dialog);
}

void SettingsPage::_set_default_quality(const QString& value) {
    session_.settings()["quality"] = value.toStdString();
    session_.save_settings();
    emit defaultQualityChanged(value);
}

bool SettingsPage::_open_folder(const fs::path& path) {
    return open_url(QUrl::fromLocalFile(platform::to_qstring(path)));
}

void SettingsPage::_open_data_folder() {
    _open_folder(paths::user_data_dir());
}

void SettingsPage::_open_models_folder() {
    _open_folder(speech::models_dir());
}

void SettingsPage::_open_temp_folder() {
    _open_folder(paths::sub_user_dir("temp"));
}

bool SettingsPage::confirm(const QString& title, const QString& text, bool warning) {
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question, title, text,
                    QMessageBox::Yes | QMessageBox::No, host_.dialog_parent());
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void SettingsPage::_export_local_data() {
    try {
        const QString chosen = ask_save_path(
            t("export_app_data"), platform::to_qstring(diagnostics::default_export_archive_path()),
            QStringLiteral("ZIP (*.zip)"));
        if (chosen.isEmpty()) {
            return;
        }
        const fs::path written = diagnostics::export_local_app_data(platform::to_path(chosen));
        host_._set_status(t("saved_to") + QLatin1Char(' ') + platform::to_qstring(written));
    } catch (const std::exception& error) {
        host_._warn(q(error.what()));
    }
}

void SettingsPage::_clear_temp() {
    if (!confirm(t("clear_temp"), t("confirm_clear_temp"))) {
        return;
    }
    int removed = 0;
    try {
        removed = diagnostics::clear_temp_files();
    } catch (const std::exception& error) {
        host_._warn(q(error.what()));
        return;
    }
    host_._set_status(t("clear_temp") + QStringLiteral(": ") + QString::number(removed));
}

void SettingsPage::_clear_network_caches() {
    if (!confirm(t("clear_caches"), t("confirm_clear_caches"))) {
        return;
    }
    try {
        const auto removed = diagnostics::clear_network_access_caches();
        host_._set_status(fill_placeholders(
            t("caches_cleared_fmt"),
            {{QStringLiteral("count"), QString::number(static_cast<qlonglong>(removed.size()))}}));
    } catch (const std::exception& error) {
        host_._warn(q(error.what()));
    }
}

void SettingsPage::_clear_logs() {
    if (!confirm(t("clear_logs"), t("confirm_clear_logs"))) {
        return;
    }
    int removed = 0;
    try {
        removed = diagnostics::clear_application_logs();
    } catch (const std::exception& error) {
        host_._warn(q(error.what()));
    }
    // Logging goes on into a fresh file, with the console as at start-up.
    logging::configure_logging(/*include_console=*/!paths::is_packaged_build());
    host_._set_status(fill_placeholders(t("logs_cleared_fmt"),
                                        {{QStringLiteral("count"), QString::number(removed)}}));
}

void SettingsPage::_reset_application_data() {
    if (!confirm(t("reset_app_data"), t("confirm_reset_app_data"), /*warning=*/true)) {
        return;
    }
    std::size_t removed = 0;
    try {
        removed = diagnostics::reset_application_data().size();
    } catch (const std::exception& error) {
        host_._warn(q(error.what()));
        return;
    }
    QMessageBox::information(
        host_.dialog_parent(), t("reset_app_data"),
        fill_placeholders(
            t("app_data_reset_fmt"),
            {{QStringLiteral("count"), QString::number(static_cast<qlonglong>(removed))}}));
    // The emptied folder stays empty: the close writes no recovery copy of the work.
    session_.set_dirty(false);
    host_.dialog_parent()->close();
}

void SettingsPage::_choose_models_folder() {
    const QString chosen =
        ask_folder(t("choose_models_folder"), platform::to_qstring(speech::models_dir(false)));
    if (chosen.isEmpty()) {
        return;
    }
    std::error_code error;
    fs::path folder = fs::absolute(platform::to_path(chosen), error);
    folder = fs::weakly_canonical(folder, error);
    session_.settings()["models_folder"] = platform::to_qstring(folder).toStdString();
    session_.save_settings();
    try {
        speech::configure_cache_environment(folder);
    } catch (const std::exception& failure) {
        host_._warn(q(failure.what()));
    }
    _refresh_storage_labels();
    session_.notify_models_changed();
    host_._set_status(t("models_folder") + QStringLiteral(": ") + chosen);
}

void SettingsPage::_refresh_storage_labels() {
    fs::path user_data;
    try {
        user_data = paths::user_data_dir();
    } catch (const std::exception& error) {
        logging::get_logger("app.ui.settings").warning(error.what());
    }
    lbl_model_cache_->setText(t("models_folder") + QStringLiteral(": ") +
                              platform::to_qstring(speech::models_dir(/*create=*/false)));
    const media::ToolSource ffmpeg = media::ffmpeg_source();
    QString tool = session_.translator().t(QStringLiteral("ffmpeg_source_") + q(ffmpeg.label));
    if (!ffmpeg.path.empty()) {
        tool += QStringLiteral(" \u2014 ") + platform::to_qstring(ffmpeg.path);
    }
    lbl_pro_paths_->setText(t("temp_folder") + QStringLiteral(": ") +
                            platform::to_qstring(user_data / "temp") + QLatin1Char('\n') +
                            t("export_folder") + QStringLiteral(": ") +
                            platform::to_qstring(user_data / "exports") + QLatin1Char('\n') +
                            t("ffmpeg_source") + QStringLiteral(": ") + tool);
}

void SettingsPage::_show_legal() {
    if (show_legal_dialog) {
        show_legal_dialog();
    }
}

void SettingsPage::_refresh_remote_config() {
    session_.remote_configuration() = net::get_config().config;
    _update_about_ui();
}

void SettingsPage::_check_for_updates() {
    host_._set_status(t("checking"));
    _refresh_remote_config();
    if (show_update_dialog) {
        show_update_dialog();
    }
    host_._set_status(t("status_ready"));
}

void SettingsPage::_update_about_ui() {
    update_about_labels();
    emit aboutShown();
}

void SettingsPage::update_about_labels() {
    lbl_inst_ver_->setText(t("installed_version") + QStringLiteral(": ") + app_version());
    const json::Json& config = session_.remote_configuration();
    QString latest = app_version();
    if (config.is_object() && config.contains("latest_version") &&
        config["latest_version"].is_string() &&
        !config["latest_version"].get<std::string>().empty()) {
        latest = q(config["latest_version"].get<std::string>());
    }
    lbl_latest_ver_->setText(t("latest_version") + QStringLiteral(": ") + latest);
}

}  // namespace clipwise::ui
