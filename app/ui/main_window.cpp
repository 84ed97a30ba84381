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
#include "ui/panels/content_settings_panel.h"
#include "ui/panels/local_ai_installer.h"
#include "ui/panels/local_generation_panel.h"
#include "ui/panels/master_prompt_panel.h"
#include "ui/panels/model_manager_cards.h"
#include "ui/panels/model_rows.h"
#include "ui/panels/readiness_panel.h"
#include "ui/panels/voice_library_card.h"
#include "ui/panels/whisper_installer.h"
#include "ui/qt_text.h"
#include "ui/qt_translations.h"
#include "ui/quality_choice.h"
#include "ui/shortcuts.h"
#include "ui/style.h"
#include "ui/wheel_guard.h"

namespace clipwise::ui {

namespace {

namespace names = style::object_name;

const logging::Logger& log() {
    static const logging::Logger logger = logging::get_logger("app.ui.main_window");
    return logger;
}

// The sidebar's side margins of 20 pixels each leave 198 of its 238 pixels, so the 150-pixel logo
// fits.
constexpr int kSidebarWidth = 238;
constexpr int kLogoSize = 150;

// Navigation keys in page order.
const QStringList& navigation_keys() {
    // The position in this list serves as button id, stack index and heading lookup at once, so a
    // new key or another order has to go together with the page constants.
    static const QStringList keys{QStringLiteral("tab_start"),      QStringLiteral("tab_prompt"),
                                  QStringLiteral("tab_transcript"), QStringLiteral("tab_export"),
                                  QStringLiteral("tab_howto"),      QStringLiteral("tab_settings"),
                                  QStringLiteral("tab_projects")};
    return keys;
}

// Whether the Qt platform plug-in named in the environment draws nothing on a screen.
bool headless_platform() {
    // An unset variable counts as a real screen. The name is lowered first, so "Offscreen" matches
    // as well.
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
      nav_keys_(navigation_keys()),
      session_(settings::load_settings()),
      engine_probe_(engine_probe ? std::move(engine_probe) : [](const std::string& quality) {
          return diagnostics::probe_health(quality).overall();
      }) {
    connect(&session_, &WorkSession::autosaveDue, this,
            [this] { projects_page_->_autosave_now(); });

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
    install_window_shortcuts(*this);
    setCentralWidget(root);
    setAcceptDrops(true);

    setStyleSheet(style::stylesheet());
    install_wheel_guard();
    _polish_critical_buttons();
    _enable_button_feedback();

    _retranslate();
    _apply_pro_mode(chk_pro_->isChecked());
    _select_page(PageStart);
}

MainWindow::~MainWindow() {
    // The pages hold the session; they go first. The session then stops and waits for any
    // worker still running (after a normal close none is).
    delete takeCentralWidget();
}

QWidget* MainWindow::build_sidebar() {
    auto* sidebar = new QFrame;
    sidebar->setObjectName(QLatin1String(names::sidebar));
    sidebar->setFixedWidth(kSidebarWidth);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(20, 24, 20, 20);
    layout->setSpacing(8);

    lbl_logo_ = new QLabel;
    lbl_logo_->setAlignment(Qt::AlignCenter);
    const QPixmap logo = embedded_logo_pixmap(kLogoSize);
    if (logo.isNull()) {
        log().warning("Logo clipwise.png missing \u2014 showing placeholder");
        lbl_logo_->setText(QStringLiteral("Clipwise"));
        lbl_logo_->setStyleSheet(QStringLiteral("font-size:20px;font-weight:800;"));
    } else {
        lbl_logo_->setPixmap(logo);
    }
    layout->addWidget(lbl_logo_);

    lbl_brand_ = named_label(names::brandTag);
    lbl_brand_->setAlignment(Qt::AlignCenter);
    layout->addWidget(lbl_brand_);

    lbl_version_ = named_label(names::legal);
    lbl_version_->setAlignment(Qt::AlignCenter);
    lbl_version_->setText(QString::fromUtf8(
        net::APP_DISPLAY_VERSION.data(), static_cast<qsizetype>(net::APP_DISPLAY_VERSION.size())));
    layout->addWidget(lbl_version_);

    layout->addSpacing(14);

    nav_group_ = new QButtonGroup(this);
    nav_group_->setObjectName(QStringLiteral("nav_group"));
    for (int index = 0; index < nav_keys_.size(); ++index) {
        auto* button = new QPushButton;
        button->setObjectName(QLatin1String(index == 0 ? names::navStart : names::navBtn));
        button->setCheckable(true);
        nav_group_->addButton(button, index);
        nav_buttons_.push_back(button);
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
    lbl_engine_ = new QLabel;
    lbl_engine_->setStyleSheet(QStringLiteral("font-weight:700;"));
    lbl_engine_state_ = new QLabel;
    lbl_engine_state_->setObjectName(QStringLiteral("lbl_engine_state"));
    lbl_engine_state_->setStyleSheet(style::dim_small_label_style());
    engine_column->addWidget(lbl_engine_);
    engine_column->addWidget(lbl_engine_state_);
    chip_layout->addLayout(engine_column);
    chip_layout->addStretch(1);
    layout->addWidget(chip);

    auto* languages = new QGridLayout;
    languages->setSpacing(6);
    const QString current_language = translator().lang();
    for (std::size_t position = 0; position < LANGUAGES.size(); ++position) {
        const QString code = QLatin1String(LANGUAGES[position].code);
        auto* button = new QPushButton(language_label(LANGUAGES[position]));
        button->setObjectName(QLatin1String(names::langBtn));
        button->setCheckable(true);
        button->setChecked(code == current_language);
        connect(button, &QPushButton::clicked, this, [this, code] { _change_language(code); });
        languages->addWidget(button, static_cast<int>(position / 2),
                             static_cast<int>(position % 2));
        lang_buttons_.insert(code, button);
    }
    layout->addLayout(languages);

    auto* pro_row = new QHBoxLayout;
    lbl_pro_ = new QLabel;
    chk_pro_ = new QCheckBox;
    chk_pro_->setObjectName(QStringLiteral("chk_pro"));
    chk_pro_->setChecked(json::get_bool(session_.settings(), "pro_mode", false));
    connect(chk_pro_, &QCheckBox::toggled, this, [this](bool on) { _toggle_pro(on); });
    pro_row->addWidget(lbl_pro_);
    pro_row->addStretch(1);
    pro_row->addWidget(chk_pro_);
    layout->addLayout(pro_row);

    btn_support_ = new QPushButton;
    btn_support_->setObjectName(QLatin1String(names::navBtn));
    connect(btn_support_, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kMakerWebsite))); });
    layout->addWidget(btn_support_);

