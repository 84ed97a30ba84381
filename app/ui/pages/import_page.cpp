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
#include "ui/workers/diarization_setup_worker.h"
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
    // Keeps a new item text from being announced as a change of the current choice.
    const QSignalBlocker blocker(box);
    // Stops at the shorter of the two lists, so surplus items keep their text and surplus texts
    // are ignored.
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
    // Text without a line break comes back whole, and text that begins with one gives an empty
    // string, which _youtube_failed has to catch.
    return text.section(QLatin1Char('\n'), 0, 0);
}

}  // namespace

ImportPage::ImportPage(PageHost& host, WorkSession& session, QWidget* parent)
    : QWidget(parent), host_(host), session_(session) {
    setObjectName(QStringLiteral("import_page"));
    connect(&session_, &WorkSession::mediaInputChanged, this, [this] { show_input_label(); });
    // An installed or removed model, or another models folder, changes the quality's row.
    connect(&session_, &WorkSession::modelsChanged, this,
            [this] { _refresh_quality_model_status(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 8, 8);
    layout->setSpacing(16);
    layout->addWidget(build_import_card());
    readiness_slot_ = new QVBoxLayout;
    readiness_slot_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(readiness_slot_);
    layout->addWidget(build_options_card());
    layout->addStretch(1);
}

void ImportPage::set_readiness_panel(QWidget* panel) {
    readiness_slot_->addWidget(panel);
}

void ImportPage::set_quality(const QString& quality) {
    select_quality(cb_quality_, quality);
}

QString ImportPage::t(const char* key) const {
    return session_.translator().t(QLatin1String(key));
}

QWidget* ImportPage::build_import_card() {
    Card card = _card();
    lbl_import_head_ = named_label(names::sectionTitle);
    lbl_import_sub_ = named_label(names::subheading);
    lbl_import_sub_->setWordWrap(true);
    card.layout->addWidget(lbl_import_head_);
    card.layout->addWidget(lbl_import_sub_);

    auto* file_row = new QHBoxLayout;
    btn_choose_ = new QPushButton;
    btn_choose_->setObjectName(QLatin1String(names::actionPrimary));
    btn_choose_->setMinimumHeight(44);
    lbl_file_ = new QLabel;
    lbl_file_->setObjectName(QStringLiteral("lbl_file"));
    lbl_file_->setStyleSheet(style::dim_label_style());
    lbl_file_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long file name must not widen the page; the whole path is in the tool tip.
    lbl_file_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    btn_clear_file_ = new QPushButton;
    btn_clear_file_->setObjectName(QLatin1String(names::dangerSecondary));
    file_row->addWidget(btn_choose_);
    file_row->addWidget(lbl_file_, 1);
    file_row->addWidget(btn_clear_file_);
    card.layout->addLayout(file_row);

    auto* address_row = new QHBoxLayout;
    in_youtube_ = new QLineEdit;
    in_youtube_->setObjectName(QStringLiteral("in_youtube"));
    in_youtube_->setPlaceholderText(QStringLiteral("https://www.youtube.com/watch?v=..."));
    btn_youtube_ = new QPushButton;
    btn_youtube_->setObjectName(QLatin1String(names::secondary));
    btn_youtube_->setMinimumHeight(44);
    address_row->addWidget(in_youtube_, 1);
    address_row->addWidget(btn_youtube_);
    card.layout->addLayout(address_row);

    connect(btn_choose_, &QPushButton::clicked, this, [this] { _choose_file(); });
    connect(btn_clear_file_, &QPushButton::clicked, this, [this] { _clear_selected_file(); });
    connect(btn_youtube_, &QPushButton::clicked, this, [this] { _import_youtube(); });
    connect(in_youtube_, &QLineEdit::returnPressed, this, [this] {
        if (btn_youtube_->isEnabled()) {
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
    lbl_lang_ = new QLabel;
    lbl_lang_->setObjectName(QStringLiteral("lbl_lang"));
    cb_language_ = new QComboBox;
    cb_language_->setObjectName(QStringLiteral("cb_language"));
    // Each item holds the language's name as the engine, the settings and the command line know
    // it; the retranslation shows it in the window's language.
    for (const auto& language : speech::transcription_languages()) {
        cb_language_->addItem(q(language.name), q(language.name));
    }
    select_item(cb_language_,
                q(json::get_string(settings, "transcription_language", "Auto Detect")));
    lbl_quality_ = new QLabel;
    lbl_quality_->setObjectName(QStringLiteral("lbl_quality"));
    cb_quality_ = new QComboBox;
    cb_quality_->setObjectName(QStringLiteral("cb_quality"));
    fill_quality_choices(cb_quality_, q(json::get_string(settings, "quality", "Balanced")));
    grid->addWidget(lbl_lang_, 0, 0);
    grid->addWidget(cb_language_, 0, 1);
    grid->addWidget(lbl_quality_, 1, 0);
    grid->addWidget(cb_quality_, 1, 1);
    auto* model_row = new QHBoxLayout;
    lbl_quality_model_ = new QLabel;
    lbl_quality_model_->setObjectName(QStringLiteral("lbl_quality_model"));
    lbl_quality_model_->setStyleSheet(style::dim_small_label_style());
    lbl_quality_model_->setWordWrap(true);
    btn_install_quality_model_ = new QPushButton;
    btn_install_quality_model_->setObjectName(QLatin1String(names::secondary));
    model_row->addWidget(lbl_quality_model_, 1);
    model_row->addWidget(btn_install_quality_model_);
    grid->addLayout(model_row, 2, 1);
    own_whisper_ = new OwnWhisperModelRow(host_, session_);
    grid->addWidget(own_whisper_, 3, 1);
    grid->setColumnStretch(1, 1);
    card.layout->addLayout(grid);

    auto* speaker_row = new QHBoxLayout;
    lbl_speaker_mode_ = new QLabel;
    lbl_speaker_mode_->setObjectName(QStringLiteral("lbl_speaker_mode"));
    cb_speaker_mode_ = new QComboBox;
    cb_speaker_mode_->setObjectName(QStringLiteral("cb_speaker_mode"));
    add_choices(cb_speaker_mode_, speech::SPEAKER_MODES, /*named=*/false);
    // Settings from before the speaker modes only say whether labels were on.
    std::string saved_mode = json::get_string(settings, "speaker_mode", "");
    if (saved_mode.empty()) {
        saved_mode = json::get_bool(settings, "diarization", false) ? "basic" : "off";
    }
    select_choice(cb_speaker_mode_, speech::parse_speaker_mode(saved_mode));
    btn_setup_diarization_ = new QPushButton;
    btn_setup_diarization_->setObjectName(QLatin1String(names::secondary));
    speaker_row->addWidget(lbl_speaker_mode_);
    speaker_row->addWidget(cb_speaker_mode_, 1);
    speaker_row->addWidget(btn_setup_diarization_);
    card.layout->addLayout(speaker_row);

    lbl_diarization_status_ = named_label(names::legal);
    lbl_diarization_status_->setWordWrap(true);
    card.layout->addWidget(lbl_diarization_status_);

    card.layout->addWidget(build_advanced_card());

    // Drop-down lists take the width they are given instead of their longest item's.
    for (QComboBox* box : {cb_language_, cb_quality_, cb_speaker_mode_, cb_device_, cb_compute_}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(8);
    }

    auto* actions = new QHBoxLayout;
    btn_start_ = new QPushButton;
    btn_start_->setObjectName(QLatin1String(names::actionPrimaryLarge));
    btn_start_->setMinimumHeight(52);
    btn_stop_ = new QPushButton;
    btn_stop_->setObjectName(QLatin1String(names::stop));
    btn_stop_->setMinimumHeight(52);
    btn_stop_->setEnabled(false);
    actions->addWidget(btn_start_, 2);
    actions->addWidget(btn_stop_, 1);
    card.layout->addLayout(actions);

    connect(cb_quality_, &QComboBox::currentTextChanged, this, [this] {
        _refresh_quality_model_status();
        emit qualityChanged();
    });
    connect(btn_install_quality_model_, &QPushButton::clicked, this, [this] {
        emit whisperModelWanted(q(speech::model_for_quality(speech::to_string(quality()))), false);
    });
    connect(btn_setup_diarization_, &QPushButton::clicked, this,
            [this] { _setup_advanced_diarization(); });
    connect(btn_start_, &QPushButton::clicked, this, [this] { _start_transcription(); });
    connect(btn_stop_, &QPushButton::clicked, this, [this] { _stop_transcription(); });
    return card.frame;
}

QWidget* ImportPage::build_advanced_card() {
    const settings::Map& settings = session_.settings();
    Card card = _card({}, /*inner=*/true);
    advanced_card_ = card.frame;
    lbl_adv_import_ = named_label(names::proBadge);
    card.layout->addWidget(lbl_adv_import_);

    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    lbl_device_ = new QLabel;
    lbl_device_->setObjectName(QStringLiteral("lbl_device"));
    cb_device_ = new QComboBox;
    cb_device_->setObjectName(QStringLiteral("cb_device"));
    add_choices(cb_device_, speech::DEVICE_MODES, /*named=*/false);
    select_choice(cb_device_,
                  speech::parse_device_mode(json::get_string(settings, "device_mode", "auto")));
    lbl_compute_ = new QLabel;
    lbl_compute_->setObjectName(QStringLiteral("lbl_compute"));
    cb_compute_ = new QComboBox;
    cb_compute_->setObjectName(QStringLiteral("cb_compute"));
    add_choices(cb_compute_, speech::COMPUTE_TYPES, /*named=*/true);
    select_choice(cb_compute_,
                  speech::parse_compute_type(json::get_string(settings, "compute_type", "Auto")));
    lbl_beam_ = new QLabel;
    lbl_beam_->setObjectName(QStringLiteral("lbl_beam"));
    sp_beam_ = new QSpinBox;
    sp_beam_->setObjectName(QStringLiteral("sp_beam"));
    sp_beam_->setRange(0, 10);
    sp_beam_->setValue(0);  // 0: automatic
    lbl_batch_ = new QLabel;
    lbl_batch_->setObjectName(QStringLiteral("lbl_batch"));
    sp_batch_ = new QSpinBox;
    sp_batch_->setObjectName(QStringLiteral("sp_batch"));
    sp_batch_->setRange(0, 32);  // 0: automatic
    sp_batch_->setValue(static_cast<int>(
        std::clamp<std::int64_t>(json::get_integer(settings, "batch_size", 0), 0, 32)));
    lbl_threads_ = new QLabel;
    lbl_threads_->setObjectName(QStringLiteral("lbl_threads"));
    sp_threads_ = new QSpinBox;
    sp_threads_->setObjectName(QStringLiteral("sp_threads"));
    sp_threads_->setRange(0, 256);
    sp_threads_->setValue(static_cast<int>(
        std::clamp<std::int64_t>(json::get_integer(settings, "cpu_threads", 0), 0, 256)));
    lbl_maxspk_ = new QLabel;
    lbl_maxspk_->setObjectName(QStringLiteral("lbl_maxspk"));
    sp_maxspk_ = new QSpinBox;
    sp_maxspk_->setObjectName(QStringLiteral("sp_maxspk"));
    sp_maxspk_->setRange(1, 10);
    sp_maxspk_->setValue(static_cast<int>(
        std::clamp<std::int64_t>(json::get_integer(settings, "max_speakers", 2), 1, 10)));
    grid->addWidget(lbl_device_, 0, 0);
    grid->addWidget(cb_device_, 0, 1);
    grid->addWidget(lbl_compute_, 1, 0);
    grid->addWidget(cb_compute_, 1, 1);
    grid->addWidget(lbl_beam_, 2, 0);
    grid->addWidget(sp_beam_, 2, 1);
    grid->addWidget(lbl_batch_, 3, 0);
    grid->addWidget(sp_batch_, 3, 1);
    grid->addWidget(lbl_threads_, 4, 0);
    grid->addWidget(sp_threads_, 4, 1);
    grid->addWidget(lbl_maxspk_, 5, 0);
    grid->addWidget(sp_maxspk_, 5, 1);
    grid->setColumnStretch(1, 1);
    card.layout->addLayout(grid);

    chk_vad_ = new QCheckBox;
    chk_vad_->setObjectName(QStringLiteral("chk_vad"));
    chk_vad_->setChecked(true);
    chk_diar_fallback_ = new QCheckBox;
    chk_diar_fallback_->setObjectName(QStringLiteral("chk_diar_fallback"));
    chk_diar_fallback_->setChecked(json::get_bool(settings, "advanced_diarization_fallback", true));
    card.layout->addWidget(chk_vad_);
    card.layout->addWidget(chk_diar_fallback_);

    connect(sp_maxspk_, &QSpinBox::valueChanged, this,
            [this](int value) { _set_max_speakers(value); });
    connect(chk_diar_fallback_, &QCheckBox::toggled, this,
            [this](bool on) { _set_diarization_fallback(on); });
    return card.frame;
}

void ImportPage::retranslate() {
    lbl_import_head_->setText(t("import_heading"));
    lbl_import_sub_->setText(t("import_sub"));
    btn_choose_->setText(t("choose_file"));
    btn_clear_file_->setText(t("clear_selected_file"));
    btn_youtube_->setText(t("import_youtube"));
    show_input_label();
    lbl_lang_->setText(t("language"));
    show_items_translated(cb_language_, kLanguageNamePrefix, session_.translator());
    lbl_quality_->setText(t("quality"));
    own_whisper_->retranslate();
    retranslate_quality_choices(cb_quality_, session_.translator());
    btn_install_quality_model_->setText(t("wm_install"));
    lbl_speaker_mode_->setText(t("speaker_detection"));
    set_item_texts(cb_speaker_mode_, {t("speaker_off"), t("speaker_basic"), t("speaker_advanced")});
    btn_setup_diarization_->setText(diarization_setup_running_ ? t("cancel_setup")
                                                               : t("install_diarization"));
    if (!diarization_setup_running_) {
        lbl_diarization_status_->setText(speech::advanced_diarization_available()
                                             ? t("diarization_ready")
                                             : t("diarization_not_installed"));
    }
    lbl_adv_import_->setText(t("advanced"));
    lbl_device_->setText(t("device_mode"));
    set_item_texts(cb_device_, {t("device_auto"), t("device_gpu"), t("device_cpu")});
    lbl_compute_->setText(t("compute_type"));
    // "Auto" is a word; the number formats are names.
    cb_compute_->setItemText(cb_compute_->findData(static_cast<int>(speech::ComputeType::Auto)),
                             t("compute_auto"));
    lbl_beam_->setText(t("beam_size"));
    sp_beam_->setSpecialValueText(t("cpu_threads_auto"));
    lbl_batch_->setText(t("batch_size"));
    lbl_threads_->setText(t("cpu_threads"));
    sp_threads_->setSpecialValueText(t("cpu_threads_auto"));
    sp_batch_->setSpecialValueText(t("cpu_threads_auto"));
    lbl_maxspk_->setText(t("max_speakers"));
    chk_vad_->setText(t("vad_filter"));
    chk_diar_fallback_->setText(t("advanced_fallback_basic"));
    btn_start_->setText(t("start_transcription"));
    btn_stop_->setText(t("stop_transcription"));

    // Controls without a text of their own are announced by the label beside them.
    set_accessible(in_youtube_, t("import_youtube"));
    set_accessible(cb_language_, t("language"));
    set_accessible(cb_quality_, t("quality"));
    set_accessible(cb_speaker_mode_, t("speaker_detection"));
    set_accessible(cb_device_, t("device_mode"));
    set_accessible(cb_compute_, t("compute_type"));
    set_accessible(sp_beam_, t("beam_size"));
    set_accessible(sp_batch_, t("batch_size"));
    set_accessible(sp_threads_, t("cpu_threads"));
    set_accessible(sp_maxspk_, t("max_speakers"));
    _refresh_quality_model_status();
}

void ImportPage::show_input_label() {
    // An opened project names its media without a file to transcribe again.
    const MediaInput& input = session_.media_input();
    if (!input.path && input.source.isEmpty()) {
        lbl_file_->setText(t("no_file"));
    } else if (input.source_type == QStringLiteral("youtube")) {
        lbl_file_->setText(QStringLiteral("YouTube: ") + input.title);
    } else {
        const auto path = input.path ? *input.path : platform::to_path(input.source);
        lbl_file_->setText(platform::to_qstring(path.filename()));
    }
    lbl_file_->setToolTip(input.path ? platform::to_qstring(*input.path) : QString());
}

void ImportPage::_choose_file() {
    const QString chosen = QFileDialog::getOpenFileName(host_.dialog_parent(), t("choose_file"),
                                                        QString(), QLatin1String(kMediaFilter));
    // A cancelled dialog keeps the earlier input.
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
    const QString address = in_youtube_->text().trimmed();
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
    input.source = in_youtube_->text().trimmed();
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
    // The input is left alone, so a file chosen before the import can still be transcribed.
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
    const std::optional<std::filesystem::path> own_model = own_whisper_->folder();
    if (!own_model && !speech::whisper_model_installed(model_id)) {
        const speech::WhisperModelNotice notice = speech::whisper_model_notice(model_id);
        const speech::WhisperModelInfo* info = speech::find_whisper_model(model_id);
        QMessageBox box(
            QMessageBox::Question, t("wm_dialog_title"),
            fill_placeholders(t("wm_dialog_body_fmt"),
                              {{QStringLiteral("quality"), cb_quality_->currentText()},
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
            cb_quality_->setFocus();
            cb_quality_->showPopup();
        }
        return;
    }

    const speech::TranscriptionOptions options = transcription_options();
    if (options.speaker_mode == speech::SpeakerMode::Advanced &&
        !speech::advanced_diarization_available()) {
        QMessageBox box(QMessageBox::Information, t("advanced_diarization"),
                        chk_diar_fallback_->isChecked()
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
    return speech::parse_quality(selected_quality(cb_quality_).toStdString())
        .value_or(speech::Quality::Balanced);
}

speech::TranscriptionOptions ImportPage::transcription_options() const {
    const MediaInput& input = session_.media_input();
    speech::TranscriptionOptions options;
    options.quality = quality();
    // A Whisper model folder of the user's own stands in for the quality's model.
    if (const std::optional<std::filesystem::path> own_model = own_whisper_->folder()) {
        options.model_dir = *own_model;
    }
    options.language = cb_language_->currentData().toString().toStdString();
    options.speaker_mode = chosen<speech::SpeakerMode>(cb_speaker_mode_);
    options.diarization_enabled = options.speaker_mode != speech::SpeakerMode::Off;
    if (input.path) {
        options.source = (input.source.isEmpty() ? platform::to_qstring(*input.path) : input.source)
                             .toStdString();
    }
    options.source_type = input.source_type.toStdString();
    options.title = input.title.toStdString();
    options.device_mode = chosen<speech::DeviceMode>(cb_device_);
    options.compute_type = chosen<speech::ComputeType>(cb_compute_);
    options.beam_override = sp_beam_->value();
    options.batch_size = sp_batch_->value();
    options.cpu_threads = sp_threads_->value();
    options.vad_filter = chk_vad_->isChecked();
    options.max_speakers = sp_maxspk_->value();
    options.advanced_fallback_basic = chk_diar_fallback_->isChecked();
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
        btn_stop_->setEnabled(false);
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
    lbl_quality_model_->setText(
        q(model_id) + QStringLiteral(" (") + (info ? q(info->size_text) : QString()) +
        QStringLiteral(") \u2014 ") + (installed ? t("wm_installed") : t("wm_missing")));
    btn_install_quality_model_->setText(t("wm_install"));
    btn_install_quality_model_->setVisible(!installed);
}

void ImportPage::_setup_advanced_diarization() {
    if (session_.worker_running(WorkerSlot::DiarizationSetup)) {
        session_.worker_slot(WorkerSlot::DiarizationSetup)->cancel();
        lbl_diarization_status_->setText(t("status_stopping"));
        return;
    }
    if (speech::advanced_diarization_available()) {
        lbl_diarization_status_->setText(t("diarization_ready"));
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
    auto owned = std::make_unique<workers::DiarizationSetupWorker>();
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
    cb_speaker_mode_->setEnabled(!running);
    btn_start_->setEnabled(!running);
    btn_setup_diarization_->setText(running ? t("cancel_setup") : t("install_diarization"));
}

void ImportPage::_on_diarization_setup_progress(const QString& stage, int percent) {
    QString readable = stage;
    readable.replace(QLatin1Char('_'), QLatin1Char(' '));
    lbl_diarization_status_->setText(fill_placeholders(
        t("diarization_progress_fmt"),
        {{QStringLiteral("stage"), readable}, {QStringLiteral("percent"), percent}}));
}

void ImportPage::_on_diarization_setup_done() {
    _set_diarization_setup_running(false);
    lbl_diarization_status_->setText(t("diarization_ready"));
}

void ImportPage::_on_diarization_setup_failed(const QString& message) {
    _set_diarization_setup_running(false);
    const QString text = fill_placeholders(
        t("diarization_failed_fmt"), {{QStringLiteral("msg"), without_colour_codes(message)}});
    lbl_diarization_status_->setText(text);
    host_._warn(text);
}

void ImportPage::_on_diarization_setup_stopped() {
    _set_diarization_setup_running(false);
    lbl_diarization_status_->setText(t("diarization_cancelled"));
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
