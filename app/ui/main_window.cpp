#include "ui/main_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "core/base/json_io.h"
#include "core/base/logging.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/diagnostics/health_report.h"
#include "core/media/online_import.h"
#include "core/net/app_identity.h"
#include "core/net/remote_config.h"
#include "core/speech/whisper_models.h"
#include "ui/dialogs/legal_dialogs.h"
#include "ui/dialogs/update_dialogs.h"
#include "ui/logo.h"
#include "ui/pages/export_page.h"
#include "ui/pages/howto_page.h"
#include "ui/pages/import_page.h"
#include "ui/pages/projects_page.h"
#include "ui/pages/prompt_page.h"
#include "ui/pages/settings_page.h"
#include "ui/pages/transcript_page.h"
#include "ui/panels/local_ai_installer.h"
#include "ui/panels/model_manager_cards.h"
#include "ui/panels/model_rows.h"
#include "ui/panels/readiness_panel.h"
#include "ui/panels/whisper_installer.h"
#include "ui/qt_text.h"
#include "ui/qt_translations.h"
#include "ui/quality_choice.h"
#include "ui/style.h"
#include "ui/wheel_guard.h"

namespace clipwise::ui {

namespace {

namespace names = style::object_name;

const logging::Logger& log() {
    static const logging::Logger logger = logging::get_logger("app.ui.main_window");
    return logger;
}

constexpr int kSidebarWidth = 238;
constexpr int kLogoSize = 150;

// Navigation keys in page order.
const QStringList& navigation_keys() {
    static const QStringList keys{QStringLiteral("tab_start"),      QStringLiteral("tab_prompt"),
                                  QStringLiteral("tab_transcript"), QStringLiteral("tab_export"),
                                  QStringLiteral("tab_howto"),      QStringLiteral("tab_settings"),
                                  QStringLiteral("tab_projects")};
    return keys;
}

// Whether the Qt platform plug-in named in the environment draws nothing on a screen.
bool headless_platform() {
    const auto platform = platform::environment_variable("QT_QPA_PLATFORM");
    if (!platform) {
        return false;
    }
    const QString name = QString::fromStdString(*platform).toLower();
    return name == QStringLiteral("offscreen") || name == QStringLiteral("minimal");
}

}  // namespace

MainWindow::MainWindow(EngineHealthProbe engine_probe, QWidget* parent)
    : QMainWindow(parent),
      settings(settings::load_settings()),
      tr(QString::fromStdString(json::get_string(settings, "language", "en"))),
      remote_config(net::DEFAULT_CONFIG()),
      nav_keys(navigation_keys()),
      engine_probe_(engine_probe ? std::move(engine_probe) : [](const std::string& quality) {
          return diagnostics::probe_health(quality).overall();
      }) {
    _autosave_timer.setSingleShot(true);
    _autosave_timer.setInterval(2500);
    connect(&_autosave_timer, &QTimer::timeout, this, [this] { _autosave_now(); });

    setWindowTitle(QString::fromStdString(net::full_title()));
    resize(1180, 800);
    const QString icon_path = platform::to_qstring(paths::assets_dir() / "clipwise.png");
    if (QFile::exists(icon_path)) {
        setWindowIcon(QIcon(icon_path));
    }

    auto* root = new QWidget;
    root->setObjectName(QLatin1String(names::root));
    auto* root_layout = new QHBoxLayout(root);
    root_layout->setContentsMargins(0, 0, 0, 0);
    root_layout->setSpacing(0);
    root_layout->addWidget(build_sidebar());
    root_layout->addWidget(build_pages(), 1);
    setCentralWidget(root);
    setAcceptDrops(true);

    setStyleSheet(style::stylesheet());
    install_wheel_guard();
    _polish_critical_buttons();
    _enable_button_feedback();

    _retranslate();
    _apply_pro_mode(chk_pro->isChecked());
    _select_page(PageStart);
}

MainWindow::~MainWindow() {
    // A worker must have ended before it is destroyed. After a normal close none is running;
    // a window destroyed without closing stops its workers here and waits for them.
    const auto running = workers_in_close_order();
    for (workers::Worker* still_running : running) {
        still_running->cancel();
    }
    for (workers::Worker* still_running : running) {
        still_running->wait();
    }
}

QWidget* MainWindow::build_sidebar() {
    auto* sidebar = new QFrame;
    sidebar->setObjectName(QLatin1String(names::sidebar));
    sidebar->setFixedWidth(kSidebarWidth);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(20, 24, 20, 20);
    layout->setSpacing(8);

    lbl_logo = new QLabel;
    lbl_logo->setAlignment(Qt::AlignCenter);
    const QPixmap logo = embedded_logo_pixmap(kLogoSize);
    if (logo.isNull()) {
        log().warning("Logo clipwise.png missing \u2014 showing placeholder");
        lbl_logo->setText(QStringLiteral("Clipwise"));
        lbl_logo->setStyleSheet(QStringLiteral("font-size:20px;font-weight:800;"));
    } else {
        lbl_logo->setPixmap(logo);
    }
    layout->addWidget(lbl_logo);

    lbl_brand = named_label(names::brandTag);
    lbl_brand->setAlignment(Qt::AlignCenter);
    layout->addWidget(lbl_brand);

    lbl_version = named_label(names::legal);
    lbl_version->setAlignment(Qt::AlignCenter);
    lbl_version->setText(QString::fromUtf8(
        net::APP_DISPLAY_VERSION.data(), static_cast<qsizetype>(net::APP_DISPLAY_VERSION.size())));
    layout->addWidget(lbl_version);

    layout->addSpacing(14);

    nav_group = new QButtonGroup(this);
    for (int index = 0; index < nav_keys.size(); ++index) {
        auto* button = new QPushButton;
        button->setObjectName(QLatin1String(index == 0 ? names::navStart : names::navBtn));
        button->setCheckable(true);
        nav_group->addButton(button, index);
        nav_buttons.push_back(button);
        layout->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, index] { _select_page(index); });
    }

    layout->addStretch(1);

    auto* chip = new QFrame;
    chip->setObjectName(QLatin1String(names::statusChip));
    auto* chip_layout = new QHBoxLayout(chip);
    chip_layout->setContentsMargins(12, 10, 12, 10);
    auto* dot = named_label(names::statusDot);
    dot->setText(QStringLiteral("\u25CF"));
    chip_layout->addWidget(dot);
    auto* engine_column = new QVBoxLayout;
    engine_column->setSpacing(0);
    lbl_engine = new QLabel;
    lbl_engine->setStyleSheet(QStringLiteral("font-weight:700;"));
    lbl_engine_state = new QLabel;
    lbl_engine_state->setStyleSheet(style::dim_small_label_style());
    engine_column->addWidget(lbl_engine);
    engine_column->addWidget(lbl_engine_state);
    chip_layout->addLayout(engine_column);
    chip_layout->addStretch(1);
    layout->addWidget(chip);

    auto* languages = new QGridLayout;
    languages->setSpacing(6);
    const QString current_language = tr.lang();
    for (std::size_t position = 0; position < LANGUAGES.size(); ++position) {
        const QString code = QLatin1String(LANGUAGES[position].code);
        auto* button = new QPushButton(language_label(LANGUAGES[position]));
        button->setObjectName(QLatin1String(names::langBtn));
        button->setCheckable(true);
        button->setChecked(code == current_language);
        connect(button, &QPushButton::clicked, this, [this, code] { _change_language(code); });
        languages->addWidget(button, static_cast<int>(position / 2),
                             static_cast<int>(position % 2));
        lang_buttons.insert(code, button);
    }
    layout->addLayout(languages);

    auto* pro_row = new QHBoxLayout;
    lbl_pro = new QLabel;
    chk_pro = new QCheckBox;
    chk_pro->setChecked(json::get_bool(settings, "pro_mode", false));
    connect(chk_pro, &QCheckBox::toggled, this, [this](bool on) { _toggle_pro(on); });
    pro_row->addWidget(lbl_pro);
    pro_row->addStretch(1);
    pro_row->addWidget(chk_pro);
    layout->addLayout(pro_row);

    btn_support = new QPushButton;
    btn_support->setObjectName(QLatin1String(names::navBtn));
    connect(btn_support, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kMakerWebsite))); });
    layout->addWidget(btn_support);

    return sidebar;
}