    return sidebar;
}

QWidget* MainWindow::build_pages() {
    auto* container = new QWidget;
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(40, 30, 40, 24);
    layout->setSpacing(16);

    lbl_tagline_ = named_label(names::tagline);
    lbl_heading_ = named_label(names::heading);
    layout->addWidget(lbl_tagline_);
    layout->addWidget(lbl_heading_);

    stack_ = new QStackedWidget;
    stack_->setObjectName(QStringLiteral("stack"));
    import_page_ = new ImportPage(*this, session_);
    transcript_page_ = new TranscriptPage(*this, session_);
    export_page_ = new ExportPage(*this, session_);
    prompt_page_ = new PromptPage(*this, session_);
    howto_page_ = new HowToPage(session_);
    settings_page_ = new SettingsPage(*this, session_);
    settings_page_->show_legal_dialog = [this] {
        dialogs::LegalPrivacyDialog dialog(this, translator().lang());
        dialog.exec();
    };
    settings_page_->show_update_dialog = [this] {
        dialogs::CheckForUpdatesDialog dialog(translator(), session_.remote_configuration(), this);
        dialog.exec();
    };
    projects_page_ = new ProjectsPage(*this, session_);
    // While the local AI downloads, its folder must not move under it.
    prompt_page_->generation->local_ai()->add_install_control(settings_page_->btn_choose_models());
    model_rows_ = new ModelRows(session_, this);
    readiness_panel_ = new ReadinessPanel(session_, *model_rows_);
    import_page_->set_readiness_panel(readiness_panel_);
    pro_widgets_.push_back(import_page_->advanced_card());
    pro_widgets_.push_back(prompt_page_->content->extra_card());
    pro_widgets_.push_back(settings_page_->advanced_card());
    // The full model rows live on the settings page.
    model_manager_ = new ModelManagerCards(session_, *model_rows_);
    settings_page_->whisper_models_slot->addWidget(model_manager_);
    // In page index order; the long pages scroll.
    const std::pair<QWidget*, bool> pages[kPageCount] = {
        {import_page_, true},   {prompt_page_, true}, {transcript_page_, false},
        {export_page_, false},  {howto_page_, true},  {settings_page_, true},
        {projects_page_, false}};
    for (const auto& [page, scrolled] : pages) {
        stack_->addWidget(scrolled ? _scroll(page) : page);
    }
    connect(stack_, &QStackedWidget::currentChanged, this,
            [this](int index) { _update_heading(index); });
    layout->addWidget(stack_, 1);

    auto* progress_row = new QHBoxLayout;
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setTextVisible(false);
    progress_->hide();
    btn_stop_download_ = new QPushButton;
    btn_stop_download_->setObjectName(QLatin1String(names::dangerSecondary));
    btn_stop_download_->hide();
    whisper_installer_ = new WhisperInstaller(*this, session_, progress_, btn_stop_download_, this);
    connect(btn_stop_download_, &QPushButton::clicked, this,
            [this] { whisper_installer_->_stop_active_download(); });
    progress_row->addWidget(progress_, 1);
    progress_row->addWidget(btn_stop_download_);
    layout->addLayout(progress_row);

    lbl_status_ = named_label(names::logArea);
    lbl_status_->setWordWrap(true);
    layout->addWidget(lbl_status_);
    wire_pages();
    return container;
}

