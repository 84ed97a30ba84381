#include "ui/panels/local_generation_panel.h"

#include <algorithm>
#include <utility>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/json_io.h"
#include "core/base/logging.h"
#include "core/base/platform.h"
#include "core/base/settings.h"
#include "core/base/timecode.h"
#include "core/generation/output_cards.h"
#include "core/generation/readiness.h"
#include "core/generation/runner_runtime.h"
#include "core/generation/streamed_answer.h"
#include "core/media/online_import.h"
#include "core/speech/whisper_models.h"
#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/panels/local_ai_installer.h"
#include "ui/panels/own_text_model_row.h"
#include "ui/qt_text.h"
#include "ui/style.h"
#include "ui/work_session.h"
#include "ui/workers/generation_worker.h"
namespace clipwise::ui {

const std::vector<GenerationCard> GENERATION_CARDS = {
    {"youtube_titles", "gen_titles", 70},
    {"youtube_description", "gen_description", 90},
    {"shorts_hooks", "gen_hooks", 70},
    {"tiktok_captions", "gen_tiktok", 70},
    {"instagram_captions", "gen_instagram", 70},
    {"hashtags", "gen_hashtags", 70},
    {"chapters", "gen_chapters", 90},
    {"ctas", "gen_ctas", 70},
    {"shorts_ideas", "gen_ideas", 90},
    {"thumbnail_prompt", "gen_thumbnail", 90},
};
namespace {

namespace names = style::object_name;
using generation::GeneratedOutputs;

const logging::Logger& log() {
    static const logging::Logger logger = logging::get_logger("app.ui.prompt_page");
    return logger;
}

}  // namespace

LocalGenerationPanel::LocalGenerationPanel(PageHost& host, WorkSession& session, QWidget* parent)
    : QWidget(parent), host_(host), session_(session) {
    setObjectName(QStringLiteral("local_generation_panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_build_local_ai_card());
}

QString LocalGenerationPanel::t(const char* key) const {
    return session_.translator().t(QLatin1String(key));
}

QWidget* LocalGenerationPanel::_build_local_ai_card() {
    const settings::Map& settings = session_.settings();
    Card card = _card();
    lbl_local_ai_title_ = named_label(names::sectionTitle);
    lbl_local_ai_title_->setWordWrap(true);
    lbl_local_ai_sub_ = named_label(names::subheading);
    lbl_local_ai_sub_->setWordWrap(true);
    lbl_local_ai_components_ = named_label(names::legal);
    lbl_local_ai_components_->setWordWrap(true);
    card.layout->addWidget(lbl_local_ai_title_);
    card.layout->addWidget(lbl_local_ai_sub_);
    card.layout->addWidget(lbl_local_ai_components_);

    auto* model_row = new QHBoxLayout;
    lbl_local_ai_model_ = new QLabel;
    lbl_local_ai_model_->setObjectName(QStringLiteral("lbl_local_ai_model"));
    cb_local_ai_model_ = new QComboBox;
    cb_local_ai_model_->setObjectName(QStringLiteral("cb_local_ai_model"));
    for (const generation::TextModel& model : catalogue_) {
        cb_local_ai_model_->addItem(q(model.display_name), q(model.model_id));
    }
    add_own_model_items();
    const int saved_model = cb_local_ai_model_->findData(q(json::get_string(
        settings, "local_ai_model_id", std::string(generation::DEFAULT_MODEL_ID))));
    cb_local_ai_model_->setCurrentIndex(saved_model >= 0 ? saved_model : 0);
    model_row->addWidget(lbl_local_ai_model_);
    model_row->addWidget(cb_local_ai_model_, 1);
    card.layout->addLayout(model_row);
    own_gguf_ = new OwnTextModelRow(host_, session_);
    own_gguf_->file_chosen = [this](const std::filesystem::path& file) {
        own_gguf_->use_file(file, _local_ai_device_mode(), local_ai_->environment());
    };
    own_gguf_->taken = [this](const generation::OwnTextModel& model) {
        rebuild_model_items();
        select_model(q(model.as_text_model().model_id));
    };
    own_gguf_->removed = [this](const generation::OwnTextModel& model) {
        // Only our own record of it goes: the list entry and the smoke-test receipt.
        generation::clear_model_receipt(model.as_text_model());
        generation::forget_own_text_model(session_.settings(), model.path);
        session_.save_settings();
        rebuild_model_items();
        select_model(q(generation::DEFAULT_MODEL_ID));
    };
    card.layout->addWidget(own_gguf_);

    auto* device_row = new QHBoxLayout;
    lbl_local_ai_device_mode_ = new QLabel;
    lbl_local_ai_device_mode_->setObjectName(QStringLiteral("lbl_local_ai_device_mode"));
    cb_local_ai_device_ = new QComboBox;
    cb_local_ai_device_->setObjectName(QStringLiteral("cb_local_ai_device"));
    for (const char* mode : {"auto", "gpu", "cpu"}) {
        cb_local_ai_device_->addItem(QLatin1String(mode), QLatin1String(mode));
    }
    select_by_data(cb_local_ai_device_,
                   q(json::get_string(settings, "local_ai_device_mode", "auto")));
    device_row->addWidget(lbl_local_ai_device_mode_);
    device_row->addWidget(cb_local_ai_device_, 1);
    card.layout->addLayout(device_row);

    auto* buttons = new QHBoxLayout;
    btn_setup_local_ai_ = new QPushButton;
    btn_repair_local_ai_ = new QPushButton;
    btn_cancel_setup_ = new QPushButton;
    btn_generate_local_ = new QPushButton;
    btn_cancel_generation_ = new QPushButton;
    btn_save_generation_ = new QPushButton;
    btn_open_output_folder_ = new QPushButton;
    btn_render_ideas_ = new QPushButton;
    btn_setup_local_ai_->setObjectName(QLatin1String(names::secondary));
    btn_repair_local_ai_->setObjectName(QLatin1String(names::secondary));
    btn_cancel_setup_->setObjectName(QLatin1String(names::dangerSecondary));
    btn_generate_local_->setObjectName(QLatin1String(names::actionPrimary));
    btn_cancel_generation_->setObjectName(QLatin1String(names::dangerSecondary));
    btn_save_generation_->setObjectName(QLatin1String(names::secondary));
    btn_open_output_folder_->setObjectName(QLatin1String(names::secondary));
    btn_render_ideas_->setObjectName(QLatin1String(names::secondary));
    btn_cancel_setup_->hide();
    btn_cancel_generation_->hide();
    for (QPushButton* button : {btn_setup_local_ai_, btn_repair_local_ai_, btn_cancel_setup_,
                                btn_generate_local_, btn_cancel_generation_}) {
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    card.layout->addLayout(buttons);
    // The result buttons get a row of their own: in the longer languages the seven buttons do
    // not fit beside each other in a window of the smallest width.
    auto* result_buttons = new QHBoxLayout;
    result_buttons->addWidget(btn_save_generation_);
    result_buttons->addWidget(btn_open_output_folder_);
    result_buttons->addWidget(btn_render_ideas_);
    result_buttons->addStretch(1);
    card.layout->addLayout(result_buttons);

    lbl_generation_status_ = new QLabel;

    lbl_generation_status_->setObjectName(QStringLiteral("lbl_generation_status"));
    lbl_generation_status_->setWordWrap(true);
    lbl_generation_status_->setStyleSheet(style::dim_label_style());
    card.layout->addWidget(lbl_generation_status_);
    progress_local_ai_ = new QProgressBar;
    progress_local_ai_->setObjectName(QStringLiteral("progress_local_ai"));
    progress_local_ai_->setRange(0, 100);
    progress_local_ai_->hide();
    card.layout->addWidget(progress_local_ai_);
    lbl_ai_provenance_ = named_label(names::proBadge);
    lbl_ai_provenance_->setWordWrap(true);
    lbl_ai_provenance_->hide();
    card.layout->addWidget(lbl_ai_provenance_);

    for (const GenerationCard& result_card : GENERATION_CARDS) {
        auto* label = named_label(names::proBadge);
        label->setWordWrap(true);
        auto* editor = new QPlainTextEdit;
        editor->setObjectName(QStringLiteral("txt_gen_") + QLatin1String(result_card.key));
        editor->setMinimumHeight(result_card.min_height);
        card.layout->addWidget(label);
        card.layout->addWidget(editor);
        gen_cards_[result_card.key] = editor;
        gen_card_labels_[result_card.key] = {label, QLatin1String(result_card.label_key)};
        connect(editor, &QPlainTextEdit::textChanged, this,
                &LocalGenerationPanel::_on_generation_card_edited);
    }

    local_ai_ = new LocalAiInstaller(
        host_, session_,
        LocalAiCardControls{btn_setup_local_ai_, btn_repair_local_ai_, btn_cancel_setup_,
                            btn_generate_local_, cb_local_ai_model_, progress_local_ai_,
                            lbl_generation_status_},
        LocalAiCardChoices{.model = [this] { return _selected_local_model(); },
                           .device_mode = [this] { return _local_ai_device_mode(); }},
        this);

    connect(cb_local_ai_model_, &QComboBox::currentIndexChanged, this,
            &LocalGenerationPanel::_on_local_ai_model_changed);
    connect(cb_local_ai_device_, &QComboBox::currentIndexChanged, this,
            &LocalGenerationPanel::_on_local_ai_device_changed);
    connect(btn_setup_local_ai_, &QPushButton::clicked, this,
            [this] { local_ai_->_start_local_ai_setup(false); });
    connect(btn_repair_local_ai_, &QPushButton::clicked, this,
            [this] { local_ai_->_start_local_ai_setup(true); });
    connect(btn_cancel_setup_, &QPushButton::clicked, local_ai_,
            &LocalAiInstaller::_cancel_local_ai_setup);
    connect(btn_generate_local_, &QPushButton::clicked, this,
            &LocalGenerationPanel::_generate_local);
    connect(btn_cancel_generation_, &QPushButton::clicked, this,
            &LocalGenerationPanel::_cancel_generation);
    connect(btn_save_generation_, &QPushButton::clicked, this,
            &LocalGenerationPanel::_save_generation);
    connect(btn_open_output_folder_, &QPushButton::clicked, this,
            &LocalGenerationPanel::_open_output_folder);
    connect(btn_render_ideas_, &QPushButton::clicked, this,
            &LocalGenerationPanel::_render_clip_ideas);
    return card.frame;
}
void LocalGenerationPanel::fill_device_items() {
    const QSignalBlocker blocker(cb_local_ai_device_);
    const QStringList texts{t("local_ai_auto_gpu"), t("local_ai_force_gpu"),
                            t("local_ai_force_cpu")};
    for (int index = 0; index < cb_local_ai_device_->count() && index < texts.size(); ++index) {
        cb_local_ai_device_->setItemText(index, texts[index]);
    }
}

void LocalGenerationPanel::set_catalogue(std::vector<generation::TextModel> catalogue) {
    catalogue_ = std::move(catalogue);
    rebuild_model_items();
}

void LocalGenerationPanel::rebuild_model_items() {
    const QVariant selected = cb_local_ai_model_->currentData();
    const QSignalBlocker blocker(cb_local_ai_model_);
    cb_local_ai_model_->clear();
    for (const generation::TextModel& model : catalogue_) {
        cb_local_ai_model_->addItem(
            model.model_id == "qwen3-8b" ? t("local_ai_model_8b") : t("local_ai_model_4b"),
            q(model.model_id));
    }
    add_own_model_items();
    const int index = cb_local_ai_model_->findData(selected);
    cb_local_ai_model_->setCurrentIndex(index >= 0 ? index : 0);
}

void LocalGenerationPanel::add_own_model_items() {
    for (const generation::OwnTextModel& own : generation::own_text_models(session_.settings())) {
        cb_local_ai_model_->addItem(q(own.name), q(own.as_text_model().model_id));
    }
}

void LocalGenerationPanel::select_model(const QString& model_id) {
    const int index = cb_local_ai_model_->findData(model_id);
    const int wanted = index >= 0 ? index : 0;
    if (cb_local_ai_model_->currentIndex() == wanted) {
        _on_local_ai_model_changed();
    } else {
        cb_local_ai_model_->setCurrentIndex(wanted);
    }
}

void LocalGenerationPanel::set_local_ai_subtitle() {
    lbl_local_ai_sub_->setText(fill_placeholders(
        t("local_ai_sub"), {{QStringLiteral("model"), q(_selected_local_model().display_name)}}));
}
void LocalGenerationPanel::retranslate() {
    lbl_local_ai_title_->setText(t("local_ai_title") + QStringLiteral(" \u00B7 ") +
                                 t("optional_experimental"));
    rebuild_model_items();
    fill_device_items();
    set_local_ai_subtitle();
    lbl_local_ai_model_->setText(t("local_ai_model"));
    own_gguf_->show_selected(selected_own_model());
    own_gguf_->retranslate();
    lbl_local_ai_device_mode_->setText(t("local_ai_device_mode"));
    btn_setup_local_ai_->setText(t("setup_local_ai"));
    btn_repair_local_ai_->setText(t("repair_local_ai"));
    btn_cancel_setup_->setText(t("stop_download"));
    btn_generate_local_->setText(generation_active_ ? t("generating_local") : t("generate_local"));
    btn_cancel_generation_->setText(t("cancel_generation"));
    btn_save_generation_->setText(t("save_generation"));
    btn_open_output_folder_->setText(t("open_output_folder"));
    btn_render_ideas_->setText(t("render_clip_ideas"));
    if (last_generation_) {
        _update_ai_provenance_banner(last_generation_);
    }
    _refresh_local_ai_status();
    for (const auto& [key, entry] : gen_card_labels_) {
        entry.first->setText(session_.translator().t(entry.second));
        set_accessible(gen_cards_[key], session_.translator().t(entry.second));
    }
    set_accessible(cb_local_ai_model_, t("local_ai_model"));
    set_accessible(cb_local_ai_device_, t("local_ai_device_mode"));
}

// ---- Local generation ----------------------------------------------------------------------

void LocalGenerationPanel::show_fallback() {
    lbl_generation_status_->setText(t("local_ai_unavailable_fallback"));
}

void LocalGenerationPanel::_generate_local() {
    if (generation_active_ || session_.worker_running(WorkerSlot::Generation)) {
        // The running generation's stage stays in the status line; nothing starts twice.
        return;
    }
    if (local_ai_->setup_active() || session_.worker_running(WorkerSlot::LocalAiSetup)) {
        lbl_generation_status_->setText(fill_placeholders(
            t("setup_progress_fmt"), {{QStringLiteral("stage"), QStringLiteral("\u2026")},
                                      {QStringLiteral("percent"), progress_local_ai_->value()}}));
        return;
    }
    const std::optional<Transcript> transcript = session_.named_transcript();
    if (!transcript || transcript->segments.empty()) {
        host_._show_notice(t("local_ai_title"), t("err_no_transcript"));
        lbl_generation_status_->setText(t("err_no_transcript"));
        return;
    }
    const generation::TextModel model = _selected_local_model();
    const QString mode = _local_ai_device_mode();
    const generation::LocalAiComponentReport report =
        generation::component_report(model, mode.toStdString(), local_ai_->environment());
    if (report.state != generation::COMPONENT_READY && selected_own_model()) {
        // Nothing to download or repair for a file of the user's own: it is checked again.
        _refresh_local_ai_status();
        lbl_generation_status_->setText(t("own_gguf_not_ready"));
        return;
    }
    if (report.state != generation::COMPONENT_READY) {
        _refresh_local_ai_status();
        const bool repair = report.state == generation::COMPONENT_INVALID_MODEL ||
                            report.state == generation::COMPONENT_VALIDATION_REQUIRED;
        if (local_ai_dialog_) {
            local_ai_dialog_->close();
            local_ai_dialog_->deleteLater();
        }
        auto* box =
            new QMessageBox(QMessageBox::Question, t("local_ai_title"),
                            fill_placeholders(repair ? t("lam_repair_dialog_body_fmt")
                                                     : t("lam_missing_dialog_body_fmt"),
                                              {{QStringLiteral("model"), q(model.display_name)}}),
                            QMessageBox::NoButton, host_.dialog_parent());
        QPushButton* action = box->addButton(repair ? t("repair_local_ai") : t("setup_local_ai"),
                                             QMessageBox::AcceptRole);
        box->addButton(QMessageBox::Cancel);
        box->setObjectName(QLatin1String(kMissingModelBoxName));
        box->setAttribute(Qt::WA_DeleteOnClose, false);
        box->setWindowModality(Qt::WindowModal);
        const std::string model_id = model.model_id;
        connect(box, &QMessageBox::buttonClicked, this,
                [this, action, repair, model_id](QAbstractButton* clicked) {
                    if (clicked == action) {
                        local_ai_->_start_local_ai_setup(repair, offered_model(model_id));
                    } else {
                        show_fallback();
                    }
                });
        local_ai_dialog_ = box;
        show_fallback();
        box->open();
        return;
    }

    const std::optional<generation::OwnTextModel> own = selected_own_model();
    follow_generation(std::make_unique<workers::GenerationWorker>(
        workers::GenerationRequest{.transcript = *transcript,
                                   .settings = session_.content_settings(),
                                   .model = own ? std::nullopt : std::optional(model),
                                   .device_mode = mode,
                                   .constrain_answers = constrain_answers_,
                                   // The provenance then names the file and its digest.
                                   .model_file = own ? std::optional(own->path) : std::nullopt},
        local_ai_->environment().runner));
}

void LocalGenerationPanel::follow_generation(std::unique_ptr<workers::GenerationWorker> owned) {
    generation_active_ = true;
    btn_generate_local_->setEnabled(false);
    btn_generate_local_->setText(t("generating_local"));
    btn_cancel_generation_->show();
    lbl_generation_status_->setText(t("gen_preparing_prompt"));

    auto* generator = owned.get();
    using Generator = workers::GenerationWorker;
    connect(generator, &Generator::progress, this, &LocalGenerationPanel::_on_generation_progress);
    connect(generator, &Generator::finished_ok, this, &LocalGenerationPanel::_on_generation_done);
    connect(generator, &Generator::failed, this, &LocalGenerationPanel::_on_generation_failed);
    connect(generator, &Generator::stopped, this, &LocalGenerationPanel::_on_generation_stopped);
    connect(generator, &Generator::live, this, &LocalGenerationPanel::_on_generation_live);
    connect(generator, &Generator::stopped_with_partial, this,
            &LocalGenerationPanel::_on_generation_partial);
    session_.worker_slot(WorkerSlot::Generation) = std::move(owned);
    generator->start();
    emit generationStarted();
}

void LocalGenerationPanel::_on_generation_progress(const QString& stage) {
    static const std::pair<const char*, const char*> kStages[] = {
        {"preparing_prompt", "gen_preparing_prompt"},
        {"starting_local_model", "gen_starting_model"},
        {"generating_output", "gen_generating_output"},
        {"validating_output", "gen_validating_output"},
        {"retrying_output", "gen_retrying_output"},
        {"complete", "gen_done"}};
    const char* key = "gen_running";
    for (const auto& [name, stage_key] : kStages) {
        if (stage == QLatin1String(name)) {
            key = stage_key;
        }
    }
    lbl_generation_status_->setText(t(key));
}

void LocalGenerationPanel::_on_generation_live(const generation::LiveProgress& update) {
    auto whole = [](double value) { return QString::number(static_cast<long long>(value)); };
    QString status;
    if (!update.answering) {
        status = fill_placeholders(
            t(update.seconds_left ? "gen_reading_prompt_left_fmt" : "gen_reading_prompt_fmt"),
            {{QStringLiteral("elapsed"), whole(update.elapsed_seconds)},
             {QStringLiteral("left"), whole(update.seconds_left.value_or(0.0))}});
    } else {
        status = fill_placeholders(
            t(update.seconds_left ? "gen_writing_answer_left_fmt" : "gen_writing_answer_fmt"),
            {{QStringLiteral("tokens"), QString::number(update.answer_tokens)},
             {QStringLiteral("rate"), QString::number(update.tokens_per_second, 'f', 1)},
             {QStringLiteral("left"), whole(update.seconds_left.value_or(0.0))}});
    }
    lbl_generation_status_->setText(status);
    if (update.fields.empty()) {
        return;
    }
    // Each card fills as soon as its field is complete; the checked result replaces them all.
    const generation::AnswerPreview preview = generation::preview_answer_fields(update.fields);
    preview_shown_ = true;
    loading_generation_cards_ = true;
    for (const std::string& key : preview.keys) {
        const auto card = gen_cards_.find(key);
        if (card != gen_cards_.end()) {
            const QString text = q(generation::card_text(preview.outputs, key));
            if (card->second->toPlainText() != text) {
                card->second->setPlainText(text);
            }
        }
    }
    loading_generation_cards_ = false;
}

void LocalGenerationPanel::_on_generation_partial(const GeneratedOutputs& outputs) {
    show_result(outputs);
    QString status = t("gen_stopped_partial");
    if (outputs.warnings.size() > 1) {
        QStringList next;
        for (std::size_t index = 1; index < outputs.warnings.size() && index < 3; ++index) {
            next << q(outputs.warnings[index]);
        }
        status += QStringLiteral("  \u00B7  ") + next.join(QStringLiteral(" / "));
    }
    lbl_generation_status_->setText(status);
    emit generationEnded();
}

void LocalGenerationPanel::_cancel_generation() {
    if (session_.worker_running(WorkerSlot::Generation)) {
        session_.worker_slot(WorkerSlot::Generation)->cancel();
        lbl_generation_status_->setText(t("status_stopping"));
    }
}

void LocalGenerationPanel::_end_generation_ui() {
    generation_active_ = false;
    btn_generate_local_->setText(t("generate_local"));
    btn_cancel_generation_->hide();
    _refresh_local_ai_status();
}

void LocalGenerationPanel::_on_generation_done(const GeneratedOutputs& outputs) {
    show_result(outputs);
    emit generationEnded();
}

void LocalGenerationPanel::show_result(const GeneratedOutputs& outputs) {
    _end_generation_ui();
    preview_shown_ = false;
    last_generation_ = outputs;
    working_generation_.reset();
    _populate_generation_cards(outputs);
    session_.project_or_new().add_generation(outputs.to_dict());
    session_.mark_dirty();
    QString status = t("gen_done");
    if (!outputs.warnings.empty()) {
        QStringList first;
        for (std::size_t index = 0; index < outputs.warnings.size() && index < 3; ++index) {
            first << q(outputs.warnings[index]);
        }
        status += QStringLiteral("  \u00B7  ") + first.join(QStringLiteral(" / "));
    }
    lbl_generation_status_->setText(status);
}

void LocalGenerationPanel::_on_generation_failed(const QString& message) {
    _end_generation_ui();
    _show_cards_of_record();
    const QString cleaned = without_colour_codes(message);
    log().error("Local generation failed: " + cleaned.toStdString());
    const generation::LocalAiComponentReport report = generation::component_report(
        _selected_local_model(), _local_ai_device_mode().toStdString(), local_ai_->environment());
    if (report.state != generation::COMPONENT_READY) {
        show_fallback();
    } else {
        lbl_generation_status_->setText(
            fill_placeholders(t("gen_failed_fmt"), {{QStringLiteral("msg"), cleaned}}));
    }
    emit generationEnded();
}

void LocalGenerationPanel::_show_cards_of_record() {
    if (!preview_shown_) {
        return;
    }
    preview_shown_ = false;
    if (working_generation_) {
        _populate_generation_cards(*working_generation_);
    } else if (last_generation_) {
        _populate_generation_cards(*last_generation_);
    } else {
        _clear_generation_cards();
    }
}

void LocalGenerationPanel::_on_generation_stopped() {
    _end_generation_ui();
    _show_cards_of_record();
    lbl_generation_status_->setText(t("gen_cancelled"));
    emit generationEnded();
}

// ---- The ten cards -------------------------------------------------------------------------

void LocalGenerationPanel::_populate_generation_cards(const GeneratedOutputs& outputs) {
    loading_generation_cards_ = true;
    try {
        for (const GenerationCard& card : GENERATION_CARDS) {
            gen_cards_[card.key]->setPlainText(q(generation::card_text(outputs, card.key)));
        }
    } catch (...) {
        loading_generation_cards_ = false;
        throw;
    }
    loading_generation_cards_ = false;
    _update_ai_provenance_banner(outputs);
}

void LocalGenerationPanel::_clear_generation_cards() {
    loading_generation_cards_ = true;
    for (auto& [key, editor] : gen_cards_) {
        editor->clear();
    }
    loading_generation_cards_ = false;
    _update_ai_provenance_banner(std::nullopt);
}

void LocalGenerationPanel::show_generation(const std::optional<json::Json>& generation) {
    forget_generations();
    if (!generation) {
        // The status of a generation of the work before (a new project, one without results)
        // goes with it; a running setup keeps its progress line.
        if (!local_ai_->_local_ai_install_busy()) {
            lbl_generation_status_->clear();
            _refresh_local_ai_status();
        }
        return;
    }
    last_generation_ = GeneratedOutputs::from_dict(*generation);
    _populate_generation_cards(*last_generation_);
    _update_ai_provenance_banner(last_generation_);
}

std::optional<json::Json> LocalGenerationPanel::working_generation() const {
    if (!working_generation_) {
        return std::nullopt;
    }
    return working_generation_->to_dict();
}

std::optional<json::Json> LocalGenerationPanel::last_generation_provenance() const {
    if (!last_generation_) {
        return std::nullopt;
    }
    return last_generation_->provenance_dict();
}

void LocalGenerationPanel::forget_generations() {
    _clear_generation_cards();
    last_generation_.reset();
    working_generation_.reset();
}

void LocalGenerationPanel::_on_generation_card_edited() {
    if (loading_generation_cards_ || !last_generation_) {
        return;
    }
    working_generation_ = _collect_generation_outputs(
        working_generation_ ? working_generation_ : last_generation_, /*edited=*/true);
    session_.mark_dirty();
}

GeneratedOutputs LocalGenerationPanel::_collect_generation_outputs(
    const std::optional<GeneratedOutputs>& given_base, bool edited) const {
    const GeneratedOutputs base =
        given_base ? *given_base : (last_generation_ ? *last_generation_ : GeneratedOutputs{});
    std::map<std::string, std::string> texts;
    for (const GenerationCard& card : GENERATION_CARDS) {
        texts[card.key] = gen_cards_.at(card.key)->toPlainText().toStdString();
    }
    GeneratedOutputs outputs = generation::read_cards(texts);
    generation::carry_provenance(outputs, base);

    if (edited) {
        if (working_generation_) {
            // All edits of one derived revision keep one identity.
            outputs.generation_id = working_generation_->generation_id;
            outputs.source_generation_id = working_generation_->source_generation_id;
            outputs.created = working_generation_->created;
        } else {
            // The source always points at the generation the model produced.
            outputs.source_generation_id =
                base.source_generation_id.empty() ? base.generation_id : base.source_generation_id;
        }
        outputs.edited_at = clock::utc_timestamp();
    }
    return outputs;
}

void LocalGenerationPanel::_save_generation() {
    if (!last_generation_) {
        return;
    }
    const GeneratedOutputs outputs = working_generation_
                                         ? *working_generation_
                                         : _collect_generation_outputs(last_generation_, true);
    last_generation_ = outputs;
    working_generation_.reset();
    session_.project_or_new().upsert_generation(outputs.to_dict());
    session_.mark_dirty();
    lbl_generation_status_->setText(t("gen_saved"));
    emit generationSaved();
}

void LocalGenerationPanel::_render_clip_ideas() {
    const GeneratedOutputs outputs = _collect_generation_outputs(
        working_generation_ ? working_generation_ : last_generation_, /*edited=*/false);
    if (outputs.shorts_ideas.empty()) {
        host_._warn(t("clip_no_ideas"));
        return;
    }
    std::vector<ClipRequest> clips;
    for (const auto& idea : outputs.shorts_ideas) {
        clips.push_back({timecode::parse_timestamp(idea.start), timecode::parse_timestamp(idea.end),
                         QString::fromStdString(idea.hook)});
    }
    emit clipsRequested(clips);
}

void LocalGenerationPanel::_update_ai_provenance_banner(
    const std::optional<GeneratedOutputs>& outputs) {
    if (!outputs) {
        lbl_ai_provenance_->clear();
        lbl_ai_provenance_->hide();
        return;
    }
    const json::Json provenance = outputs->provenance_dict();
    const auto value = [&](const char* key, int limit = -1) {
        QString text = q(json::get_string(provenance, key));
        if (limit >= 0) {
            text = text.left(limit);
        }
        return text.isEmpty() ? QStringLiteral("\u2014") : text;
    };
    lbl_ai_provenance_->setText(
        fill_placeholders(t("ai_draft_banner_fmt"),
                          {{QStringLiteral("model"), value("ai_model")},
                           {QStringLiteral("version"), value("ai_model_version", 20)},
                           {QStringLiteral("generated"), value("generated_at")},
                           {QStringLiteral("device"), value("device_mode")},
                           {QStringLiteral("revision"), value("source_transcript_revision")}}));
    lbl_ai_provenance_->show();
}

void LocalGenerationPanel::_open_output_folder() {
    std::filesystem::path folder;
    try {
        folder = settings::export_output_dir(session_.settings());
    } catch (const std::exception& error) {
        host_._show_notice(
            t("export_folder"),
            fill_placeholders(t("output_folder_create_failed_fmt"),
                              {{QStringLiteral("msg"), q(std::string(error.what()))}}));
        return;
    }
    const QString path = platform::to_qstring(folder);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        host_._show_notice(t("export_folder"), fill_placeholders(t("output_folder_open_failed_fmt"),
                                                                 {{QStringLiteral("path"), path}}));
    }
}

// ---- Model and device selection, component status ------------------------------------------

QString LocalGenerationPanel::_local_ai_device_mode() const {
    const QString mode = cb_local_ai_device_->currentData().toString();
    return mode.isEmpty() ? QStringLiteral("auto") : mode;
}

generation::TextModel LocalGenerationPanel::_selected_local_model() const {
    QString id = cb_local_ai_model_->currentData().toString();
    if (id.isEmpty()) {
        id = q(generation::DEFAULT_MODEL_ID);
    }
    for (const generation::TextModel& model : catalogue_) {
        if (q(model.model_id) == id) {
            return model;
        }
    }
    if (const auto own = selected_own_model()) {
        return own->as_text_model();
    }
    return catalogue_.empty() ? generation::get_model() : catalogue_.front();
}

std::optional<generation::OwnTextModel> LocalGenerationPanel::selected_own_model() const {
    const QString id = cb_local_ai_model_->currentData().toString();
    for (const generation::OwnTextModel& own : generation::own_text_models(session_.settings())) {
        if (q(own.as_text_model().model_id) == id) {
            return own;
        }
    }
    return std::nullopt;
}

const generation::TextModel& LocalGenerationPanel::offered_model(
    const std::string& model_id) const {
    for (const generation::TextModel& model : catalogue_) {
        if (model.model_id == model_id) {
            return model;
        }
    }
    return catalogue_.empty() ? generation::get_model() : catalogue_.front();
}

void LocalGenerationPanel::_on_local_ai_model_changed() {
    session_.settings()["local_ai_model_id"] = _selected_local_model().model_id;
    session_.save_settings();
    own_gguf_->show_selected(selected_own_model());
    set_local_ai_subtitle();
    forget_generations();
    _refresh_local_ai_status();
    emit localModelChanged();
}

void LocalGenerationPanel::_on_local_ai_device_changed() {
    session_.settings()["local_ai_device_mode"] = _local_ai_device_mode().toStdString();
    session_.save_settings();
    _refresh_local_ai_status();
}

void LocalGenerationPanel::_refresh_local_ai_status() {
    const QString mode = _local_ai_device_mode();
    const generation::LocalAiComponentReport report = generation::component_report(
        _selected_local_model(), mode.toStdString(), local_ai_->environment());
    static const std::pair<std::string_view, const char*> kStates[] = {
        {generation::COMPONENT_READY, "local_ai_state_ready"},
        {generation::COMPONENT_NOT_INSTALLED, "local_ai_state_not_installed"},
        {generation::COMPONENT_MISSING_RUNNER, "local_ai_state_missing_runner"},
        {generation::COMPONENT_MISSING_MODEL, "local_ai_state_missing_model"},
        {generation::COMPONENT_INVALID_MODEL, "local_ai_state_invalid_model"},
        {generation::COMPONENT_VALIDATION_REQUIRED, "local_ai_state_validation"}};
    QString status = q(report.state);
    for (const auto& [state, key] : kStates) {
        if (report.state == state) {
            status = t(key);
        }
    }
    QString runner = q(report.runner_path);
    if (runner.isEmpty()) {
        const generation::RunnerPins& pins = *local_ai_->environment().runner.pins;
        const std::string suffix =
            pins.executable_suffixes.empty() ? std::string() : pins.executable_suffixes.front();
        runner = platform::to_qstring(std::filesystem::absolute(
            generation::llama_runtime_dir(local_ai_->environment().runner) /
            ("llama-cli" + suffix)));
    }
    const Translator& tr = session_.translator();
    const auto translated = [&](const QString& prefix, const std::string& value,
                                const char* fallback) {
        return tr.t(prefix + q(value.empty() ? std::string(fallback) : value));
    };
    QString text = fill_placeholders(
        t("local_ai_status_fmt"),
        {{QStringLiteral("status"), status},
         {QStringLiteral("device"),
          report.device.empty() ? QStringLiteral("CPU") : q(report.device)},
         {QStringLiteral("gpu"),
          translated(QStringLiteral("local_ai_gpu_"), report.gpu_status, "not_available")},
         {QStringLiteral("runner_type"),
          translated(QStringLiteral("local_ai_runner_"), report.runner_type, "cpu_only")},
         {QStringLiteral("folder"), platform::to_qstring(speech::models_dir(/*create=*/false))},
         {QStringLiteral("model"), q(report.model_path)},
         {QStringLiteral("runner"), runner}});
    if (!report.runner_present && !local_ai_->runner_obtainable(mode)) {
        text += QStringLiteral("\n") + local_ai_->runner_unavailable_note();
    }
    lbl_local_ai_components_->setText(text);

    const bool setup_running = local_ai_->setup_active();
    btn_generate_local_->setEnabled(!setup_running && !generation_active_);
    if (report.state != generation::COMPONENT_READY && !setup_running) {
        show_fallback();
    }
}
}  // namespace clipwise::ui