QWidget* MainWindow::build_pages() {
    auto* container = new QWidget;
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(40, 30, 40, 24);
    layout->setSpacing(16);

    lbl_tagline = named_label(names::tagline);
    lbl_heading = named_label(names::heading);
    layout->addWidget(lbl_tagline);
    layout->addWidget(lbl_heading);

    stack = new QStackedWidget;
    import_page = new ImportPage(*this);
    transcript_page = new TranscriptPage(*this);
    export_page = new ExportPage(*this);
    prompt_page = new PromptPage(*this);
    howto_page = new HowToPage(*this);
    settings_page = new SettingsPage(*this);
    settings_page->show_legal_dialog = [this] {
        dialogs::LegalPrivacyDialog dialog(this, tr.lang());
        dialog.exec();
    };
    settings_page->show_update_dialog = [this] {
        dialogs::CheckForUpdatesDialog dialog(tr, remote_config, this);
        dialog.exec();
    };
    projects_page = new ProjectsPage(*this);
    // While the local AI downloads, its folder must not move under it.
    prompt_page->local_ai->install_controls.emplace_back(settings_page->btn_choose_models);
    model_rows = new ModelRows(*this, this);
    readiness_panel = new ReadinessPanel(*this, *model_rows);
    import_page->readiness_slot->addWidget(readiness_panel);
    btn_choose = import_page->btn_choose;
    btn_start = import_page->btn_start;
    btn_youtube = import_page->btn_youtube;
    btn_clear_file = import_page->btn_clear_file;
    btn_stop = import_page->btn_stop;
    txt_transcript = transcript_page->txt_transcript;
    txt_prompt = prompt_page->txt_prompt;
    platform_checks = prompt_page->platform_checks;
    lbl_content_setup = prompt_page->lbl_content_setup;
    chk_clips = prompt_page->chk_clips;
    chk_chapters = prompt_page->chk_chapters;
    cb_local_ai_model = prompt_page->cb_local_ai_model;
    btn_setup_local_ai = prompt_page->btn_setup_local_ai;
    btn_generate_local = prompt_page->btn_generate_local;
    btn_check_updates = settings_page->btn_check_updates;
    _pro_widgets.push_back(import_page->advanced_card);
    _pro_widgets.push_back(prompt_page->extra_card);
    _pro_widgets.push_back(settings_page->advanced_card);
    // The full model rows live on the settings page.
    model_manager = new ModelManagerCards(*this, *model_rows);
    settings_page->whisper_models_slot->addWidget(model_manager);
    for (int index = 0; index < kPageCount; ++index) {
        QWidget* page = nullptr;
        switch (index) {
            case PageStart:
                page = import_page;
                break;
            case PageTranscript:
                page = transcript_page;
                break;
            case PageExport:
                page = export_page;
                break;
            case PagePrompt:
                page = prompt_page;
                break;
            case PageHowTo:
                page = howto_page;
                break;
            case PageSettings:
                page = settings_page;
                break;
            case PageProjects:
                page = projects_page;
                break;
            default:
                page = build_placeholder_page(index);
        }
        const bool scrolled = index == PageStart || index == PagePrompt || index == PageHowTo ||
                              index == PageSettings;
        stack->addWidget(scrolled ? _scroll(page) : page);
    }
    connect(stack, &QStackedWidget::currentChanged, this,
            [this](int index) { _update_heading(index); });
    layout->addWidget(stack, 1);

    auto* progress_row = new QHBoxLayout;
    progress = new QProgressBar;
    progress->setTextVisible(false);
    progress->hide();
    btn_stop_download = new QPushButton;
    btn_stop_download->setObjectName(QLatin1String(names::dangerSecondary));
    btn_stop_download->hide();
    whisper_installer = new WhisperInstaller(*this, progress, btn_stop_download, this);
    whisper_installer->choose_models_folder = [this] { settings_page->_choose_models_folder(); };
    model_rows->queries = ModelRowQueries{
        .selected_whisper_model =
            [this] {
                return speech::model_for_quality(
                    selected_quality(import_page->cb_quality).toStdString());
            },
        .whisper_installing_id = [this] { return whisper_installer->installing_id(); },
        .selected_local_model_id = [this] { return prompt_page->_selected_local_model().model_id; },
        .local_ai_setup_model_id = [this] { return prompt_page->local_ai->setup_model_id(); }};
    // The rows mark the Whisper model of the quality chosen on the start page.
    connect(import_page->cb_quality, &QComboBox::currentTextChanged, this,
            [this] { model_rows->_refresh_whisper_manager_rows(); });
    readiness_panel->local_ai_device_mode = [this] { return prompt_page->_local_ai_device_mode(); };
    readiness_panel->runner_note = [this] {
        return prompt_page->local_ai->runner_obtainable(prompt_page->_local_ai_device_mode())
                   ? QString()
                   : prompt_page->local_ai->runner_unavailable_note();
    };
    connect(btn_stop_download, &QPushButton::clicked, this, [this] { _stop_active_download(); });
    progress_row->addWidget(progress, 1);
    progress_row->addWidget(btn_stop_download);
    layout->addLayout(progress_row);

    lbl_status = named_label(names::logArea);
    lbl_status->setWordWrap(true);
    layout->addWidget(lbl_status);
    return container;
}