void MainWindow::wire_pages() {
    // What the installers and the model rows ask of the pages.
    whisper_installer_->set_models_folder_chooser(
        [this] { settings_page_->_choose_models_folder(); });
    model_rows_->set_queries(ModelRowQueries{
        .selected_whisper_model =
            [this] {
                return speech::model_for_quality(speech::to_string(import_page_->quality()));
            },
        .whisper_installing_id = [this] { return whisper_installer_->installing_id(); },
        .selected_local_model_id =
            [this] { return prompt_page_->generation->_selected_local_model().model_id; },
        .local_ai_setup_model_id =
            [this] { return prompt_page_->generation->local_ai()->setup_model_id(); },
        .local_ai_install_busy =
            [this] { return prompt_page_->generation->local_ai()->_local_ai_install_busy(); }});
    // The rows mark the Whisper model of the quality chosen on the start page.
    connect(import_page_, &ImportPage::qualityChanged, model_rows_,
            &ModelRows::_refresh_whisper_manager_rows);
    readiness_panel_->local_ai_device_mode = [this] {
        return prompt_page_->generation->_local_ai_device_mode();
    };
    readiness_panel_->runner_note = [this] {
        return prompt_page_->generation->local_ai()->runner_obtainable(
                   prompt_page_->generation->_local_ai_device_mode())
                   ? QString()
                   : prompt_page_->generation->local_ai()->runner_unavailable_note();
    };

    // The transcript editor shows what the start page and the projects page hand it.
    connect(import_page_, &ImportPage::transcriptTextReplaced, transcript_page_,
            &TranscriptPage::_set_transcript_text);
    connect(import_page_, &ImportPage::transcriptLineAdded, transcript_page_,
            &TranscriptPage::append_line);
    connect(projects_page_, &ProjectsPage::transcriptTextReplaced, transcript_page_,
            &TranscriptPage::_set_transcript_text);
    // A finished transcription gets its master prompt at once; the next step is the prompt
    // page, or the settings page while a local AI install waits there.
    connect(import_page_, &ImportPage::transcriptionFinished, this, [this] {
        prompt_page_->master_prompt->_generate_prompt(/*show_warning=*/false);
        _select_page(prompt_page_->generation->local_ai()->_local_ai_install_busy() ? PageSettings
                                                                                    : PagePrompt);
        // A finished run may have been the first with its model.
        _refresh_engine_chip();
    });
    connect(import_page_, &ImportPage::whisperModelWanted, this,
            [this](const QString& model_id, bool start_after) {
                whisper_installer_->_install_whisper_model(model_id.toStdString(), start_after);
            });
    connect(whisper_installer_, &WhisperInstaller::transcriptionWanted, import_page_,
            &ImportPage::_start_transcription);

    // The generation cards and the exports follow the projects and the prompt page.
    connect(projects_page_, &ProjectsPage::generationLoaded, prompt_page_->generation,
            &LocalGenerationPanel::show_generation);
    projects_page_->working_generation = [this] {
        return prompt_page_->generation->working_generation();
    };
    export_page_->generation_provenance = [this] {
        return prompt_page_->generation->last_generation_provenance();
    };
    // The clip ideas of a generation render in the transcript page's clips panel, shown once
    // a clip is queued.
    connect(prompt_page_->generation, &LocalGenerationPanel::clipsRequested, this,
            [this](const std::vector<ClipRequest>& clips) {
                if (transcript_page_->queue_clips(clips) > 0) {
                    _select_page(PageTranscript);
                }
            });

    // The model rows ask the installers.
    connect(model_rows_, &ModelRows::whisperInstallRequested, this, [this](const QString& id) {
        whisper_installer_->_install_whisper_model(id.toStdString(), false);
    });
    connect(model_rows_, &ModelRows::whisperRemovalRequested, this, [this](const QString& id) {
        whisper_installer_->_remove_whisper_model(id.toStdString());
    });
    connect(model_rows_, &ModelRows::localSetupRequested, this,
            [this](bool repair, const QString& id) {
                prompt_page_->generation->local_ai()->_start_local_ai_setup(
                    repair, prompt_page_->generation->offered_model(id.toStdString()));
            });
    connect(model_rows_, &ModelRows::localRemovalRequested, this, [this](const QString& id) {
        prompt_page_->generation->local_ai()->_remove_local_model(
            prompt_page_->generation->offered_model(id.toStdString()));
    });
    connect(model_rows_, &ModelRows::localFolderRequested, this, [this](const QString& id) {
        prompt_page_->generation->local_ai()->_open_local_model_folder(
            prompt_page_->generation->offered_model(id.toStdString()));
    });
    connect(prompt_page_->generation, &LocalGenerationPanel::localModelChanged, model_rows_,
            &ModelRows::_refresh_local_ai_rows);
    connect(prompt_page_->generation->local_ai(), &LocalAiInstaller::installStateChanged,
            model_rows_, &ModelRows::_refresh_local_ai_rows);
    connect(&session_, &WorkSession::modelsChanged, this, [this] {
        // The chip's "Model needed" follows an installed or removed model at once.
        _refresh_engine_chip();
        prompt_page_->generation->_refresh_local_ai_status();
        readiness_panel_->_refresh_readiness_panel();
    });

    // The settings page's default quality is the start page's quality; its About card
    // refreshes the engine chip.
    connect(settings_page_, &SettingsPage::defaultQualityChanged, import_page_,
            &ImportPage::set_quality);
    connect(settings_page_, &SettingsPage::aboutShown, this, [this] { _refresh_engine_chip(); });
}

