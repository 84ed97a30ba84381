#include "ui/panels/content_settings_panel.h"

#include <algorithm>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/page_widgets.h"
#include "ui/qt_text.h"
#include "ui/style.h"
#include "ui/translations.h"
#include "ui/work_session.h"

namespace clipwise::ui {

namespace {

namespace names = style::object_name;

// The output languages after "Same as source"; stored and sent in English.
const QStringList kOutputLanguages{QStringLiteral("English"), QStringLiteral("German"),
                                   QStringLiteral("Chinese"), QStringLiteral("Russian"),
                                   QStringLiteral("Spanish"), QStringLiteral("French"),
                                   QStringLiteral("Italian"), QStringLiteral("Portuguese")};

// The items hold the values as the settings and the master prompt store them (English); the
// retranslation shows them in the window's language.
template <std::size_t N>
void add_items(QComboBox* box, const std::array<std::string_view, N>& values) {
    for (std::string_view value : values) {
        box->addItem(q(value), q(value));
    }
}

}  // namespace

ContentSettingsPanel::ContentSettingsPanel(WorkSession& session, QWidget* parent)
    : QWidget(parent), session_(session) {
    setObjectName(QStringLiteral("content_settings_panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(build_card());

    // The controls show the session's content settings, and every change the user makes goes
    // to the session at once.
    connect(&session_, &WorkSession::contentSettingsChanged, this,
            [this] { show_content_settings(); });
    for (const auto& [platform, check] : platform_checks_) {
        connect(check, &QCheckBox::toggled, this, [this] { push_content_settings(); });
    }
    for (QCheckBox* check : {chk_chapters_, chk_clips_, chk_thumb_}) {
        connect(check, &QCheckBox::toggled, this, [this] { push_content_settings(); });
    }
    for (QSpinBox* box : {sp_chapters_, sp_titles_, sp_hashtags_}) {
        connect(box, &QSpinBox::valueChanged, this, [this] { push_content_settings(); });
    }
    for (QComboBox* box : {cb_out_lang_, cb_style_, cb_thumb_fmt_, cb_thumb_style_}) {
        connect(box, &QComboBox::currentIndexChanged, this, [this] { push_content_settings(); });
    }
    connect(txt_extra_, &QPlainTextEdit::textChanged, this, [this] { push_content_settings(); });
    push_content_settings();
}

QString ContentSettingsPanel::t(const char* key) const {
    return session_.translator().t(QLatin1String(key));
}

QWidget* ContentSettingsPanel::build_card() {
    Card card = _card();
    lbl_content_setup_ = named_label(names::sectionTitle);
    card.layout->addWidget(lbl_content_setup_);

    lbl_platforms_ = named_label(names::groupLabel);
    card.layout->addWidget(lbl_platforms_);
    auto* platforms = new QGridLayout;
    int position = 0;
    for (std::string_view platform : content::PLATFORMS) {
        auto* check = new QCheckBox(q(platform));
        check->setObjectName(QStringLiteral("chk_platform_") + q(platform));
        check->setChecked(platform == "YouTube");
        platform_checks_[std::string(platform)] = check;
        platforms->addWidget(check, position / 3, position % 3);
        ++position;
        connect(check, &QCheckBox::toggled, this, [this] { _sync_platform_output_controls(); });
    }
    card.layout->addLayout(platforms);

    lbl_output_type_ = named_label(names::groupLabel);
    card.layout->addWidget(lbl_output_type_);
    chk_chapters_ = new QCheckBox;
    chk_chapters_->setObjectName(QStringLiteral("chk_chapters"));
    chk_chapters_->setChecked(true);
    chk_clips_ = new QCheckBox;
    chk_clips_->setObjectName(QStringLiteral("chk_clips"));
    chk_clips_->setChecked(true);
    card.layout->addWidget(chk_chapters_);
    card.layout->addWidget(chk_clips_);

    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    const auto spin = [](int low, int high, int value) {
        auto* box = new QSpinBox;
        box->setRange(low, high);
        box->setValue(value);
        return box;
    };
    lbl_num_chapters_ = new QLabel;
    sp_chapters_ = spin(10, 60, 10);
    sp_chapters_->setObjectName(QStringLiteral("sp_chapters"));
    lbl_num_titles_ = new QLabel;
    sp_titles_ = spin(1, 20, 3);
    sp_titles_->setObjectName(QStringLiteral("sp_titles"));
    lbl_num_hashtags_ = new QLabel;
    sp_hashtags_ = spin(10, 30, 10);
    sp_hashtags_->setObjectName(QStringLiteral("sp_hashtags"));
    lbl_out_lang_ = new QLabel;
    cb_out_lang_ = new QComboBox;
    cb_out_lang_->setObjectName(QStringLiteral("cb_out_lang"));
    lbl_style_ = new QLabel;
    cb_style_ = new QComboBox;
    cb_style_->setObjectName(QStringLiteral("cb_style"));
    add_items(cb_style_, content::STYLE_PRESETS);
    const std::pair<QLabel*, QWidget*> rows[] = {{lbl_num_chapters_, sp_chapters_},
                                                 {lbl_num_titles_, sp_titles_},
                                                 {lbl_num_hashtags_, sp_hashtags_},
                                                 {lbl_out_lang_, cb_out_lang_},
                                                 {lbl_style_, cb_style_}};
    int row = 0;
    for (const auto& [label, field] : rows) {
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    card.layout->addLayout(grid);

    lbl_thumb_ = named_label(names::groupLabel);
    card.layout->addWidget(lbl_thumb_);
    chk_thumb_ = new QCheckBox;
    chk_thumb_->setObjectName(QStringLiteral("chk_thumb"));
    card.layout->addWidget(chk_thumb_);
    auto* thumb_grid = new QGridLayout;
    thumb_grid->setSpacing(10);
    lbl_thumb_fmt_ = new QLabel;
    cb_thumb_fmt_ = new QComboBox;
    cb_thumb_fmt_->setObjectName(QStringLiteral("cb_thumb_fmt"));
    add_items(cb_thumb_fmt_, content::THUMB_FORMATS);
    lbl_thumb_style_ = new QLabel;
    cb_thumb_style_ = new QComboBox;
    cb_thumb_style_->setObjectName(QStringLiteral("cb_thumb_style"));
    add_items(cb_thumb_style_, content::THUMB_STYLES);
    thumb_grid->addWidget(lbl_thumb_fmt_, 0, 0);
    thumb_grid->addWidget(cb_thumb_fmt_, 0, 1);
    thumb_grid->addWidget(lbl_thumb_style_, 1, 0);
    thumb_grid->addWidget(cb_thumb_style_, 1, 1);
    thumb_grid->setColumnStretch(1, 1);
    card.layout->addLayout(thumb_grid);

    Card extra = _card({}, /*inner=*/true);
    extra_card_ = extra.frame;
    lbl_extra_ = named_label(names::proBadge);
    lbl_extra_hint_ = named_label(names::legal);
    lbl_extra_hint_->setWordWrap(true);
    txt_extra_ = new QPlainTextEdit;
    txt_extra_->setObjectName(QStringLiteral("txt_extra"));
    txt_extra_->setFixedHeight(80);
    extra.layout->addWidget(lbl_extra_);
    extra.layout->addWidget(lbl_extra_hint_);
    extra.layout->addWidget(txt_extra_);
    card.layout->addWidget(extra.frame);
    fill_output_languages();
    return card.frame;
}
void ContentSettingsPanel::fill_output_languages() {
    const QVariant selected = cb_out_lang_->currentData();
    const QSignalBlocker blocker(cb_out_lang_);
    cb_out_lang_->clear();
    cb_out_lang_->addItem(t("same_as_source"), q(content::SAME_AS_SOURCE));
    for (const QString& language : kOutputLanguages) {
        cb_out_lang_->addItem(shown_value(session_.translator(), kLanguageNamePrefix, language),
                              language);
    }
    if (selected.isValid()) {
        select_by_data(cb_out_lang_, selected);
    }
}
void ContentSettingsPanel::retranslate() {
    // The platforms are names, shown as they are, except the one that is a word.
    platform_checks_.at("Other")->setText(t("platform_other"));
    lbl_content_setup_->setText(t("content_setup"));
    lbl_platforms_->setText(t("platforms"));
    lbl_output_type_->setText(t("output_type"));
    chk_chapters_->setText(t("yt_chapters"));
    chk_clips_->setText(t("short_clips"));
    lbl_num_chapters_->setText(t("num_chapters"));
    lbl_num_titles_->setText(t("num_titles"));
    lbl_num_hashtags_->setText(t("num_hashtags"));
    lbl_out_lang_->setText(t("output_language"));
    lbl_style_->setText(t("style_preset"));
    lbl_thumb_->setText(t("thumbnail_prompt"));
    chk_thumb_->setText(t("enable_thumbnail"));
    lbl_thumb_fmt_->setText(t("thumb_format"));
    lbl_thumb_style_->setText(t("thumb_style"));
    lbl_extra_->setText(t("extra_instructions"));
    lbl_extra_hint_->setText(t("extra_hint"));
    fill_output_languages();
    show_items_translated(cb_style_, "style_", session_.translator());
    show_items_translated(cb_thumb_fmt_, "thumb_format_", session_.translator());
    show_items_translated(cb_thumb_style_, "thumb_style_", session_.translator());

    set_accessible(sp_chapters_, t("num_chapters"));
    set_accessible(sp_titles_, t("num_titles"));
    set_accessible(sp_hashtags_, t("num_hashtags"));
    set_accessible(cb_out_lang_, t("output_language"));
    set_accessible(cb_style_, t("style_preset"));
    set_accessible(cb_thumb_fmt_, t("thumb_format"));
    set_accessible(cb_thumb_style_, t("thumb_style"));
    set_accessible(txt_extra_, t("extra_instructions"));
}

void ContentSettingsPanel::push_content_settings() {
    if (!showing_content_settings_) {
        // What the widgets show needs no showing again.
        const bool was_showing = std::exchange(showing_content_settings_, true);
        session_.set_content_settings(read_content_widgets());
        showing_content_settings_ = was_showing;
    }
}

content::ContentSettings ContentSettingsPanel::read_content_widgets() const {
    content::ContentSettings settings;
    settings.platforms.clear();
    for (std::string_view platform : content::PLATFORMS) {
        if (platform_checks_.at(std::string(platform))->isChecked()) {
            settings.platforms.emplace_back(platform);
        }
    }
    if (settings.platforms.empty()) {
        settings.platforms = {"YouTube"};
    }
    settings.output_types.clear();
    const bool youtube = std::find(settings.platforms.begin(), settings.platforms.end(),
                                   "YouTube") != settings.platforms.end();
    if (youtube && chk_chapters_->isChecked()) {
        settings.output_types.emplace_back(content::YOUTUBE_CHAPTERS);
    }
    if (chk_clips_->isChecked()) {
        settings.output_types.emplace_back(content::SHORT_CLIP_CANDIDATES);
    }
    settings.num_chapters = sp_chapters_->value();
    settings.num_titles = sp_titles_->value();
    settings.num_hashtag_sets = sp_hashtags_->value();
    settings.output_language = cb_out_lang_->currentData().toString().toStdString();
    settings.style = cb_style_->currentData().toString().toStdString();
    settings.thumbnail_enabled = chk_thumb_->isChecked();
    settings.thumbnail_format = cb_thumb_fmt_->currentData().toString().toStdString();
    settings.thumbnail_style = cb_thumb_style_->currentData().toString().toStdString();
    settings.extra_instructions = txt_extra_->toPlainText().toStdString();
    return settings;
}

void ContentSettingsPanel::show_content_settings() {
    if (showing_content_settings_) {
        return;
    }
    {
        const bool was_showing = std::exchange(showing_content_settings_, true);
        fill_content_widgets(session_.stored_content_settings());
        showing_content_settings_ = was_showing;
    }
    // The widgets may have settled what they were given (chapters without YouTube, no
    // platform at all); the session keeps what they show.
    push_content_settings();
}

void ContentSettingsPanel::fill_content_widgets(const content::ContentSettings& settings) {
    const auto listed = [](const std::vector<std::string>& list, std::string_view name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    for (const auto& [platform, check] : platform_checks_) {
        check->setChecked(listed(settings.platforms, platform));
    }
    chk_chapters_->setChecked(listed(settings.output_types, content::YOUTUBE_CHAPTERS));
    chk_clips_->setChecked(listed(settings.output_types, content::SHORT_CLIP_CANDIDATES));
    sp_chapters_->setValue(settings.num_chapters);
    sp_titles_->setValue(settings.num_titles);
    sp_hashtags_->setValue(settings.num_hashtag_sets);
    // The stored values are the items' data; the shown texts are translations.
    select_by_data(cb_out_lang_, q(settings.output_language));
    select_by_data(cb_style_, q(settings.style));
    chk_thumb_->setChecked(settings.thumbnail_enabled);
    select_by_data(cb_thumb_fmt_, q(settings.thumbnail_format));
    select_by_data(cb_thumb_style_, q(settings.thumbnail_style));
    if (txt_extra_->toPlainText() != q(settings.extra_instructions)) {
        txt_extra_->setPlainText(q(settings.extra_instructions));
    }
    _sync_platform_output_controls();
}

void ContentSettingsPanel::_sync_platform_output_controls() {
    const bool youtube = platform_checks_.at("YouTube")->isChecked();
    if (!youtube) {
        chk_chapters_->setChecked(false);
    }
    chk_chapters_->setEnabled(youtube);
    sp_chapters_->setEnabled(youtube);
    lbl_num_chapters_->setEnabled(youtube);
}
}  // namespace clipwise::ui