// A page whose real content comes later says so, and nothing else.
QWidget* MainWindow::build_placeholder_page(int) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    Card card = _card();
    auto* text = named_label(names::subheading);
    text->setWordWrap(true);
    card.layout->addWidget(text);
    placeholder_labels_.push_back(text);
    layout->addWidget(card.frame);
    layout->addStretch(1);
    return page;
}

bool MainWindow::run_startup_checks() {
    const bool go_on = startup_update_check();
    // The About card shows the latest version the check has just learnt.
    settings_page->_update_about_ui();
    return go_on;
}

bool MainWindow::startup_update_check() {
    // Only a forced update ends the start here; see dialogs::run_startup_update_check.
    return dialogs::run_startup_update_check(this, tr, remote_config);
}

void MainWindow::_select_page(int index) {
    if (index < 0 || index >= stack->count()) {
        return;
    }
    stack->setCurrentIndex(index);
    nav_buttons[static_cast<std::size_t>(index)]->setChecked(true);
    if (index == PageExport) {
        export_page->_refresh_export_preview();
    } else if (index == PageProjects) {
        projects_page->_refresh_recent_projects();
        projects_page->_update_project_status();
    }
}

void MainWindow::_update_heading(int index) {
    if (index >= 0 && index < nav_keys.size()) {
        lbl_heading->setText(tr.t(nav_keys[index]));
    } else {
        lbl_heading->setText(QStringLiteral("Clipwise"));
    }
}