bool MainWindow::run_startup_checks() {
    const bool go_on = startup_update_check();
    // The About card shows the latest version the check has just learnt.
    settings_page_->_update_about_ui();
    return go_on;
}

bool MainWindow::startup_update_check() {
    // Only a forced update ends the start here; see dialogs::run_startup_update_check.
    return dialogs::run_startup_update_check(this, session_.translator(),
                                             session_.remote_configuration());
}

void MainWindow::_select_page(int index) {
    if (index < 0 || index >= stack_->count()) {
        return;
    }
    stack_->setCurrentIndex(index);
    nav_buttons_[static_cast<std::size_t>(index)]->setChecked(true);
    if (index == PageExport) {
        export_page_->_refresh_export_preview();
    } else if (index == PageProjects) {
        projects_page_->_refresh_recent_projects();
        projects_page_->_update_project_status();
    } else if (index == PageSettings) {
        // Naming a speaker on the transcript page saves a voice; the card lists it.
        settings_page_->voices()->_reload_voices();
    }
}

void MainWindow::_update_heading(int index) {
    if (index >= 0 && index < nav_keys_.size()) {
        lbl_heading_->setText(translator().t(nav_keys_[index]));
    } else {
        lbl_heading_->setText(QStringLiteral("Clipwise"));
    }
}

