#include "ui/pages/import_page.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/base/json_io.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/content/transcript_editing.h"
#include "core/media/online_import.h"
#include "core/speech/diarization_models.h"
#include "core/speech/diarization_setup.h"
#include "core/speech/transcription.h"
#include "core/speech/whisper_models.h"
#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/panels/own_whisper_model_row.h"
#include "ui/qt_text.h"
#include "ui/quality_choice.h"
#include "ui/style.h"
#include "ui/workers/transcription_worker.h"
#include "ui/workers/youtube_worker.h"

namespace clipwise::ui {

namespace {

namespace names = style::object_name;

// Selects the item whose data is `value`; the first item otherwise.
void select_item(QComboBox* box, const QString& value) {
    const int index = box->findData(value);
    box->setCurrentIndex(index >= 0 ? index : 0);
}

// The item texts of a combo box with data, rewritten in place so the selection stays.
void set_item_texts(QComboBox* box, const QStringList& texts) {
    const QSignalBlocker blocker(box);
    for (int index = 0; index < box->count() && index < texts.size(); ++index) {
        box->setItemText(index, texts[index]);
    }
}

// A combo box of transcription choices: each item's data is its choice; its text the stored
// name (quality, compute type) or, filled in by the retranslation, the translated one.
template <typename Choice, std::size_t N>
void add_choices(QComboBox* box, const std::array<Choice, N>& choices, bool named) {
    for (Choice choice : choices) {
        box->addItem(named ? q(speech::to_string(choice)) : QString(), static_cast<int>(choice));
    }
}

// Selects a stored choice; a text that names none selects the first item.
template <typename Choice>
void select_choice(QComboBox* box, const std::optional<Choice>& choice) {
    const int index = choice ? box->findData(static_cast<int>(*choice)) : -1;
    box->setCurrentIndex(index >= 0 ? index : 0);
}

template <typename Choice>
Choice chosen(const QComboBox* box) {
    return static_cast<Choice>(box->currentData().toInt());
}

QString first_line(const QString& text) {
    return text.section(QLatin1Char('\n'), 0, 0);
}

}  // namespace

ImportPage::ImportPage(PageHost& host, WorkSession& session, QWidget* parent)
    : QWidget(parent), host_(host), session_(session) {
    setObjectName(QStringLiteral("import_page"));
    connect(&session_, &WorkSession::mediaInputChanged, this, [this] { show_input_label(); });
    make_diarization_worker = [] { return std::make_unique<workers::DiarizationSetupWorker>(); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 8, 8);
    layout->setSpacing(16);
    layout->addWidget(build_import_card());
    readiness_slot = new QVBoxLayout;
    readiness_slot->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(readiness_slot);
    layout->addWidget(build_options_card());
    layout->addStretch(1);
}

QString ImportPage::t(const char* key) const {
    return session_.translator().t(QLatin1String(key));
}

QWidget* ImportPage::build_import_card() {
    Card card = _card();
    lbl_import_head = named_label(names::sectionTitle);
    lbl_import_sub = named_label(names::subheading);
    lbl_import_sub->setWordWrap(true);
    card.layout->addWidget(lbl_import_head);
    card.layout->addWidget(lbl_import_sub);

    auto* file_row = new QHBoxLayout;
    btn_choose = new QPushButton;
    btn_choose->setObjectName(QLatin1String(names::actionPrimary));
    btn_choose->setMinimumHeight(44);
    lbl_file = new QLabel;
    lbl_file->setStyleSheet(style::dim_label_style());
    lbl_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long file name must not widen the page; the whole path is in the tool tip.
    lbl_file->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    btn_clear_file = new QPushButton;
    btn_clear_file->setObjectName(QLatin1String(names::dangerSecondary));
    file_row->addWidget(btn_choose);
    file_row->addWidget(lbl_file, 1);
    file_row->addWidget(btn_clear_file);
    card.layout->addLayout(file_row);

    auto* address_row = new QHBoxLayout;
    in_youtube = new QLineEdit;
    in_youtube->setObjectName(QStringLiteral("in_youtube"));
    in_youtube->setPlaceholderText(QStringLiteral("https://www.youtube.com/watch?v=..."));
    btn_youtube = new QPushButton;
    btn_youtube->setObjectName(QLatin1String(names::secondary));
    btn_youtube->setMinimumHeight(44);
    address_row->addWidget(in_youtube, 1);
    address_row->addWidget(btn_youtube);
    card.layout->addLayout(address_row);

    connect(btn_choose, &QPushButton::clicked, this, [this] { _choose_file(); });
    connect(btn_clear_file, &QPushButton::clicked, this, [this] { _clear_selected_file(); });
    connect(btn_youtube, &QPushButton::clicked, this, [this] { _import_youtube(); });
    connect(in_youtube, &QLineEdit::returnPressed, this, [this] {
        if (btn_youtube->isEnabled()) {
            _import_youtube();
        }
    });
    return card.frame;
}

QWidget* ImportPage::build_options_card() {
    const settings::Map& settings = session_.settings();
    Card card = _card();

    auto* grid = new QGridLayout;
    grid->setSpacing(12);
    lbl_lang = new QLabel;
    cb_language = new QComboBox;
    cb_language->setObjectName(QStringLiteral("cb_language"));
    // Each item holds the language's name as the engine, the settings and the command line know
    // it; the retranslation shows it in the window's language.
    for (const auto& language : speech::transcription_languages()) {
        cb_language->addItem(q(language.name), q(language.name));
    }
    select_item(cb_language,
                q(json::get_string(settings, "transcription_language", "Auto Detect")));
    lbl_quality = new QLabel;
    cb_quality = new QComboBox;
    cb_quality->setObjectName(QStringLiteral("cb_quality"));
    fill_quality_choices(cb_quality, q(json::get_string(settings, "quality", "Balanced")));
    grid->addWidget(lbl_lang, 0, 0);
    grid->addWidget(cb_language, 0, 1);
    grid->addWidget(lbl_quality, 1, 0);
    grid->addWidget(cb_quality, 1, 1);
    auto* model_row = new QHBoxLayout;
    lbl_quality_model = new QLabel;
    lbl_quality_model->setStyleSheet(style::dim_small_label_style());
    lbl_quality_model->setWordWrap(true);
    btn_install_quality_model = new QPushButton;
    btn_install_quality_model->setObjectName(QLatin1String(names::secondary));
    model_row->addWidget(lbl_quality_model, 1);
    model_row->addWidget(btn_install_quality_model);
    grid->addLayout(model_row, 2, 1);
    own_whisper = new OwnWhisperModelRow(host_, session_);
    grid->addWidget(own_whisper, 3, 1);
    grid->setColumnStretch(1, 1);
    card.layout->addLayout(grid);

    auto* speaker_row = new QHBoxLayout;
    lbl_speaker_mode = new QLabel;
    cb_speaker_mode = new QComboBox;
    cb_speaker_mode->setObjectName(QStringLiteral("cb_speaker_mode"));
    add_choices(cb_speaker_mode, speech::SPEAKER_MODES, /*named=*/false);
    // Settings from before the speaker modes only say whether labels were on.
    std::string saved_mode = json::get_string(settings, "speaker_mode", "");
    if (saved_mode.empty()) {
        saved_mode = json::get_bool(settings, "diarization", false) ? "basic" : "off";
    }
    select_choice(cb_speaker_mode, speech::parse_speaker_mode(saved_mode));
    btn_setup_diarization = new QPushButton;
    btn_setup_diarization->setObjectName(QLatin1String(names::secondary));
    speaker_row->addWidget(lbl_speaker_mode);
    speaker_row->addWidget(cb_speaker_mode, 1);
    speaker_row->addWidget(btn_setup_diarization);
    card.layout->addLayout(speaker_row);

    lbl_diarization_status = named_label(names::legal);
    lbl_diarization_status->setWordWrap(true);
    card.layout->addWidget(lbl_diarization_status);

    card.layout->addWidget(build_advanced_card());

    // Drop-down lists take the width they are given instead of their longest item's.
    for (QComboBox* box : {cb_language, cb_quality, cb_speaker_mode, cb_device, cb_compute}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(8);
    }

    auto* actions = new QHBoxLayout;
    btn_start = new QPushButton;
    btn_start->setObjectName(QLatin1String(names::actionPrimaryLarge));
    btn_start->setMinimumHeight(52);
    btn_stop = new QPushButton;
    btn_stop->setObjectName(QLatin1String(names::stop));
    btn_stop->setMinimumHeight(52);
    btn_stop->setEnabled(false);
    actions->addWidget(btn_start, 2);
    actions->addWidget(btn_stop, 1);
    card.layout->addLayout(actions);

    connect(cb_quality, &QComboBox::currentTextChanged, this,
            [this] { _refresh_quality_model_status(); });
    connect(btn_install_quality_model, &QPushButton::clicked, this, [this] {
        emit whisperModelWanted(q(speech::model_for_quality(speech::to_string(quality()))), false);
    });
    connect(btn_setup_diarization, &QPushButton::clicked, this,
            [this] { _setup_advanced_diarization(); });
    connect(btn_start, &QPushButton::clicked, this, [this] { _start_transcription(); });
    connect(btn_stop, &QPushButton::clicked, this, [this] { _stop_transcription(); });
    return card.frame;
}

QWidget* ImportPage::build_advanced_card() {
    const settings::Map& settings = session_.settings();
    Card card = _card({}, /*inner=*/true);
    advanced_card = card.frame;
    lbl_adv_import = named_label(names::proBadge);
    card.layout->addWidget(lbl_adv_import);

    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    lbl_device = new QLabel;
    cb_device = new QComboBox;
    cb_device->setObjectName(QStringLiteral("cb_device"));
    add_choices(cb_device, speech::DEVICE_MODES, /*named=*/false);
    select_choice(cb_device,
                  speech::parse_device_mode(json::get_string(settings, "device_mode", "auto")));
    lbl_compute = new QLabel;
    cb_compute = new QComboBox;
    cb_compute->setObjectName(QStringLiteral("cb_compute"));
    add_choices(cb_compute, speech::COMPUTE_TYPES, /*named=*/true);
    select_choice(cb_compute,
                  speech::parse_compute_type(json::get_string(settings, "compute_type", "Auto")));
    lbl_beam = new QLabel;
    sp_beam = new QSpinBox;
    sp_beam->setObjectName(QStringLiteral("sp_beam"));
    sp_beam->setRange(0, 10);
    sp_beam->setValue(0);  // 0: automatic
    lbl_batch = new QLabel;
    sp_batch = new QSpinBox;
    sp_batch->setObjectName(QStringLiteral("sp_batch"));
    sp_batch->setRange(0, 32);  // 0: automatic
    sp_batch->setValue(static_cast<int>(
        std::clamp<std::int64_t>(json::get_integer(settings, "batch_size", 0), 0, 32)));
    lbl_threads = new QLabel;
    sp_threads = new QSpinBox;
    sp_threads->setObjectName(QStringLiteral("sp_threads"));
    sp_threads->setRange(0, 256);
    sp_threads->setValue(static_cast<int>(
        std::clamp<std::int64_t>(json::get_integer(settings, "cpu_threads", 0), 0, 256)));
    lbl_maxspk = new QLabel;
    sp_maxspk = new QSpinBox;
    sp_maxspk->setObjectName(QStringLiteral("sp_maxspk"));
    sp_maxspk->setRange(1, 10);
    sp_maxspk->setValue(static_cast<int>(
        std::clamp<std::int64_t>(json::get_integer(settings, "max_speakers", 2), 1, 10)));
    grid->addWidget(lbl_device, 0, 0);
    grid->addWidget(cb_device, 0, 1);
    grid->addWidget(lbl_compute, 1, 0);
    grid->addWidget(cb_compute, 1, 1);
    grid->addWidget(lbl_beam, 2, 0);
    grid->addWidget(sp_beam, 2, 1);
    grid->addWidget(lbl_batch, 3, 0);
    grid->addWidget(sp_batch, 3, 1);
    grid->addWidget(lbl_threads, 4, 0);
    grid->addWidget(sp_threads, 4, 1);
    grid->addWidget(lbl_maxspk, 5, 0);
    grid->addWidget(sp_maxspk, 5, 1);
    grid->setColumnStretch(1, 1);
    card.layout->addLayout(grid);

    chk_vad = new QCheckBox;
    chk_vad->setObjectName(QStringLiteral("chk_vad"));
    chk_vad->setChecked(true);
    chk_diar_fallback = new QCheckBox;
    chk_diar_fallback->setObjectName(QStringLiteral("chk_diar_fallback"));
    chk_diar_fallback->setChecked(json::get_bool(settings, "advanced_diarization_fallback", true));
    card.layout->addWidget(chk_vad);
    card.layout->addWidget(chk_diar_fallback);

    connect(sp_maxspk, &QSpinBox::valueChanged, this,
            [this](int value) { _set_max_speakers(value); });
    connect(chk_diar_fallback, &QCheckBox::toggled, this,
            [this](bool on) { _set_diarization_fallback(on); });
    return card.frame;
}

void ImportPage::retranslate() {
    lbl_import_head->setText(t("import_heading"));
    lbl_import_sub->setText(t("import_sub"));
    btn_choose->setText(t("choose_file"));
    btn_clear_file->setText(t("clear_selected_file"));
    btn_youtube->setText(t("import_youtube"));
    show_input_label();
    lbl_lang->setText(t("language"));
    show_items_translated(cb_language, kLanguageNamePrefix, session_.translator());
    lbl_quality->setText(t("quality"));
    own_whisper->retranslate();
    retranslate_quality_choices(cb_quality, session_.translator());
    btn_install_quality_model->setText(t("wm_install"));
    lbl_speaker_mode->setText(t("speaker_detection"));
    set_item_texts(cb_speaker_mode, {t("speaker_off"), t("speaker_basic"), t("speaker_advanced")});
    btn_setup_diarization->setText(diarization_setup_running_ ? t("cancel_setup")
                                                              : t("install_diarization"));
    if (!diarization_setup_running_) {
        lbl_diarization_status->setText(speech::advanced_diarization_available()
                                            ? t("diarization_ready")
                                            : t("diarization_not_installed"));
    }
    lbl_adv_import->setText(t("advanced"));
    lbl_device->setText(t("device_mode"));
    set_item_texts(cb_device, {t("device_auto"), t("device_gpu"), t("device_cpu")});
    lbl_compute->setText(t("compute_type"));
    // "Auto" is a word; the number formats are names.
    cb_compute->setItemText(cb_compute->findData(static_cast<int>(speech::ComputeType::Auto)),
                            t("compute_auto"));
    lbl_beam->setText(t("beam_size"));
    sp_beam->setSpecialValueText(t("cpu_threads_auto"));
    lbl_batch->setText(t("batch_size"));
    lbl_threads->setText(t("cpu_threads"));
    sp_threads->setSpecialValueText(t("cpu_threads_auto"));
    sp_batch->setSpecialValueText(t("cpu_threads_auto"));
    lbl_maxspk->setText(t("max_speakers"));
    chk_vad->setText(t("vad_filter"));
    chk_diar_fallback->setText(t("advanced_fallback_basic"));
    btn_start->setText(t("start_transcription"));
    btn_stop->setText(t("stop_transcription"));

    // Controls without a text of their own are announced by the label beside them.
    set_accessible(in_youtube, t("import_youtube"));
    set_accessible(cb_language, t("language"));
    set_accessible(cb_quality, t("quality"));
    set_accessible(cb_speaker_mode, t("speaker_detection"));
    set_accessible(cb_device, t("device_mode"));
    set_accessible(cb_compute, t("compute_type"));
    set_accessible(sp_beam, t("beam_size"));
    set_accessible(sp_batch, t("batch_size"));
    set_accessible(sp_threads, t("cpu_threads"));
    set_accessible(sp_maxspk, t("max_speakers"));
    _refresh_quality_model_status();
}

void ImportPage::show_input_label() {
    // An opened project names its media without a file to transcribe again.
    const MediaInput& input = session_.media_input();
    if (!input.path && input.source.isEmpty()) {
        lbl_file->setText(t("no_file"));
    } else if (input.source_type == QStringLiteral("youtube")) {
        lbl_file->setText(QStringLiteral("YouTube: ") + input.title);
    } else {
        const auto path = input.path ? *input.path : platform::to_path(input.source);
        lbl_file->setText(platform::to_qstring(path.filename()));
    }
    lbl_file->setToolTip(input.path ? platform::to_qstring(*input.path) : QString());
}

void ImportPage::_choose_file() {
    const QString chosen = QFileDialog::getOpenFileName(host_.dialog_parent(), t("choose_file"),
                                                        QString(), QLatin1String(kMediaFilter));
    if (chosen.isEmpty()) {
        return;
    }
    select_input_file(platform::to_path(chosen));
}

bool ImportPage::select_input_file(const std::filesystem::path& path) {
    if (!text::is_supported_media(path)) {
        host_._warn(t("err_unsupported_file"));
        return false;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        host_._warn(fill_placeholders(t("file_missing_fmt"),
                                      {{QStringLiteral("file"), platform::to_qstring(path)}}));
        return false;
    }
    MediaInput input;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    input.path = error ? path : absolute;
    input.source = platform::to_qstring(*input.path);
    input.source_type = QStringLiteral("file");
    input.title = platform::to_qstring(path.stem());
    session_.set_media_input(std::move(input));
    return true;
}

void ImportPage::_clear_selected_file() {
    session_.set_media_input(MediaInput{});
    host_._set_status(t("file_cleared"));
}

void ImportPage::_import_youtube() {
    const QString address = in_youtube->text().trimmed();
    if (!text::is_url(address.toStdString())) {
        host_._warn(t("err_invalid_youtube_url"));
        return;
    }
    host_._busy(true);
    host_._set_status(t("status_working"));
    auto owned = std::make_unique<workers::YouTubeWorker>(address);
    auto* importer = owned.get();
    connect(importer, &workers::YouTubeWorker::progress, this,
            [this](const QString& text) { host_._set_status(text); });
    connect(importer, &workers::YouTubeWorker::finished_ok, this,
            [this](const QString& path, const QString& title) { _youtube_done(path, title); });
    connect(importer, &workers::YouTubeWorker::failed, this,
            [this](const QString& message, const QString& key) { _youtube_failed(message, key); });
    connect(importer, &workers::YouTubeWorker::stopped, this, [this] { _youtube_stopped(); });
    session_.worker_slot(WorkerSlot::OnlineImport) = std::move(owned);
    importer->start();
}

void ImportPage::_youtube_done(const QString& audio_path, const QString& title) {
    host_._busy(false);
    MediaInput input;
    input.path = platform::to_path(audio_path);
    input.source_type = QStringLiteral("youtube");
    input.title = title;
    input.source = in_youtube->text().trimmed();
    session_.set_media_input(std::move(input));
    host_._set_status(t("status_ready"));
    _start_transcription();
}

void ImportPage::_youtube_failed(const QString& message, const QString& key) {
    host_._busy(false);
    const QString cleaned = without_colour_codes(message);
    QString headline;
    if (!key.isEmpty() && session_.translator().has(key)) {
        headline = session_.translator().t(key);
    } else {
        headline = first_line(cleaned);
    }
    if (headline.isEmpty()) {
        headline = t("err_generic");
    }
    QString detail;
    const qsizetype at = cleaned.indexOf(QStringLiteral("Details:"));
    if (at >= 0) {
        detail = cleaned.mid(at + 8).trimmed().left(300);
    }
    host_._set_status(t("err_generic") + QLatin1Char(' ') + headline);
    QString box = headline;
    if (!detail.isEmpty()) {
        box += QStringLiteral("\n\nDetails: ") + detail;
    }
    host_._warn(box);
}

void ImportPage::_youtube_stopped() {
    host_._busy(false);
    host_._set_status(t("status_stopped"));
}

void ImportPage::_start_transcription() {
    const MediaInput& input = session_.media_input();
    if (!input.path) {
        host_._warn(t("no_file"));
        return;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(*input.path, error)) {
        host_._warn(fill_placeholders(
            t("file_missing_fmt"), {{QStringLiteral("file"), platform::to_qstring(*input.path)}}));
        return;
    }
    if (session_.worker_running(WorkerSlot::Transcription)) {
        // The running transcription's worker must never be dropped while its thread runs.
        return;
    }

    const QString quality = q(speech::to_string(this->quality()));
    const std::string model_id = speech::model_for_quality(speech::to_string(this->quality()));
    const std::optional<std::filesystem::path> own_model = own_whisper->folder();
    if (!own_model && !speech::whisper_model_installed(model_id)) {
        const speech::WhisperModelNotice notice = speech::whisper_model_notice(model_id);
        const speech::WhisperModelInfo* info = speech::find_whisper_model(model_id);
        QMessageBox box(
            QMessageBox::Question, t("wm_dialog_title"),
            fill_placeholders(t("wm_dialog_body_fmt"),
                              {{QStringLiteral("quality"), cb_quality->currentText()},
                               {QStringLiteral("model"), q(model_id)},
                               {QStringLiteral("size"), info ? q(info->size_text) : QString()},
                               {QStringLiteral("source"), q(notice.source)},
                               {QStringLiteral("license"), q(notice.license)},
                               {QStringLiteral("license_access"),
                                q(notice.license_url + " | offline: " + notice.license_text_path)},
                               {QStringLiteral("dest"),
                                platform::to_qstring(speech::whisper_model_dir(model_id))}}),
            QMessageBox::NoButton, host_.dialog_parent());
        QPushButton* install = box.addButton(t("wm_install_now"), QMessageBox::AcceptRole);
        QPushButton* other = box.addButton(t("wm_choose_quality"), QMessageBox::ActionRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        if (box.clickedButton() == install) {
            emit whisperModelWanted(q(model_id), /*start_after=*/true);
        } else if (box.clickedButton() == other) {
            cb_quality->setFocus();
            cb_quality->showPopup();
        }
        return;
    }

    const speech::TranscriptionOptions options = transcription_options();
    if (options.speaker_mode == speech::SpeakerMode::Advanced &&
        !speech::advanced_diarization_available()) {
        QMessageBox box(QMessageBox::Information, t("advanced_diarization"),
                        chk_diar_fallback->isChecked()
                            ? t("advanced_unavailable_continue_basic")
                            : t("advanced_unavailable_continue_unlabelled"),
                        QMessageBox::Ok, host_.dialog_parent());
        box.exec();
    }

    // The choices are kept as the next run's defaults, in their stored names.
    settings::Map& settings = session_.settings();
    settings["quality"] = std::string(speech::to_string(options.quality));
    settings["transcription_language"] = options.language;
    settings["diarization"] = options.diarization_enabled;
    settings["speaker_mode"] = std::string(speech::to_string(options.speaker_mode));
    settings["max_speakers"] = options.max_speakers;
    settings["advanced_diarization_fallback"] = options.advanced_fallback_basic;
    settings["device_mode"] = std::string(speech::to_string(options.device_mode));
    settings["compute_type"] = std::string(speech::to_string(options.compute_type));
    settings["batch_size"] = options.batch_size;
    settings["cpu_threads"] = options.cpu_threads;
    session_.save_settings();

    host_._busy(true);
    emit transcriptTextReplaced(QString());

    auto owned = std::make_unique<workers::TranscriptionWorker>(*input.path, options);
    auto* transcriber = owned.get();
    connect(transcriber, &workers::TranscriptionWorker::progress, this,
            [this](const QString& text) { host_._set_status(text); });
    connect(transcriber, &workers::TranscriptionWorker::segment, this,
            [this](const Segment& segment) { _on_live_segment(segment); });
    connect(transcriber, &workers::TranscriptionWorker::reset_segments, this,
            [this] { _reset_live_transcript(); });
    connect(transcriber, &workers::TranscriptionWorker::finished_ok, this,
            [this](const Transcript& result) { _transcription_done(result); });
    connect(transcriber, &workers::TranscriptionWorker::stopped, this,
            [this](const Transcript& partial) { _transcription_stopped(partial); });
    connect(transcriber, &workers::TranscriptionWorker::failed, this,
            [this](const QString& message) { _task_failed(message); });
    session_.worker_slot(WorkerSlot::Transcription) = std::move(owned);
    transcriber->start();
    host_._select_page(PageHost::PageTranscript);
}

speech::Quality ImportPage::quality() const {
    return speech::parse_quality(selected_quality(cb_quality).toStdString())
        .value_or(speech::Quality::Balanced);
}

speech::TranscriptionOptions ImportPage::transcription_options() const {
    const MediaInput& input = session_.media_input();
    speech::TranscriptionOptions options;
    options.quality = quality();
    // A Whisper model folder of the user's own stands in for the quality's model.
    if (const std::optional<std::filesystem::path> own_model = own_whisper->folder()) {
        options.model_dir = *own_model;
    }
    options.language = cb_language->currentData().toString().toStdString();
    options.speaker_mode = chosen<speech::SpeakerMode>(cb_speaker_mode);
    options.diarization_enabled = options.speaker_mode != speech::SpeakerMode::Off;
    if (input.path) {
        options.source = (input.source.isEmpty() ? platform::to_qstring(*input.path) : input.source)
                             .toStdString();
    }
    options.source_type = input.source_type.toStdString();
    options.title = input.title.toStdString();
    options.device_mode = chosen<speech::DeviceMode>(cb_device);
    options.compute_type = chosen<speech::ComputeType>(cb_compute);
    options.beam_override = sp_beam->value();
    options.batch_size = sp_batch->value();
    options.cpu_threads = sp_threads->value();
    options.vad_filter = chk_vad->isChecked();
    options.max_speakers = sp_maxspk->value();
    options.advanced_fallback_basic = chk_diar_fallback->isChecked();
    return options;
}

void ImportPage::_stop_transcription() {
    bool cancelled = false;
    for (WorkerSlot slot : {WorkerSlot::Transcription, WorkerSlot::OnlineImport}) {
        if (session_.worker_running(slot)) {
            session_.worker_slot(slot)->cancel();
            cancelled = true;
        }
    }
    if (cancelled) {
        btn_stop->setEnabled(false);
        host_._set_status(t("status_stopping"));
    }
}

void ImportPage::_on_live_segment(const Segment& segment) {
    emit transcriptLineAdded(q(segment.label()));
}

void ImportPage::_reset_live_transcript() {
    emit transcriptTextReplaced(QString());
}

void ImportPage::_transcription_done(const Transcript& result) {
    host_._busy(false);
    session_.set_transcript(result);
    emit transcriptTextReplaced(q(result.timestamped_text()));
    host_._set_status(
        t("status_ready") + QStringLiteral("  \u00B7  ") +
        fill_placeholders(t("status_segments_fmt"),
                          {{QStringLiteral("count"), result.segments.size()}}) +
        QStringLiteral(" \u00B7 ") +
        shown_value(session_.translator(), kLanguageNamePrefix, q(result.meta.language)) +
        QStringLiteral(" \u00B7 ") + q(result.meta.model));
    session_.mark_dirty();
    // The window builds the master prompt, shows the next page and the engine's state.
    emit transcriptionFinished();
}

void ImportPage::_transcription_stopped(const Transcript& partial) {
    host_._busy(false);
    if (!partial.segments.empty()) {
        session_.set_transcript(partial);
        emit transcriptTextReplaced(q(partial.timestamped_text()));
    } else if (session_.transcript()) {
        // The editor was emptied for the run; the previous transcript stays in force.
        emit transcriptTextReplaced(
            q(content::editor_text(*session_.transcript(), session_.speaker_names())));
    }
    host_._set_status(t("status_stopped"));
}

void ImportPage::_task_failed(const QString& message) {
    host_._busy(false);
    const QString cleaned = without_colour_codes(message);
    if (session_.transcript()) {
        // The editor was emptied for the run; what the user had stays.
        emit transcriptTextReplaced(
            q(content::editor_text(*session_.transcript(), session_.speaker_names())));
    }
    host_._set_status(t("err_generic") + QLatin1Char(' ') + first_line(cleaned));
    host_._warn(t("err_generic") + QStringLiteral("\n\n") + cleaned);
}

void ImportPage::_refresh_quality_model_status() {
    const std::string model_id = speech::model_for_quality(speech::to_string(quality()));
    const speech::WhisperModelInfo* info = speech::find_whisper_model(model_id);
    const bool installed = speech::whisper_model_installed(model_id);
    lbl_quality_model->setText(
        q(model_id) + QStringLiteral(" (") + (info ? q(info->size_text) : QString()) +
        QStringLiteral(") \u2014 ") + (installed ? t("wm_installed") : t("wm_missing")));
    btn_install_quality_model->setText(t("wm_install"));
    btn_install_quality_model->setVisible(!installed);
}

void ImportPage::_setup_advanced_diarization() {
    if (session_.worker_running(WorkerSlot::DiarizationSetup)) {
        session_.worker_slot(WorkerSlot::DiarizationSetup)->cancel();
        lbl_diarization_status->setText(t("status_stopping"));
        return;
    }
    if (speech::advanced_diarization_available()) {
        lbl_diarization_status->setText(t("diarization_ready"));
        return;
    }
    const speech::DiarizationSetupPlan plan = speech::pinned_diarization_setup();
    const QString archive_url = q(plan.segmentation_archive.url);
    const QString source = archive_url.left(archive_url.lastIndexOf(QLatin1Char('/')));
    const double size_mb = static_cast<double>(speech::kDiarizationDownloadBytes) / 1048576.0;
    const QString question = fill_placeholders(
        t("diarization_setup_confirm_fmt"),
        {{QStringLiteral("size"), size_mb},
         {QStringLiteral("source"), source},
         {QStringLiteral("license"), q(speech::kDiarizationModelLicense)},
         {QStringLiteral("license_access"), q(speech::kDiarizationNoticePath)},
         {QStringLiteral("dest"), platform::to_qstring(speech::install_dir(plan))}});
    const auto answer =
        QMessageBox::question(host_.dialog_parent(), t("advanced_diarization"), question,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    auto owned = make_diarization_worker();
    auto* setup = owned.get();
    connect(setup, &workers::DiarizationSetupWorker::progress, this,
            [this](const QString& stage, int percent) {
                _on_diarization_setup_progress(stage, percent);
            });
    connect(setup, &workers::DiarizationSetupWorker::finished_ok, this,
            [this] { _on_diarization_setup_done(); });
    connect(setup, &workers::DiarizationSetupWorker::failed, this,
            [this](const QString& message) { _on_diarization_setup_failed(message); });
    connect(setup, &workers::DiarizationSetupWorker::stopped, this,
            [this] { _on_diarization_setup_stopped(); });
    session_.worker_slot(WorkerSlot::DiarizationSetup) = std::move(owned);
    _set_diarization_setup_running(true);
    setup->start();
}

void ImportPage::_set_diarization_setup_running(bool running) {
    diarization_setup_running_ = running;
    cb_speaker_mode->setEnabled(!running);
    btn_start->setEnabled(!running);
    btn_setup_diarization->setText(running ? t("cancel_setup") : t("install_diarization"));
}

void ImportPage::_on_diarization_setup_progress(const QString& stage, int percent) {
    QString readable = stage;
    readable.replace(QLatin1Char('_'), QLatin1Char(' '));
    lbl_diarization_status->setText(fill_placeholders(
        t("diarization_progress_fmt"),
        {{QStringLiteral("stage"), readable}, {QStringLiteral("percent"), percent}}));
}

void ImportPage::_on_diarization_setup_done() {
    _set_diarization_setup_running(false);
    lbl_diarization_status->setText(t("diarization_ready"));
}

void ImportPage::_on_diarization_setup_failed(const QString& message) {
    _set_diarization_setup_running(false);
    const QString text = fill_placeholders(
        t("diarization_failed_fmt"), {{QStringLiteral("msg"), without_colour_codes(message)}});
    lbl_diarization_status->setText(text);
    host_._warn(text);
}

void ImportPage::_on_diarization_setup_stopped() {
    _set_diarization_setup_running(false);
    lbl_diarization_status->setText(t("diarization_cancelled"));
}

void ImportPage::_set_max_speakers(int value) {
    session_.settings()["max_speakers"] = std::clamp(value, 1, 10);
    session_.save_settings();
}

void ImportPage::_set_diarization_fallback(bool enabled) {
    session_.settings()["advanced_diarization_fallback"] = enabled;
    session_.save_settings();
}

}  // namespace clipwise::ui