void MainWindow::_change_language(const QString& code) {
    tr.set_language(code);
    settings["language"] = code.toStdString();
    settings::save_settings(settings);
    for (auto it = lang_buttons.cbegin(); it != lang_buttons.cend(); ++it) {
        it.value()->setChecked(it.key() == code);
    }
    _retranslate();
}

void MainWindow::_retranslate() {
    use_qt_translations(tr.lang());
    lbl_brand->setText(tr.t(QStringLiteral("by_corvane")));
    lbl_tagline->setText(tr.t(QStringLiteral("tagline")));
    for (std::size_t index = 0; index < nav_buttons.size(); ++index) {
        nav_buttons[index]->setText(tr.t(nav_keys[static_cast<int>(index)]));
    }
    lbl_engine->setText(tr.t(QStringLiteral("engine_local")));
    _refresh_engine_chip();
    lbl_pro->setText(tr.t(QStringLiteral("pro_mode")));
    set_accessible(chk_pro, tr.t(QStringLiteral("pro_mode")));
    btn_support->setText(tr.t(QStringLiteral("support")));
    btn_stop_download->setText(tr.t(QStringLiteral("stop_download")));
    _update_heading(stack->currentIndex());

    import_page->retranslate();
    prompt_page->retranslate();
    transcript_page->retranslate();
    export_page->retranslate();
    howto_page->retranslate();
    settings_page->retranslate();
    projects_page->retranslate();
    model_manager->retranslate();
    readiness_panel->_refresh_readiness_panel();

    for (QLabel* label : placeholder_labels_) {
        label->setText(tr.t(QStringLiteral("page_not_built")));
    }

    _set_status(tr.t(QStringLiteral("status_ready")));
}