void MainWindow::_change_language(const QString& code) {
    session_.set_language(code);
    for (auto it = lang_buttons_.cbegin(); it != lang_buttons_.cend(); ++it) {
        it.value()->setChecked(it.key() == code);
    }
    _retranslate();
}

void MainWindow::_retranslate() {
    const Translator& tr = translator();
    use_qt_translations(tr.lang());
    lbl_brand_->setText(tr.t(QStringLiteral("by_corvane")));
    lbl_tagline_->setText(tr.t(QStringLiteral("tagline")));
    for (std::size_t index = 0; index < nav_buttons_.size(); ++index) {
        nav_buttons_[index]->setText(tr.t(nav_keys_[static_cast<int>(index)]));
    }
    lbl_engine_->setText(tr.t(QStringLiteral("engine_local")));
    _refresh_engine_chip();
    lbl_pro_->setText(tr.t(QStringLiteral("pro_mode")));
    set_accessible(chk_pro_, tr.t(QStringLiteral("pro_mode")));
    btn_support_->setText(tr.t(QStringLiteral("support")));
    btn_stop_download_->setText(tr.t(QStringLiteral("stop_download")));
    _update_heading(stack_->currentIndex());

    import_page_->retranslate();
    prompt_page_->retranslate();
    transcript_page_->retranslate();
    export_page_->retranslate();
    howto_page_->retranslate();
    settings_page_->retranslate();
    projects_page_->retranslate();
    model_manager_->retranslate();
    readiness_panel_->_refresh_readiness_panel();

    _set_status(tr.t(QStringLiteral("status_ready")));
}

