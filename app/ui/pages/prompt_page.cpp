#include "ui/pages/prompt_page.h"

#include <algorithm>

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
#include <QSpinBox>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/json_io.h"
#include "core/base/logging.h"
#include "core/base/platform.h"
#include "core/base/settings.h"
#include "core/content/master_prompt.h"
#include "core/generation/output_cards.h"
#include "core/generation/readiness.h"
#include "core/generation/runner_runtime.h"
#include "core/generation/streamed_answer.h"
#include "core/media/online_import.h"
#include "core/speech/whisper_models.h"
#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/panels/local_ai_installer.h"
#include "ui/qt_text.h"
#include "ui/style.h"
#include "ui/workers/generation_worker.h"

namespace clipwise::ui {

// Each row gives the card's key, its translation key and the minimum height of its editor. The row
// order is the order on screen. The key ties a card to its field: card_text, read_cards and the
// maps _gen_cards and _gen_card_labels go by it, so a changed key must change in those places too.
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

// The logger is built at the first call and not at program start, so it does not depend on the
// order in which static objects of other source files are initialised.
const logging::Logger& log() {
    static const logging::Logger logger = logging::get_logger("app.ui.prompt_page");
    return logger;
}

// The output languages after "Same as source"; stored and sent in English.
const QStringList kOutputLanguages{QStringLiteral("English"), QStringLiteral("German"),
                                   QStringLiteral("Chinese"), QStringLiteral("Russian"),
                                   QStringLiteral("Spanish"), QStringLiteral("French"),
                                   QStringLiteral("Italian"), QStringLiteral("Portuguese")};

// Fills a box with texts that carry no item data. Such boxes are therefore read with currentText
// and restored with findText, and their entries are not translated.
template <std::size_t N>
void add_items(QComboBox* box, const std::array<std::string_view, N>& values) {
    for (std::string_view value : values) {
        box->addItem(q(value));
    }
}

// findData gives -1 for an unknown value; the box then keeps the entry it already shows instead of
// losing its selection.
void select_by_data(QComboBox* box, const QVariant& data) {
    const int index = box->findData(data);
    if (index >= 0) {
        box->setCurrentIndex(index);
    }
}

}  // namespace

// The cards are built in the order shown, and building already calls t() and reads the settings
// map, so the host's translator and settings must be usable before this page is created.
PromptPage::PromptPage(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    // The save dialog sits behind a replaceable member, so a caller can supply a path without a
    // window. An empty result means that the user gave up; _export_prompt relies on that.
    ask_save_path = [this](const QString& title, const QString& default_path,
                           const QString& filter) {
        return QFileDialog::getSaveFileName(host_.dialog_parent(), title, default_path, filter);
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 8, 8);
    layout->setSpacing(16);
    layout->addWidget(build_settings_card());
    layout->addWidget(build_prompt_card());
    layout->addWidget(_build_local_ai_card());
    layout->addStretch(1);
}

QString PromptPage::t(const char* key) const {
    return host_.translator().t(QLatin1String(key));
}