QString MainWindow::_engine_state_key() const {
    const QString setup = QStringLiteral("engine_setup");
    try {
        const std::string overall =
            engine_probe_(json::get_string(settings, "quality", "Balanced"));
        if (overall == "ready") {
            return QStringLiteral("engine_ready");
        }
        if (overall == "partial") {
            return QStringLiteral("engine_partial");
        }
    } catch (const std::exception& error) {
        log().warning(std::string("The engine health probe failed: ") + error.what());
    } catch (...) {
        log().warning("The engine health probe failed.");
    }
    return setup;
}

void MainWindow::_refresh_engine_chip() {
    lbl_engine_state->setText(tr.t(_engine_state_key()));
}

void MainWindow::_toggle_pro(bool on) {
    settings["pro_mode"] = on;
    settings::save_settings(settings);
    _apply_pro_mode(on);
    _set_status(tr.t(on ? QStringLiteral("pro_on_hint") : QStringLiteral("pro_off_hint")));
}

void MainWindow::_apply_pro_mode(bool on) {
    for (QWidget* widget : _pro_widgets) {
        widget->setVisible(on);
    }
}

void MainWindow::_set_status(const QString& text) {
    lbl_status->setText(text);
}

void MainWindow::_busy(bool on) {
    progress->setVisible(on);
    progress->setRange(0, on ? 0 : 1);
    for (QPushButton* button : {btn_start, btn_youtube, btn_choose, btn_clear_file}) {
        if (button != nullptr) {
            button->setEnabled(!on);
        }
    }
    btn_stop->setEnabled(on);
}

void MainWindow::_warn(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Corvane Clipwise"),
                    without_colour_codes(text), QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::_show_notice(const QString& title, const QString& text) {
    // A superseded notice that the user has already closed is of no further use.
    if (_notice_box && !_notice_box->isVisible()) {
        _notice_box->deleteLater();
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, without_colour_codes(text),
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowModality(Qt::WindowModal);
    _notice_box = box;
    box->open();
}

void MainWindow::_polish_critical_buttons() {
    using style::CriticalButton;
    const std::pair<QPushButton*, CriticalButton> buttons[] = {
        {btn_choose, CriticalButton::Primary},        {btn_start, CriticalButton::Primary},
        {btn_check_updates, CriticalButton::Primary}, {btn_youtube, CriticalButton::YouTube},
        {btn_clear_file, CriticalButton::ClearFile},  {btn_stop, CriticalButton::Stop}};
    for (const auto& [button, kind] : buttons) {
        if (button != nullptr) {
            button->setStyleSheet(style::critical_button_style(kind));
        }
    }
}

void MainWindow::_enable_button_feedback() {
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setCursor(Qt::PointingHandCursor);
    }
}

QScrollArea* MainWindow::_scroll(QWidget* inner) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // Only the page itself and the viewport are transparent: a sheet without a selector would
    // reach every widget on the page, drop-down lists included, which then open white.
    inner->setAttribute(Qt::WA_StyledBackground, true);
    inner->setProperty(style::kScrollPageProperty, true);
    area->setWidget(inner);
    area->viewport()->setAutoFillBackground(false);
    area->viewport()->setProperty(style::kScrollPageProperty, true);
    return area;
}

bool MainWindow::_has_saveable_content() const {
    return projects_page->_has_saveable_content();
}

void MainWindow::_autosave_now() {
    projects_page->_autosave_now();
}

void MainWindow::_maybe_offer_recovery() {
    projects_page->_maybe_offer_recovery();
}

void MainWindow::_save_current_project() {
    projects_page->_save_current_project();
}

void MainWindow::_load_project(const content::Project& project) {
    projects_page->_load_project(project);
}

void MainWindow::_maybe_acknowledge_eula() {
    // Declining the terms closes the window through the normal close sequence.
    if (!dialogs::request_eula_acknowledgement(this, tr.lang())) {
        close();
    }
}

void MainWindow::_stop_transcription() {
    import_page->_stop_transcription();
}

bool MainWindow::open_recording(const std::filesystem::path& path) {
    if (!import_page->select_input_file(path)) {
        return false;
    }
    _select_page(PageStart);
    return true;
}

void MainWindow::save_settings_map() {
    settings::save_settings(settings);
}