QString MainWindow::_engine_state_key() const {
    const QString setup = QStringLiteral("engine_setup");
    try {
        const std::string overall =
            engine_probe_(json::get_string(session_.settings(), "quality", "Balanced"));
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
    lbl_engine_state_->setText(translator().t(_engine_state_key()));
}

void MainWindow::_toggle_pro(bool on) {
    session_.settings()["pro_mode"] = on;
    session_.save_settings();
    _apply_pro_mode(on);
    _set_status(
        translator().t(on ? QStringLiteral("pro_on_hint") : QStringLiteral("pro_off_hint")));
}

void MainWindow::_apply_pro_mode(bool on) {
    for (QWidget* widget : pro_widgets_) {
        widget->setVisible(on);
    }
}

void MainWindow::_set_status(const QString& text) {
    lbl_status_->setText(text);
}

void MainWindow::_busy(bool on) {
    progress_->setVisible(on);
    progress_->setRange(0, on ? 0 : 1);
    for (QPushButton* button : {import_page_->btn_start(), import_page_->btn_youtube(),
                                import_page_->btn_choose(), import_page_->btn_clear_file()}) {
        if (button != nullptr) {
            button->setEnabled(!on);
        }
    }
    import_page_->btn_stop()->setEnabled(on);
}

// Blocks until the user closes the box, unlike _show_notice, which returns at once. Colour codes
// are stripped from the text before it is shown.
void MainWindow::_warn(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Corvane Clipwise"),
                    without_colour_codes(text), QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::_show_notice(const QString& title, const QString& text) {
    // A superseded notice that the user has already closed is of no further use.
    if (notice_box_ && !notice_box_->isVisible()) {
        notice_box_->deleteLater();
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, without_colour_codes(text),
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowModality(Qt::WindowModal);
    notice_box_ = box;
    box->open();
}

void MainWindow::_polish_critical_buttons() {
    using style::CriticalButton;
    const std::pair<QPushButton*, CriticalButton> buttons[] = {
        {import_page_->btn_choose(), CriticalButton::Primary},
        {import_page_->btn_start(), CriticalButton::Primary},
        {settings_page_->btn_check_updates(), CriticalButton::Primary},
        {import_page_->btn_youtube(), CriticalButton::YouTube},
        {import_page_->btn_clear_file(), CriticalButton::ClearFile},
        {import_page_->btn_stop(), CriticalButton::Stop}};
    for (const auto& [button, kind] : buttons) {
        if (button != nullptr) {
            button->setStyleSheet(style::critical_button_style(kind));
        }
    }
}

// Covers the buttons that exist at the moment of the call; one created later has to set its own
// cursor.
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

void MainWindow::_maybe_acknowledge_eula() {
    // Declining the terms closes the window through the normal close sequence.
    if (!dialogs::request_eula_acknowledgement(this, translator().lang())) {
        close();
    }
}

bool MainWindow::open_recording(const std::filesystem::path& path) {
    if (!import_page_->select_input_file(path)) {
        return false;
    }
    _select_page(PageStart);
    return true;
}

QMessageBox* MainWindow::_notice_box() const {
    return notice_box_;
}

void MainWindow::set_import_buttons_enabled(bool enabled) {
    for (QPushButton* button : {import_page_->btn_start(), import_page_->btn_choose(),
                                import_page_->btn_youtube(), import_page_->btn_clear_file()}) {
        button->setEnabled(enabled);
    }
}

// Accepting the proposed action is what allows the drop to follow. Only a single local file of a
// supported media type qualifies, so web links and groups of files are turned away while still
// being dragged.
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
    if (session_.worker_running(WorkerSlot::Transcription) ||
        session_.worker_running(WorkerSlot::OnlineImport)) {
        return;
    }
    event->acceptProposedAction();
    open_recording(platform::to_path(urls.front().toLocalFile()));
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) {
        return;
    }
    shown_ = true;
    try {
        projects_page_->_maybe_offer_recovery();
    } catch (const std::exception& error) {
        log().warning(std::string("The recovery offer failed: ") + error.what());
    }
    if (!headless_platform()) {
        QTimer::singleShot(0, this, [this] { _maybe_acknowledge_eula(); });
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    session_.autosave_timer().stop();
    if (shown_ && session_.is_dirty() && projects_page_->_has_saveable_content()) {
        projects_page_->_autosave_now();
    }

    import_page_->_stop_transcription();
    for (WorkerSlot slot : {WorkerSlot::Generation, WorkerSlot::LocalAiSetup,
                            WorkerSlot::DiarizationSetup, WorkerSlot::WhisperInstall}) {
        if (session_.worker_running(slot)) {
            session_.worker_slot(slot)->cancel();
        }
    }

    bool still_running = false;
    for (workers::Worker* running : session_.running_workers()) {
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