// Creates the settings widgets with their defaults: YouTube, chapters and clips ticked.
// _collect_content_settings reads them and _apply_content_settings writes them back, so a new
// setting needs a line in both as well as here.
QWidget* PromptPage::build_settings_card() {
    Card card = _card();
    lbl_content_setup = named_label(names::sectionTitle);
    card.layout->addWidget(lbl_content_setup);

    lbl_platforms = named_label(names::groupLabel);
    card.layout->addWidget(lbl_platforms);
    auto* platforms = new QGridLayout;
    int position = 0;
    for (std::string_view platform : content::PLATFORMS) {
        auto* check = new QCheckBox(q(platform));
        // The tick is set before the signal is connected. Otherwise the toggle would run
        // _sync_platform_output_controls at once, while chk_chapters and the chapter spin box do
        // not exist yet.
        check->setChecked(platform == "YouTube");
        platform_checks[std::string(platform)] = check;
        // Three boxes to a row: position 4, the fifth platform, gives row 4 / 3 = 1 and column 4 %
        // 3 = 1.
        platforms->addWidget(check, position / 3, position % 3);
        ++position;
        connect(check, &QCheckBox::toggled, this, [this] { _sync_platform_output_controls(); });
    }
    card.layout->addLayout(platforms);

    lbl_output_type = named_label(names::groupLabel);
    card.layout->addWidget(lbl_output_type);
    chk_chapters = new QCheckBox;
    chk_chapters->setChecked(true);
    chk_clips = new QCheckBox;
    chk_clips->setChecked(true);
    card.layout->addWidget(chk_chapters);
    card.layout->addWidget(chk_clips);

    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    // The range is set before the value because a spin box clamps values to its current range. The
    // same clamp applies when a project is loaded: a stored title count of 50 becomes 20 here.
    const auto spin = [](int low, int high, int value) {
        auto* box = new QSpinBox;
        box->setRange(low, high);
        box->setValue(value);
        return box;
    };
    lbl_num_chapters = new QLabel;
    sp_chapters = spin(10, 60, 10);
    lbl_num_titles = new QLabel;
    sp_titles = spin(1, 20, 3);
    lbl_num_hashtags = new QLabel;
    sp_hashtags = spin(10, 30, 10);
    lbl_out_lang = new QLabel;
    cb_out_lang = new QComboBox;
    lbl_style = new QLabel;
    cb_style = new QComboBox;
    add_items(cb_style, content::STYLE_PRESETS);
    const std::pair<QLabel*, QWidget*> rows[] = {{lbl_num_chapters, sp_chapters},
                                                 {lbl_num_titles, sp_titles},
                                                 {lbl_num_hashtags, sp_hashtags},
                                                 {lbl_out_lang, cb_out_lang},
                                                 {lbl_style, cb_style}};
    int row = 0;
    for (const auto& [label, field] : rows) {
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    card.layout->addLayout(grid);

    lbl_thumb = named_label(names::groupLabel);
    card.layout->addWidget(lbl_thumb);
    chk_thumb = new QCheckBox;
    card.layout->addWidget(chk_thumb);
    auto* thumb_grid = new QGridLayout;
    thumb_grid->setSpacing(10);
    lbl_thumb_fmt = new QLabel;
    cb_thumb_fmt = new QComboBox;
    add_items(cb_thumb_fmt, content::THUMB_FORMATS);
    lbl_thumb_style = new QLabel;
    cb_thumb_style = new QComboBox;
    add_items(cb_thumb_style, content::THUMB_STYLES);
    thumb_grid->addWidget(lbl_thumb_fmt, 0, 0);
    thumb_grid->addWidget(cb_thumb_fmt, 0, 1);
    thumb_grid->addWidget(lbl_thumb_style, 1, 0);
    thumb_grid->addWidget(cb_thumb_style, 1, 1);
    thumb_grid->setColumnStretch(1, 1);
    card.layout->addLayout(thumb_grid);

    Card extra = _card({}, /*inner=*/true);
    extra_card = extra.frame;
    lbl_extra = named_label(names::proBadge);
    lbl_extra_hint = named_label(names::legal);
    lbl_extra_hint->setWordWrap(true);
    txt_extra = new QPlainTextEdit;
    txt_extra->setFixedHeight(80);
    extra.layout->addWidget(lbl_extra);
    extra.layout->addWidget(lbl_extra_hint);
    extra.layout->addWidget(txt_extra);
    card.layout->addWidget(extra.frame);
    // Needs cb_out_lang, created above. Filling the box here gives its entries their data from the
    // start, so the settings can be read or applied before the first retranslate.
    fill_output_languages();
    return card.frame;
}

// Builds the prompt editor and its buttons. The editor stays editable, which is why
// _generate_prompt keeps a copy of what it wrote: _refresh_built_prompt compares the two to notice
// changes by the user.
QWidget* PromptPage::build_prompt_card() {
    Card card = _card();
    lbl_prompt_head = named_label(names::sectionTitle);
    lbl_prompt_sub = named_label(names::subheading);
    lbl_prompt_sub->setWordWrap(true);
    card.layout->addWidget(lbl_prompt_head);
    card.layout->addWidget(lbl_prompt_sub);

    auto* row = new QHBoxLayout;
    chk_include = new QCheckBox;
    chk_include->setChecked(true);
    btn_generate = new QPushButton;
    btn_generate->setObjectName(QLatin1String(names::actionPrimary));
    row->addWidget(chk_include);
    row->addStretch(1);
    row->addWidget(btn_generate);
    card.layout->addLayout(row);

    txt_prompt = new QPlainTextEdit;
    txt_prompt->setMinimumHeight(220);
    card.layout->addWidget(txt_prompt, 1);

    auto* buttons = new QHBoxLayout;
    btn_copy = new QPushButton;
    btn_prompt_txt = new QPushButton;
    btn_prompt_md = new QPushButton;
    for (QPushButton* button : {btn_copy, btn_prompt_txt, btn_prompt_md}) {
        button->setObjectName(QLatin1String(names::secondary));
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    card.layout->addLayout(buttons);

    connect(btn_generate, &QPushButton::clicked, this, [this] { _generate_prompt(true); });
    connect(btn_copy, &QPushButton::clicked, this, [this] { _copy_prompt(); });
    connect(btn_prompt_txt, &QPushButton::clicked, this,
            [this] { _export_prompt(QStringLiteral("txt")); });
    connect(btn_prompt_md, &QPushButton::clicked, this,
            [this] { _export_prompt(QStringLiteral("md")); });
    return card.frame;
}

// Builds the local generation card in a fixed order: first the widgets with the saved choices
// restored, then the installer that receives pointers to them, and last the signal connections
// that call into the installer.
QWidget* PromptPage::_build_local_ai_card() {
    const settings::Map& settings = host_.settings_map();
    Card card = _card();
    lbl_local_ai_title = named_label(names::sectionTitle);
    lbl_local_ai_title->setWordWrap(true);
    lbl_local_ai_sub = named_label(names::subheading);
    lbl_local_ai_sub->setWordWrap(true);
    lbl_local_ai_components = named_label(names::legal);
    lbl_local_ai_components->setWordWrap(true);
    card.layout->addWidget(lbl_local_ai_title);
    card.layout->addWidget(lbl_local_ai_sub);
    card.layout->addWidget(lbl_local_ai_components);

    auto* model_row = new QHBoxLayout;
    lbl_local_ai_model = new QLabel;
    cb_local_ai_model = new QComboBox;
    for (const generation::TextModel& model : catalogue) {
        cb_local_ai_model->addItem(q(model.display_name), q(model.model_id));
    }
    // The saved id may be absent from the catalogue, in which case findData gives -1 and the first
    // model is selected. The settings are not rewritten here, since the change signal is not
    // connected yet.
    const int saved_model = cb_local_ai_model->findData(q(json::get_string(
        settings, "local_ai_model_id", std::string(generation::DEFAULT_MODEL_ID))));
    cb_local_ai_model->setCurrentIndex(saved_model >= 0 ? saved_model : 0);
    model_row->addWidget(lbl_local_ai_model);
    model_row->addWidget(cb_local_ai_model, 1);
    card.layout->addLayout(model_row);

    auto* device_row = new QHBoxLayout;
    lbl_local_ai_device_mode = new QLabel;
    cb_local_ai_device = new QComboBox;
    // The item data holds the mode that is stored and passed on; the visible text is a placeholder
    // until fill_device_items replaces it by position. The order auto, gpu, cpu must match the
    // list there.
    for (const char* mode : {"auto", "gpu", "cpu"}) {
        cb_local_ai_device->addItem(QLatin1String(mode), QLatin1String(mode));
    }
    select_by_data(cb_local_ai_device,
                   q(json::get_string(settings, "local_ai_device_mode", "auto")));
    device_row->addWidget(lbl_local_ai_device_mode);
    device_row->addWidget(cb_local_ai_device, 1);
    card.layout->addLayout(device_row);

    auto* buttons = new QHBoxLayout;
    btn_setup_local_ai = new QPushButton;
    btn_repair_local_ai = new QPushButton;
    btn_cancel_setup = new QPushButton;
    btn_generate_local = new QPushButton;
    btn_cancel_generation = new QPushButton;
    btn_save_generation = new QPushButton;
    btn_open_output_folder = new QPushButton;
    btn_setup_local_ai->setObjectName(QLatin1String(names::secondary));
    btn_repair_local_ai->setObjectName(QLatin1String(names::secondary));
    btn_cancel_setup->setObjectName(QLatin1String(names::dangerSecondary));
    btn_generate_local->setObjectName(QLatin1String(names::actionPrimary));
    btn_cancel_generation->setObjectName(QLatin1String(names::dangerSecondary));
    btn_save_generation->setObjectName(QLatin1String(names::secondary));
    btn_open_output_folder->setObjectName(QLatin1String(names::secondary));
    // The two stop buttons start hidden. The one for generation is shown by _generate_local and
    // hidden again by _end_generation_ui; the one for setup is handed to the installer with the
    // other controls.
    btn_cancel_setup->hide();
    btn_cancel_generation->hide();
    for (QPushButton* button : {btn_setup_local_ai, btn_repair_local_ai, btn_cancel_setup,
                                btn_generate_local, btn_cancel_generation}) {
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    card.layout->addLayout(buttons);
    // The result buttons get a row of their own: in the longer languages the seven buttons do
    // not fit beside each other in a window of the smallest width.
    auto* result_buttons = new QHBoxLayout;
    result_buttons->addWidget(btn_save_generation);
    result_buttons->addWidget(btn_open_output_folder);
    result_buttons->addStretch(1);
    card.layout->addLayout(result_buttons);

    lbl_generation_status = new QLabel;
    lbl_generation_status->setWordWrap(true);
    lbl_generation_status->setStyleSheet(style::dim_label_style());
    card.layout->addWidget(lbl_generation_status);
    progress_local_ai = new QProgressBar;
    progress_local_ai->setRange(0, 100);
    progress_local_ai->hide();
    card.layout->addWidget(progress_local_ai);
    lbl_ai_provenance = named_label(names::proBadge);
    lbl_ai_provenance->setWordWrap(true);
    lbl_ai_provenance->hide();
    card.layout->addWidget(lbl_ai_provenance);

    // Makes one label and one editor for each row of the table. The translation key is stored next
    // to the label so that retranslate can renew the heading without searching the table.
    for (const GenerationCard& result_card : GENERATION_CARDS) {
        auto* label = named_label(names::proBadge);
        label->setWordWrap(true);
        auto* editor = new QPlainTextEdit;
        editor->setMinimumHeight(result_card.min_height);
        card.layout->addWidget(label);
        card.layout->addWidget(editor);
        _gen_cards[result_card.key] = editor;
        _gen_card_labels[result_card.key] = {label, QLatin1String(result_card.label_key)};
        // textChanged also fires for setPlainText and clear, not just for typing. Code that fills
        // the cards must therefore set _loading_generation_cards first, or its own text would be
        // recorded as an edit.
        connect(editor, &QPlainTextEdit::textChanged, this,
                [this] { _on_generation_card_edited(); });
    }

    // The installer works on this card's own widgets, so they must exist before it is created. It
    // shares lbl_generation_status with generation, which is why _refresh_local_ai_status holds
    // back the fallback text while a setup runs.
    local_ai = new LocalAiInstaller(
        host_,
        LocalAiCardControls{btn_setup_local_ai, btn_repair_local_ai, btn_cancel_setup,
                            btn_generate_local, cb_local_ai_model, progress_local_ai,
                            lbl_generation_status},
        this);
    // The installer asks for the model and the mode through these callbacks, so it gets the
    // selection at the moment of the call and not the one from when the page was built.
    local_ai->selected_model = [this] { return _selected_local_model(); };
    local_ai->device_mode = [this] { return _local_ai_device_mode(); };
    local_ai->refresh_status = [this] { _refresh_local_ai_status(); };

    // Connected after the saved model and mode were restored. Connected earlier, restoring them
    // would save the settings again and call _refresh_local_ai_status before local_ai exists.
    connect(cb_local_ai_model, &QComboBox::currentIndexChanged, this,
            [this] { _on_local_ai_model_changed(); });
    connect(cb_local_ai_device, &QComboBox::currentIndexChanged, this,
            [this] { _on_local_ai_device_changed(); });
    connect(btn_setup_local_ai, &QPushButton::clicked, this,
            [this] { local_ai->_start_local_ai_setup(false); });
    connect(btn_repair_local_ai, &QPushButton::clicked, this,
            [this] { local_ai->_start_local_ai_setup(true); });
    connect(btn_cancel_setup, &QPushButton::clicked, this,
            [this] { local_ai->_cancel_local_ai_setup(); });
    connect(btn_generate_local, &QPushButton::clicked, this, [this] { _generate_local(); });
    connect(btn_cancel_generation, &QPushButton::clicked, this, [this] { _cancel_generation(); });
    connect(btn_save_generation, &QPushButton::clicked, this, [this] { _save_generation(); });
    connect(btn_open_output_folder, &QPushButton::clicked, this, [this] { _open_output_folder(); });
    return card.frame;
}

// Refills the list so that its first entry gets the current language, then restores the choice by
// its data, which does not change with the interface language. On the first call there is no data
// to restore and the first entry stays selected.
void PromptPage::fill_output_languages() {
    const QVariant selected = cb_out_lang->currentData();
    const QSignalBlocker blocker(cb_out_lang);
    cb_out_lang->clear();
    cb_out_lang->addItem(t("same_as_source"), q(content::SAME_AS_SOURCE));
    for (const QString& language : kOutputLanguages) {
        cb_out_lang->addItem(language, language);
    }
    if (selected.isValid()) {
        select_by_data(cb_out_lang, selected);
    }
}

// Changes the texts in place, so the item data and the selected mode stay as they are. The texts
// are matched by index to the order in _build_local_ai_card, and the double bound keeps the loop
// inside the shorter of the two lists.
void PromptPage::fill_device_items() {
    const QSignalBlocker blocker(cb_local_ai_device);
    const QStringList texts{t("local_ai_auto_gpu"), t("local_ai_force_gpu"),
                            t("local_ai_force_cpu")};
    for (int index = 0; index < cb_local_ai_device->count() && index < texts.size(); ++index) {
        cb_local_ai_device->setItemText(index, texts[index]);
    }
}

// Rebuilds the entries in the current language and selects the same model id again, or the first
// entry if the id is gone.
void PromptPage::rebuild_model_items() {
    const QVariant selected = cb_local_ai_model->currentData();
    // Clearing and refilling the box moves the current index. Without the blocker that would reach
    // _on_local_ai_model_changed, which saves the settings and forgets the generation, so a mere
    // change of language would empty the cards.
    const QSignalBlocker blocker(cb_local_ai_model);
    cb_local_ai_model->clear();
    for (const generation::TextModel& model : catalogue) {
        cb_local_ai_model->addItem(
            model.model_id == "qwen3-8b" ? t("local_ai_model_8b") : t("local_ai_model_4b"),
            q(model.model_id));
    }
    const int index = cb_local_ai_model->findData(selected);
    cb_local_ai_model->setCurrentIndex(index >= 0 ? index : 0);
}

void PromptPage::set_local_ai_subtitle() {
    lbl_local_ai_sub->setText(fill_placeholders(
        t("local_ai_sub"), {{QStringLiteral("model"), q(_selected_local_model().display_name)}}));
}

void PromptPage::retranslate() {
    // The platforms are names, shown as they are, except the one that is a word.
    platform_checks.at("Other")->setText(t("platform_other"));
    lbl_content_setup->setText(t("content_setup"));
    lbl_platforms->setText(t("platforms"));
    lbl_output_type->setText(t("output_type"));
    chk_chapters->setText(t("yt_chapters"));
    chk_clips->setText(t("short_clips"));
    lbl_num_chapters->setText(t("num_chapters"));
    lbl_num_titles->setText(t("num_titles"));
    lbl_num_hashtags->setText(t("num_hashtags"));
    lbl_out_lang->setText(t("output_language"));
    lbl_style->setText(t("style_preset"));
    lbl_thumb->setText(t("thumbnail_prompt"));
    chk_thumb->setText(t("enable_thumbnail"));
    lbl_thumb_fmt->setText(t("thumb_format"));
    lbl_thumb_style->setText(t("thumb_style"));
    lbl_extra->setText(t("extra_instructions"));
    lbl_extra_hint->setText(t("extra_hint"));

    lbl_prompt_head->setText(t("prompt_heading"));
    lbl_prompt_sub->setText(t("prompt_sub"));
    chk_include->setText(t("include_transcript"));
    btn_generate->setText(t("generate_prompt"));
    btn_copy->setText(t("copy_clipboard"));
    btn_prompt_txt->setText(t("export_txt"));
    btn_prompt_md->setText(t("export_md"));

    lbl_local_ai_title->setText(t("local_ai_title") + QStringLiteral(" \u00B7 ") +
                                t("optional_experimental"));
    rebuild_model_items();
    fill_device_items();
    set_local_ai_subtitle();
    lbl_local_ai_model->setText(t("local_ai_model"));
    lbl_local_ai_device_mode->setText(t("local_ai_device_mode"));
    btn_setup_local_ai->setText(t("setup_local_ai"));
    btn_repair_local_ai->setText(t("repair_local_ai"));
    btn_cancel_setup->setText(t("stop_download"));
    btn_generate_local->setText(_generation_active ? t("generating_local") : t("generate_local"));
    btn_cancel_generation->setText(t("cancel_generation"));
    btn_save_generation->setText(t("save_generation"));
    btn_open_output_folder->setText(t("open_output_folder"));
    if (_last_generation) {
        _update_ai_provenance_banner(_last_generation);
    }
    _refresh_local_ai_status();
    for (const auto& [key, entry] : _gen_card_labels) {
        entry.first->setText(host_.translator().t(entry.second));
        set_accessible(_gen_cards[key], host_.translator().t(entry.second));
    }
    fill_output_languages();

    set_accessible(sp_chapters, t("num_chapters"));
    set_accessible(sp_titles, t("num_titles"));
    set_accessible(sp_hashtags, t("num_hashtags"));
    set_accessible(cb_out_lang, t("output_language"));
    set_accessible(cb_style, t("style_preset"));
    set_accessible(cb_thumb_fmt, t("thumb_format"));
    set_accessible(cb_thumb_style, t("thumb_style"));
    set_accessible(txt_extra, t("extra_instructions"));
    set_accessible(txt_prompt, t("prompt_heading"));
    set_accessible(cb_local_ai_model, t("local_ai_model"));
    set_accessible(cb_local_ai_device, t("local_ai_device_mode"));
}

// ---- Content settings ----------------------------------------------------------------------

content::ContentSettings PromptPage::_collect_content_settings() const {
    // Turns the widgets into the settings that both the master prompt and the generation worker
    // receive. The lists are cleared first, so that defaults of ContentSettings do not mix with
    // what is ticked.
    content::ContentSettings settings;
    settings.platforms.clear();
    for (std::string_view platform : content::PLATFORMS) {
        if (platform_checks.at(std::string(platform))->isChecked()) {
            settings.platforms.emplace_back(platform);
        }
    }
    // The platform list is not left empty: with nothing ticked, YouTube stands in for the missing
    // choice.
    if (settings.platforms.empty()) {
        settings.platforms = {"YouTube"};
    }
    settings.output_types.clear();
    const bool youtube = std::find(settings.platforms.begin(), settings.platforms.end(),
                                   "YouTube") != settings.platforms.end();
    // Chapters are asked for only together with YouTube. With just TikTok ticked and clips on, the
    // output types hold the clip candidates alone; with clips off as well, the list is empty.
    if (youtube && chk_chapters->isChecked()) {
        settings.output_types.emplace_back(content::YOUTUBE_CHAPTERS);
    }
    if (chk_clips->isChecked()) {
        settings.output_types.emplace_back(content::SHORT_CLIP_CANDIDATES);
    }
    settings.num_chapters = sp_chapters->value();
    settings.num_titles = sp_titles->value();
    settings.num_hashtag_sets = sp_hashtags->value();
    const QVariant language = cb_out_lang->currentData();
    // The data is preferred because the visible text of the first entry is translated, while the
    // data keeps the fixed value. A German interface thus still passes on SAME_AS_SOURCE and not
    // its German wording.
    settings.output_language =
        (language.isValid() ? language.toString() : cb_out_lang->currentText()).toStdString();
    settings.style = cb_style->currentText().toStdString();
    settings.thumbnail_enabled = chk_thumb->isChecked();
    settings.thumbnail_format = cb_thumb_fmt->currentText().toStdString();
    settings.thumbnail_style = cb_thumb_style->currentText().toStdString();
    // The extra instructions count only while pro_mode is on. With it off an empty text is
    // returned, but the words in the editor stay and are used again once the mode is back.
    settings.extra_instructions = json::get_bool(host_.settings_map(), "pro_mode", false)
                                      ? txt_extra->toPlainText().toStdString()
                                      : std::string();
    return settings;
}

// The reverse of _collect_content_settings, used to put stored settings back on the page. Values
// that a box does not know leave its current entry selected, and numbers are clamped to the range
// of their spin box.
void PromptPage::_apply_content_settings(const content::ContentSettings& settings) {
    const auto listed = [](const std::vector<std::string>& list, std::string_view name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    // Platforms come before the output types: a toggle that leaves YouTube off makes
    // _sync_platform_output_controls untick the chapters box, which would undo a chapters value
    // set earlier.
    for (const auto& [platform, check] : platform_checks) {
        check->setChecked(listed(settings.platforms, platform));
    }
    chk_chapters->setChecked(listed(settings.output_types, content::YOUTUBE_CHAPTERS));
    chk_clips->setChecked(listed(settings.output_types, content::SHORT_CLIP_CANDIDATES));
    sp_chapters->setValue(settings.num_chapters);
    sp_titles->setValue(settings.num_titles);
    sp_hashtags->setValue(settings.num_hashtag_sets);
    const QString language = q(settings.output_language);
    // The stored language is looked up as item data first and as visible text second, which also
    // finds a value that was saved in the wording shown in the box.
    int index = cb_out_lang->findData(language);
    if (index < 0) {
        index = cb_out_lang->findText(language);
    }
    if (index >= 0) {
        cb_out_lang->setCurrentIndex(index);
    }
    const auto select_text = [](QComboBox* box, const std::string& text) {
        const int at = box->findText(q(text));
        if (at >= 0) {
            box->setCurrentIndex(at);
        }
    };
    select_text(cb_style, settings.style);
    chk_thumb->setChecked(settings.thumbnail_enabled);
    select_text(cb_thumb_fmt, settings.thumbnail_format);
    select_text(cb_thumb_style, settings.thumbnail_style);
    txt_extra->setPlainText(q(settings.extra_instructions));
    // Needed although the toggles call it as well: a box whose tick does not change sends no
    // signal. It also unticks chapters if the stored settings list them without YouTube.
    _sync_platform_output_controls();
}

// Ties the chapter controls to the YouTube tick. Removing YouTube unticks chapters as well as
// disabling them; ticking it again only enables the box, so the user has to choose chapters anew.
void PromptPage::_sync_platform_output_controls() {
    const bool youtube = platform_checks.at("YouTube")->isChecked();
    if (!youtube) {
        chk_chapters->setChecked(false);
    }
    chk_chapters->setEnabled(youtube);
    sp_chapters->setEnabled(youtube);
    lbl_num_chapters->setEnabled(youtube);
}

// ---- Master prompt -------------------------------------------------------------------------

void PromptPage::_generate_prompt(bool show_warning) {
    // Builds the prompt from the working transcript and the current settings, replacing the
    // editor's text. The parameter tells a user's click from a silent rebuild: without it a
    // missing transcript is passed over in silence.
    const std::optional<Transcript> transcript = host_.named_working_transcript();
    if (!transcript || transcript->segments.empty()) {
        if (show_warning) {
            host_._warn(t("err_no_transcript"));
        }
        return;
    }
    // The text is remembered exactly as it was put in the editor. _refresh_built_prompt uses this
    // copy to decide whether the prompt may still be replaced.
    _built_prompt = q(content::build_master_prompt(*transcript, _collect_content_settings(),
                                                   chk_include->isChecked()));
    txt_prompt->setPlainText(*_built_prompt);
    host_._mark_dirty();
    // The silent rebuild after a transcription keeps that run's summary in the status line.
    if (show_warning) {
        host_._set_status(t("status_ready"));
    }
}

// Brings an untouched prompt up to date before it is copied or exported. If the titles were raised
// from 3 to 5 after the build, the prompt is rebuilt with 5; if the user changed a single
// character of it, the text differs from _built_prompt and is left alone.
void PromptPage::_refresh_built_prompt() {
    if (!_built_prompt || txt_prompt->toPlainText() != *_built_prompt) {
        return;
    }
    const std::optional<Transcript> transcript = host_.named_working_transcript();
    if (!transcript || transcript->segments.empty()) {
        return;
    }
    const QString fresh = q(content::build_master_prompt(*transcript, _collect_content_settings(),
                                                         chk_include->isChecked()));
    // An unchanged result is not written back, so copying a current prompt neither marks the
    // project as changed nor resets the cursor in the editor.
    if (fresh != *_built_prompt) {
        _built_prompt = fresh;
        txt_prompt->setPlainText(fresh);
        host_._mark_dirty();
    }
}

void PromptPage::_copy_prompt() {
    if (txt_prompt->toPlainText().trimmed().isEmpty()) {
        _generate_prompt(true);
    } else {
        _refresh_built_prompt();
    }
    QGuiApplication::clipboard()->setText(txt_prompt->toPlainText());
    btn_copy->setText(t("copied"));
    // The confirmation is for the copy just made: the button offers the next one a little later.
    QTimer::singleShot(kCopiedShownFor, btn_copy,
                       [this] { btn_copy->setText(t("copy_clipboard")); });
}

// Writes the prompt to a file the user picks, with the extension used for the suggested name, the
// dialog filter and the entry in the project. Both export buttons share this path.
void PromptPage::_export_prompt(const QString& extension) {
    if (txt_prompt->toPlainText().trimmed().isEmpty()) {
        _generate_prompt(true);
    } else {
        _refresh_built_prompt();
    }
    const QString text = txt_prompt->toPlainText();
    // Still empty at this point means that _generate_prompt found no transcript and has already
    // shown its warning, so the export ends without a second message.
    if (text.trimmed().isEmpty()) {
        return;
    }
    std::filesystem::path folder;
    try {
        folder = settings::export_output_dir(host_.settings_map());
    } catch (const std::exception& error) {
        // No message is defined for this; the export stops and the program goes on.
        log().warning(std::string("The export folder could not be created: ") + error.what());
        return;
    }
    const QString file_name = QStringLiteral("master_prompt.") + extension;
    const QString chosen =
        ask_save_path(t("export_now"), platform::to_qstring(folder / platform::to_path(file_name)),
                      QStringLiteral("*.") + extension);
    if (chosen.isEmpty()) {
        return;
    }
    try {
        // The export is recorded in the project only after this write has succeeded; a failure
        // shows the warning and returns before the project is touched. For the extension md the
        // recorded kind is "prompt.md".
        write_file_atomic(platform::to_path(chosen), text.toStdString());
    } catch (const std::exception& error) {
        host_._warn(fill_placeholders(t("export_failed_fmt"),
                                      {{QStringLiteral("msg"), q(std::string(error.what()))}}));
        return;
    }
    host_._current_project_or_new().record_export("prompt." + extension.toStdString(),
                                                  chosen.toStdString());
    host_._mark_dirty();
    host_._set_status(t("saved_to") + QLatin1Char(' ') + chosen);
}

// ---- Local generation ----------------------------------------------------------------------

void PromptPage::show_fallback() {
    // Used for each case in which the local components cannot do the work. It overwrites the
    // status line, so a caller with a more exact message must set it afterwards.
    lbl_generation_status->setText(t("local_ai_unavailable_fallback"));
}

void PromptPage::_generate_local() {
    if (_generation_active || host_.worker_running(WorkerSlot::Generation)) {
        // The running generation's stage stays in the status line; nothing starts twice.
        return;
    }
    if (local_ai->_local_ai_setup_active || host_.worker_running(WorkerSlot::LocalAiSetup)) {
        lbl_generation_status->setText(fill_placeholders(
            t("setup_progress_fmt"), {{QStringLiteral("stage"), QStringLiteral("\u2026")},
                                      {QStringLiteral("percent"), progress_local_ai->value()}}));
        return;
    }
    const std::optional<Transcript> transcript = host_.named_working_transcript();
    if (!transcript || transcript->segments.empty()) {
        host_._show_notice(t("local_ai_title"), t("err_no_transcript"));
        lbl_generation_status->setText(t("err_no_transcript"));
        return;
    }
    const generation::TextModel model = _selected_local_model();
    const QString mode = _local_ai_device_mode();
    const generation::LocalAiComponentReport report =
        generation::component_report(model, mode.toStdString(), local_ai->environment);
    if (report.state != generation::COMPONENT_READY) {
        _refresh_local_ai_status();
        const bool repair = report.state == generation::COMPONENT_INVALID_MODEL ||
                            report.state == generation::COMPONENT_VALIDATION_REQUIRED;
        if (_local_ai_dialog) {
            _local_ai_dialog->close();
            _local_ai_dialog->deleteLater();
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
        box->setAttribute(Qt::WA_DeleteOnClose, false);
        box->setWindowModality(Qt::WindowModal);
        const std::string model_id = model.model_id;
        connect(box, &QMessageBox::buttonClicked, this,
                [this, action, repair, model_id](QAbstractButton* clicked) {
                    if (clicked == action) {
                        host_._start_local_ai_setup(repair, model_id);
                    } else {
                        show_fallback();
                    }
                });
        _local_ai_dialog = box;
        show_fallback();
        box->open();
        return;
    }

    _generation_active = true;
    btn_generate_local->setEnabled(false);
    btn_generate_local->setText(t("generating_local"));
    btn_cancel_generation->show();
    lbl_generation_status->setText(t("gen_preparing_prompt"));

    auto owned = std::make_unique<workers::GenerationWorker>(
        workers::GenerationRequest{.transcript = *transcript,
                                   .settings = _collect_content_settings(),
                                   .model = model,
                                   .device_mode = mode,
                                   .constrain_answers = constrain_answers,
                                   .model_file = std::nullopt},
        local_ai->environment.runner);
    auto* generator = owned.get();
    connect(generator, &workers::GenerationWorker::progress, this,
            [this](const QString& stage) { _on_generation_progress(stage); });
    connect(generator, &workers::GenerationWorker::finished_ok, this,
            [this](const GeneratedOutputs& outputs) { _on_generation_done(outputs); });
    connect(generator, &workers::GenerationWorker::failed, this,
            [this](const QString& message) { _on_generation_failed(message); });
    connect(generator, &workers::GenerationWorker::stopped, this,
            [this] { _on_generation_stopped(); });
    connect(generator, &workers::GenerationWorker::live, this,
            [this](const generation::LiveProgress& update) { _on_generation_live(update); });
    connect(generator, &workers::GenerationWorker::stopped_with_partial, this,
            [this](const GeneratedOutputs& outputs) { _on_generation_partial(outputs); });
    host_.worker_slot(WorkerSlot::Generation) = std::move(owned);
    generator->start();
}

// Maps the worker's stage names to translation keys. A stage that is not in the table shows the
// general running text, so a new stage name does not leave the line blank.
void PromptPage::_on_generation_progress(const QString& stage) {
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
    lbl_generation_status->setText(t(key));
}

// Shows progress while the model works: elapsed seconds as long as it reads the prompt, then the
// token count and rate once it answers. A remaining time appears only when there is an estimate;
// the 0.0 given otherwise just fills a value the other template is not chosen for.
void PromptPage::_on_generation_live(const generation::LiveProgress& update) {
    // Cuts the fraction off and does not round: 12.9 seconds are shown as 12.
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
    lbl_generation_status->setText(status);
    // Until a field has arrived the cards are left as they are, and _preview_shown stays unset, so
    // stopping this early needs no restoring.
    if (update.fields.empty()) {
        return;
    }
    // Each card fills as soon as its field is complete; the checked result replaces them all.
    const generation::AnswerPreview preview = generation::preview_answer_fields(update.fields);
    // Notes that the cards now show unchecked text instead of the recorded generation. If the run
    // fails or is stopped, _show_cards_of_record uses this to put the recorded text back.
    _preview_shown = true;
    // Without this flag the preview would pass through _on_generation_card_edited and, with an
    // earlier generation present, be stored as the user's own edit of it.
    _loading_generation_cards = true;
    for (const std::string& key : preview.keys) {
        const auto card = _gen_cards.find(key);
        if (card != _gen_cards.end()) {
            const QString text = q(generation::card_text(preview.outputs, key));
            // Updates keep coming while later fields are written. Comparing first spares the
            // finished cards a reset of cursor and scroll position at each update.
            if (card->second->toPlainText() != text) {
                card->second->setPlainText(text);
            }
        }
    }
    _loading_generation_cards = false;
}

// A partial result is kept like a complete one: it becomes the last generation and is added to the
// project. Only the status differs, so it is written after _on_generation_done has set its own.
void PromptPage::_on_generation_partial(const GeneratedOutputs& outputs) {
    _on_generation_done(outputs);
    QString status = t("gen_stopped_partial");
    if (outputs.warnings.size() > 1) {
        QStringList next;
        // Starts at the second warning and shows two at most: with four warnings, those at index 1
        // and 2 appear. With a single warning the stopped text stands alone.
        for (std::size_t index = 1; index < outputs.warnings.size() && index < 3; ++index) {
            next << q(outputs.warnings[index]);
        }
        status += QStringLiteral("  \u00B7  ") + next.join(QStringLiteral(" / "));
    }
    lbl_generation_status->setText(status);
}

// Asks the worker to stop and returns at once. The buttons and the flag stay as they are until one
// of the worker's closing signals reaches _end_generation_ui.
void PromptPage::_cancel_generation() {
    if (host_.worker_running(WorkerSlot::Generation)) {
        host_.worker_slot(WorkerSlot::Generation)->cancel();
        lbl_generation_status->setText(t("status_stopping"));
    }
}

// Shared by the handlers for success, failure and stopping. The flag has to be cleared before the
// status refresh, which enables the generate button according to it. The refresh can write the
// fallback text, so the handlers set their own status after this call.
void PromptPage::_end_generation_ui() {
    _generation_active = false;
    btn_generate_local->setText(t("generate_local"));
    btn_cancel_generation->hide();
    _refresh_local_ai_status();
}

// Makes the result the generation of record. Edits of the previous one that were not saved are
// dropped with _working_generation, and the result is added to the project at once, without
// waiting for the save button.
void PromptPage::_on_generation_done(const GeneratedOutputs& outputs) {
    _end_generation_ui();
    _preview_shown = false;
    _last_generation = outputs;
    _working_generation.reset();
    _populate_generation_cards(outputs);
    host_._current_project_or_new().add_generation(outputs.to_dict());
    host_._mark_dirty();
    QString status = t("gen_done");
    if (!outputs.warnings.empty()) {
        QStringList first;
        // At most three warnings are joined to the status: of five, the first three are shown.
        for (std::size_t index = 0; index < outputs.warnings.size() && index < 3; ++index) {
            first << q(outputs.warnings[index]);
        }
        status += QStringLiteral("  \u00B7  ") + first.join(QStringLiteral(" / "));
    }
    lbl_generation_status->setText(status);
}

// Puts the recorded cards back, logs the message and then checks the components again. If they are
// no longer ready, the fallback text is more useful than the raw error; otherwise the message is
// shown, freed of colour codes.
void PromptPage::_on_generation_failed(const QString& message) {
    _end_generation_ui();
    _show_cards_of_record();
    const QString cleaned = without_colour_codes(message);
    log().error("Local generation failed: " + cleaned.toStdString());
    const generation::LocalAiComponentReport report = generation::component_report(
        _selected_local_model(), _local_ai_device_mode().toStdString(), local_ai->environment);
    if (report.state != generation::COMPONENT_READY) {
        show_fallback();
    } else {
        lbl_generation_status->setText(
            fill_placeholders(t("gen_failed_fmt"), {{QStringLiteral("msg"), cleaned}}));
    }
}

// Undoes a preview after a run without a usable result. Unsaved edits come first, then the last
// generation, and with neither the cards are emptied, as they belonged to the run that ended.
// Without a preview the cards were not touched and stay as they are.
void PromptPage::_show_cards_of_record() {
    if (!_preview_shown) {
        return;
    }
    _preview_shown = false;
    if (_working_generation) {
        _populate_generation_cards(*_working_generation);
    } else if (_last_generation) {
        _populate_generation_cards(*_last_generation);
    } else {
        _clear_generation_cards();
    }
}

// The cancelled text comes last because _end_generation_ui may have written the fallback text to
// the same label.
void PromptPage::_on_generation_stopped() {
    _end_generation_ui();
    _show_cards_of_record();
    lbl_generation_status->setText(t("gen_cancelled"));
}

// ---- The ten cards -------------------------------------------------------------------------

void PromptPage::_populate_generation_cards(const GeneratedOutputs& outputs) {
    // Writes a generation into the cards and renews the banner. The flag marks the changes as the
    // program's own, so that they do not turn into a working revision.
    _loading_generation_cards = true;
    try {
        for (const GenerationCard& card : GENERATION_CARDS) {
            _gen_cards[card.key]->setPlainText(q(generation::card_text(outputs, card.key)));
        }
    } catch (...) {
        // The flag must be cleared on this way out too. If it stayed set,
        // _on_generation_card_edited would ignore what the user types from then on.
        _loading_generation_cards = false;
        throw;
    }
    _loading_generation_cards = false;
    _update_ai_provenance_banner(outputs);
}

// Empties the editors and hides the banner but leaves the stored generations alone;
// forget_generations resets those as well.
void PromptPage::_clear_generation_cards() {
    _loading_generation_cards = true;
    for (auto& [key, editor] : _gen_cards) {
        editor->clear();
    }
    _loading_generation_cards = false;
    _update_ai_provenance_banner(std::nullopt);
}

// Drops the shown generation together with its unsaved edits. Generations already stored in the
// project are not touched here.
void PromptPage::forget_generations() {
    _clear_generation_cards();
    _last_generation.reset();
    _working_generation.reset();
}

// Runs at each change of a card's text and folds all cards into _working_generation. The last
// generation stays unchanged until the edits are saved. Typing into the cards without a generation
// is not recorded, because there is nothing for it to be a revision of.
void PromptPage::_on_generation_card_edited() {
    if (_loading_generation_cards || !_last_generation) {
        return;
    }
    _working_generation = _collect_generation_outputs(
        _working_generation ? _working_generation : _last_generation, /*edited=*/true);
    host_._mark_dirty();
}

GeneratedOutputs PromptPage::_collect_generation_outputs(
    const std::optional<GeneratedOutputs>& given_base, bool edited) const {
    // The base supplies the provenance, not the texts: those come from the editors. Without a
    // given base the last generation serves, and failing that an empty one.
    const GeneratedOutputs base =
        given_base ? *given_base : (_last_generation ? *_last_generation : GeneratedOutputs{});
    std::map<std::string, std::string> texts;
    for (const GenerationCard& card : GENERATION_CARDS) {
        texts[card.key] = _gen_cards.at(card.key)->toPlainText().toStdString();
    }
    GeneratedOutputs outputs = generation::read_cards(texts);
    generation::carry_provenance(outputs, base);

    // Example: the model produced G1. The first edit makes a revision whose source is G1, and
    // further edits keep that revision's id. Once saved it becomes the base, and the next edit
    // starts a new revision that copies the source G1 instead of naming the saved one.
    if (edited) {
        if (_working_generation) {
            // All edits of one derived revision keep one identity.
            outputs.generation_id = _working_generation->generation_id;
            outputs.source_generation_id = _working_generation->source_generation_id;
            outputs.created = _working_generation->created;
        } else {
            // The source always points at the generation the model produced.
            outputs.source_generation_id =
                base.source_generation_id.empty() ? base.generation_id : base.source_generation_id;
        }
        outputs.edited_at = clock::utc_timestamp();
    }
    return outputs;
}

// Makes the edited revision the generation of record and stores it in the project. Cards without
// pending edits are collected as an edited revision too, so saving them also sets the source id
// and the time of editing.
void PromptPage::_save_generation() {
    if (!_last_generation) {
        return;
    }
    const GeneratedOutputs outputs = _working_generation
                                         ? *_working_generation
                                         : _collect_generation_outputs(_last_generation, true);
    _last_generation = outputs;
    _working_generation.reset();
    host_._current_project_or_new().upsert_generation(outputs.to_dict());
    host_._mark_dirty();
    lbl_generation_status->setText(t("gen_saved"));
}

// Shows where the text in the cards came from. No generation means no banner: it is cleared and
// hidden, so that old details do not stay beside empty cards.
void PromptPage::_update_ai_provenance_banner(const std::optional<GeneratedOutputs>& outputs) {
    if (!outputs) {
        lbl_ai_provenance->clear();
        lbl_ai_provenance->hide();
        return;
    }
    const json::Json provenance = outputs->provenance_dict();
    // An empty value becomes a dash, so the sentence has no gaps. The limit of -1 means uncut; the
    // version is cut to its first 20 characters to keep the line short.
    const auto value = [&](const char* key, int limit = -1) {
        QString text = q(json::get_string(provenance, key));
        if (limit >= 0) {
            text = text.left(limit);
        }
        return text.isEmpty() ? QStringLiteral("\u2014") : text;
    };
    lbl_ai_provenance->setText(
        fill_placeholders(t("ai_draft_banner_fmt"),
                          {{QStringLiteral("model"), value("ai_model")},
                           {QStringLiteral("version"), value("ai_model_version", 20)},
                           {QStringLiteral("generated"), value("generated_at")},
                           {QStringLiteral("device"), value("device_mode")},
                           {QStringLiteral("revision"), value("source_transcript_revision")}}));
    lbl_ai_provenance->show();
}

// Determining the folder can throw and opening it can fail. The two cases get different notices,
// the second with the path, so the user can still find the folder by hand.
void PromptPage::_open_output_folder() {
    std::filesystem::path folder;
    try {
        folder = settings::export_output_dir(host_.settings_map());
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

QString PromptPage::_local_ai_device_mode() const {
    // The mode comes from the item data, as the visible text is translated. An empty box counts as
    // "auto".
    const QString mode = cb_local_ai_device->currentData().toString();
    return mode.isEmpty() ? QStringLiteral("auto") : mode;
}

// Returns a model in every case: the selected one, else the first of the catalogue, and for an
// empty catalogue the one get_model supplies. Callers need no check of their own.
generation::TextModel PromptPage::_selected_local_model() const {
    QString id = cb_local_ai_model->currentData().toString();
    if (id.isEmpty()) {
        id = q(generation::DEFAULT_MODEL_ID);
    }
    for (const generation::TextModel& model : catalogue) {
        if (q(model.model_id) == id) {
            return model;
        }
    }
    return catalogue.empty() ? generation::get_model() : catalogue.front();
}

// Saves the choice and drops the shown generation, including unsaved edits, since it belongs to
// the model chosen before. The subtitle and the host's rows name or describe the model and are
// renewed as well.
void PromptPage::_on_local_ai_model_changed() {
    host_.settings_map()["local_ai_model_id"] = _selected_local_model().model_id;
    host_.save_settings_map();
    set_local_ai_subtitle();
    forget_generations();
    _refresh_local_ai_status();
    host_._refresh_local_ai_rows();
}

// Unlike a change of model, a change of device keeps the generation and its edits; just the
// setting and the component status are renewed.
void PromptPage::_on_local_ai_device_changed() {
    host_.settings_map()["local_ai_device_mode"] = _local_ai_device_mode().toStdString();
    host_.save_settings_map();
    _refresh_local_ai_status();
}

// Checks the components for the current model and mode, describes them in the card and sets the
// generate button. It can overwrite the status line with the fallback text, so code that has its
// own message must call this first.
void PromptPage::_refresh_local_ai_status() {
    const QString mode = _local_ai_device_mode();
    const generation::LocalAiComponentReport report = generation::component_report(
        _selected_local_model(), mode.toStdString(), local_ai->environment);
    static const std::pair<std::string_view, const char*> kStates[] = {
        {generation::COMPONENT_READY, "local_ai_state_ready"},
        {generation::COMPONENT_NOT_INSTALLED, "local_ai_state_not_installed"},
        {generation::COMPONENT_MISSING_RUNNER, "local_ai_state_missing_runner"},
        {generation::COMPONENT_MISSING_MODEL, "local_ai_state_missing_model"},
        {generation::COMPONENT_INVALID_MODEL, "local_ai_state_invalid_model"},
        {generation::COMPONENT_VALIDATION_REQUIRED, "local_ai_state_validation"}};
    // Begins with the raw state name, so a state without a row in the table is still shown,
    // untranslated.
    QString status = q(report.state);
    for (const auto& [state, key] : kStates) {
        if (report.state == state) {
            status = t(key);
        }
    }
    QString runner = q(report.runner_path);
    // Without a runner the line names the place where one is expected: the runtime folder with
    // "llama-cli" and the first executable suffix. A first suffix of ".exe" gives llama-cli.exe;
    // with no suffixes the bare name is used.
    if (runner.isEmpty()) {
        const generation::RunnerPins& pins = *local_ai->environment.runner.pins;
        const std::string suffix =
            pins.executable_suffixes.empty() ? std::string() : pins.executable_suffixes.front();
        runner = platform::to_qstring(std::filesystem::absolute(
            generation::llama_runtime_dir(local_ai->environment.runner) / ("llama-cli" + suffix)));
    }
    const Translator& tr = host_.translator();
    // Builds the translation key from a prefix and the reported value. An empty GPU status takes
    // the fallback and gives the key "local_ai_gpu_not_available".
    const auto translated = [&](const QString& prefix, const std::string& value,
                                const char* fallback) {
        return tr.t(prefix + q(value.empty() ? std::string(fallback) : value));
    };
    // The models folder is asked for without creating it: showing a status must not leave folders
    // on the disk.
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
    // The note is added only if the runner is absent and cannot be obtained for this mode; a
    // runner that setup can fetch needs no explanation.
    if (!report.runner_present && !local_ai->runner_obtainable(mode)) {
        text += QStringLiteral("\n") + local_ai->runner_unavailable_note();
    }
    lbl_local_ai_components->setText(text);

    const bool setup_running = local_ai->_local_ai_setup_active;
    // The button stays enabled when components are missing, because pressing it then opens the
    // dialog that offers to install or repair them.
    btn_generate_local->setEnabled(!setup_running && !_generation_active);
    // During a setup the label belongs to the installer's progress, so the fallback text must not
    // replace it.
    if (report.state != generation::COMPONENT_READY && !setup_running) {
        show_fallback();
    }
}

}  // namespace clipwise::ui