content::Project& MainWindow::_current_project_or_new() {
    if (!current_project) {
        const QString name = projects_page->_project_display_name();
        current_project.emplace();
        current_project->name = name.toStdString();
    }
    return *current_project;
}

std::unique_ptr<workers::Worker>& MainWindow::worker_slot(WorkerSlot slot) {
    switch (slot) {
        case WorkerSlot::Transcription:
            return worker;
        case WorkerSlot::OnlineImport:
            return yt_worker;
        case WorkerSlot::Generation:
            return gen_worker;
        case WorkerSlot::LocalAiSetup:
            return setup_worker;
        case WorkerSlot::DiarizationSetup:
            return diarization_worker;
        case WorkerSlot::WhisperInstall:
            break;
    }
    return whisper_worker;
}

void MainWindow::_mark_dirty() {
    _dirty = true;
    _autosave_timer.start();
    projects_page->_update_project_status();
}

void MainWindow::set_dirty(bool dirty) {
    _dirty = dirty;
    if (!dirty) {
        _autosave_timer.stop();
    }
}

content::ContentSettings MainWindow::_collect_content_settings() {
    return prompt_page->_collect_content_settings();
}

void MainWindow::_apply_content_settings(const content::ContentSettings& applied) {
    prompt_page->_apply_content_settings(applied);
}

QString MainWindow::master_prompt_text() {
    return prompt_page->txt_prompt->toPlainText();
}

void MainWindow::set_master_prompt_text(const QString& text) {
    prompt_page->txt_prompt->setPlainText(text);
}

std::optional<json::Json> MainWindow::working_generation() {
    if (!prompt_page->_working_generation) {
        return std::nullopt;
    }
    return prompt_page->_working_generation->to_dict();
}

void MainWindow::show_generation(const std::optional<json::Json>& generation) {
    prompt_page->forget_generations();
    if (!generation) {
        // The status of a generation of the work before (a new project, one without results)
        // goes with it; a running setup keeps its progress line.
        if (!local_ai_install_busy()) {
            prompt_page->lbl_generation_status->clear();
            prompt_page->_refresh_local_ai_status();
        }
        return;
    }
    prompt_page->_last_generation = generation::GeneratedOutputs::from_dict(*generation);
    prompt_page->_populate_generation_cards(*prompt_page->_last_generation);
    prompt_page->_update_ai_provenance_banner(prompt_page->_last_generation);
}

void MainWindow::input_changed() {
    import_page->show_input_label();
}

void MainWindow::set_quality(const QString& quality) {
    select_quality(import_page->cb_quality, quality);
}

void MainWindow::set_import_buttons_enabled(bool enabled) {
    for (QPushButton* button : {btn_start, btn_choose, btn_youtube, btn_clear_file}) {
        button->setEnabled(enabled);
    }
}

std::optional<Transcript> MainWindow::_working_transcript() {
    return transcript_page->_working_transcript();
}

void MainWindow::_set_transcript_text(const QString& text) {
    transcript_page->_set_transcript_text(text);
}

void MainWindow::append_transcript_line(const QString& line) {
    transcript_page->append_line(line);
}

void MainWindow::_generate_prompt(bool warn) {
    prompt_page->_generate_prompt(warn);
}

void MainWindow::_install_whisper_model(const std::string& model_id, bool start_after) {
    whisper_installer->_install_whisper_model(model_id, start_after);
}

bool MainWindow::local_ai_install_busy() const {
    return prompt_page->local_ai->_local_ai_install_busy();
}

std::optional<json::Json> MainWindow::last_generation_provenance() const {
    if (!prompt_page->_last_generation) {
        return std::nullopt;
    }
    return prompt_page->_last_generation->provenance_dict();
}

void MainWindow::_start_transcription() {
    import_page->_start_transcription();
}

void MainWindow::models_changed() {
    // The chip's "Model needed" follows an installed or removed model at once.
    _refresh_engine_chip();
    import_page->_refresh_quality_model_status();
    prompt_page->_refresh_local_ai_status();
    readiness_panel->_refresh_readiness_panel();
}

namespace {

// The catalogue entry the prompt page offers under `model_id`; its first entry otherwise.
const generation::TextModel& offered_model(const PromptPage& page, const std::string& model_id) {
    for (const generation::TextModel& model : page.catalogue) {
        if (model.model_id == model_id) {
            return model;
        }
    }
    return page.catalogue.empty() ? generation::get_model() : page.catalogue.front();
}

}  // namespace

void MainWindow::_start_local_ai_setup(bool repair, const std::string& model_id) {
    prompt_page->local_ai->_start_local_ai_setup(repair, offered_model(*prompt_page, model_id));
}

void MainWindow::_remove_local_model(const std::string& model_id) {
    prompt_page->local_ai->_remove_local_model(offered_model(*prompt_page, model_id));
}

void MainWindow::_open_local_model_folder(const std::string& model_id) {
    prompt_page->local_ai->_open_local_model_folder(offered_model(*prompt_page, model_id));
}

void MainWindow::_remove_whisper_model(const std::string& model_id) {
    whisper_installer->_remove_whisper_model(model_id);
}

void MainWindow::_refresh_local_ai_rows() {
    model_rows->_refresh_local_ai_rows();
}

void MainWindow::_refresh_readiness_panel() {
    readiness_panel->_refresh_readiness_panel();
}

std::optional<generation::GeneratedOutputs>& MainWindow::_last_generation() {
    return prompt_page->_last_generation;
}

std::optional<generation::GeneratedOutputs>& MainWindow::_working_generation() {
    return prompt_page->_working_generation;
}

QMessageBox* MainWindow::_local_ai_install_dialog() const {
    return prompt_page->local_ai->_local_ai_install_dialog;
}

QAbstractButton* MainWindow::_local_ai_install_action() const {
    return prompt_page->local_ai->_local_ai_install_action;
}

const std::optional<generation::TextModel>& MainWindow::_local_ai_install_model() const {
    return prompt_page->local_ai->_local_ai_install_model;
}

std::vector<WhisperRow>& MainWindow::_wm_rows() {
    return model_rows->_wm_rows;
}

std::vector<LocalAiRow>& MainWindow::_lam_rows() {
    return model_rows->_lam_rows;
}

void MainWindow::_transcription_done(const Transcript& result) {
    import_page->_transcription_done(result);
}

void MainWindow::_stop_active_download() {
    whisper_installer->_stop_active_download();
}

void MainWindow::_refresh_export_preview() {
    export_page->_refresh_export_preview();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.front().isLocalFile() &&
        text::is_supported_media(platform::to_path(urls.front().toLocalFile()))) {
        event->acceptProposedAction();
    }
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.front().isLocalFile()) {
        return;
    }
    if (worker_running(WorkerSlot::Transcription) || worker_running(WorkerSlot::OnlineImport)) {
        return;
    }
    event->acceptProposedAction();
    open_recording(platform::to_path(urls.front().toLocalFile()));
}

std::vector<workers::Worker*> MainWindow::workers_in_close_order() const {
    std::vector<workers::Worker*> running;
    for (const auto* slot :
         {&worker, &yt_worker, &gen_worker, &setup_worker, &diarization_worker, &whisper_worker}) {
        if (*slot && (*slot)->isRunning()) {
            running.push_back(slot->get());
        }
    }
    return running;
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (_shown) {
        return;
    }
    _shown = true;
    try {
        _maybe_offer_recovery();
    } catch (const std::exception& error) {
        log().warning(std::string("The recovery offer failed: ") + error.what());
    }
    if (!headless_platform()) {
        QTimer::singleShot(0, this, [this] { _maybe_acknowledge_eula(); });
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    _autosave_timer.stop();
    if (_shown && _dirty && _has_saveable_content()) {
        _autosave_now();
    }

    _stop_transcription();
    for (const auto* slot : {&gen_worker, &setup_worker, &diarization_worker, &whisper_worker}) {
        if (*slot && (*slot)->isRunning()) {
            (*slot)->cancel();
        }
    }

    bool still_running = false;
    for (workers::Worker* running : workers_in_close_order()) {
        if (!running->wait(QDeadlineTimer(close_wait_per_worker))) {
            still_running = true;
        }
    }
    if (still_running) {
        event->ignore();
        QTimer::singleShot(kCloseRetryInterval, this, [this] { close(); });
        return;
    }
    event->accept();
}

}  // namespace clipwise::ui
