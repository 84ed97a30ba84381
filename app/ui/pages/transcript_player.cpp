/*
 * Wraps a media player in a button, slider and time label, building the media objects only when
 * playback is first asked for. play_from() and toggle() both go through ensure_player(), which
 * checks the file, creates the player once and loads the source once per change. From then on the
 * player's signals drive the widgets, and position_changed passes the position on in seconds.
 * Times are milliseconds inside the player and slider, seconds at the public interface. media_
 * stays null until that first use, so code touching it must allow for null.
 */
#include "ui/pages/transcript_player.h"

#include <algorithm>
#include <cmath>

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>

#include "core/base/platform.h"
#include "core/base/timecode.h"
#include "ui/page_widgets.h"
#include "ui/style.h"
#include "ui/translations.h"

namespace clipwise::ui {

namespace {

// Takes the player's milliseconds and hands the formatter fractional seconds: 90500 becomes 90.5.
QString clock_text(qint64 milliseconds) {
    return QString::fromStdString(
        timecode::format_timestamp(static_cast<double>(milliseconds) / 1000.0));
}

}  // namespace

TranscriptPlayer::TranscriptPlayer(const Translator& translator, QWidget* parent)
    : QWidget(parent), tr_(translator) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    btn_play = new QPushButton;
    btn_play->setObjectName(QLatin1String(style::object_name::secondary));
    sl_position = new QSlider(Qt::Horizontal);
    sl_position->setRange(0, 0);
    lbl_position = new QLabel(QStringLiteral("00:00:00 / 00:00:00"));
    lbl_position->setStyleSheet(style::dim_small_label_style());
    row->addWidget(btn_play);
    row->addWidget(sl_position, 1);
    row->addWidget(lbl_position);
    column->addLayout(row);
    lbl_playback = named_label(style::object_name::legal);
    lbl_playback->setWordWrap(true);
    lbl_playback->hide();
    column->addWidget(lbl_playback);

    connect(btn_play, &QPushButton::clicked, this, [this] { toggle(); });
    // While the user drags, position updates must not pull the handle back. The seek happens once,
    // on release, and is skipped if no player exists yet.
    connect(sl_position, &QSlider::sliderPressed, this, [this] { slider_held_ = true; });
    connect(sl_position, &QSlider::sliderReleased, this, [this] {
        slider_held_ = false;
        if (media_ != nullptr) {
            media_->setPosition(sl_position->value());
        }
    });
    retranslate();
}

TranscriptPlayer::~TranscriptPlayer() = default;

void TranscriptPlayer::retranslate() {
    btn_play->setText(playing() ? tr_.t(QStringLiteral("pause")) : tr_.t(QStringLiteral("play")));
    btn_play->setToolTip(tr_.t(QStringLiteral("playback_hint")));
    set_accessible(sl_position, tr_.t(QStringLiteral("playback_position")));
    if (lbl_playback->isVisible()) {
        show_missing();
    }
}

// Setting the same path again changes nothing, so playback goes on undisturbed. A new one only
// marks the source as unloaded; the file is not touched until the next play.
void TranscriptPlayer::set_source(const std::optional<std::filesystem::path>& media) {
    if (media == source_) {
        return;
    }
    // Stopping comes before the resets below, because the player can still report a position while
    // it stops and would overwrite the cleared label.
    stop();
    source_ = media;
    loaded_ = false;
    lbl_playback->hide();
    sl_position->setRange(0, 0);
    lbl_position->setText(QStringLiteral("00:00:00 / 00:00:00"));
}

// Must succeed before media_ is used to start playback. The file is checked on every call, so one
// that vanished after loading is reported instead of played.
bool TranscriptPlayer::ensure_player() {
    std::error_code error;
    if (!source_ || !std::filesystem::is_regular_file(*source_, error)) {
        show_missing();
        return false;
    }
    // The player and its audio output are made once and reused for later sources. Both are
    // children of this widget, which deletes them.
    if (media_ == nullptr) {
        media_ = new QMediaPlayer(this);
        audio_ = new QAudioOutput(this);
        media_->setAudioOutput(audio_);
        connect(media_, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
            // Only the handle is held still during a drag; the time label and the outgoing signal
            // keep following the real position.
            if (!slider_held_) {
                sl_position->setValue(static_cast<int>(position));
            }
            lbl_position->setText(clock_text(position) + QStringLiteral(" / ") +
                                  clock_text(media_->duration()));
            emit position_changed(static_cast<double>(position) / 1000.0);
        });
        connect(media_, &QMediaPlayer::durationChanged, this,
                [this](qint64 duration) { sl_position->setRange(0, static_cast<int>(duration)); });
        connect(media_, &QMediaPlayer::playbackStateChanged, this, [this] { show_state(); });
        connect(media_, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString& message) {
                    lbl_playback->setText(message);
                    lbl_playback->show();
                });
    }
    // loaded_ keeps a resume after pause from setting the source again, which would lose the
    // position.
    if (!loaded_) {
        media_->setSource(QUrl::fromLocalFile(platform::to_qstring(*source_)));
        loaded_ = true;
    }
    lbl_playback->hide();
    return true;
}

void TranscriptPlayer::show_missing() {
    lbl_playback->setText(
        source_ ? fill_placeholders(tr_.t(QStringLiteral("playback_missing_fmt")),
                                    {{QStringLiteral("file"), platform::to_qstring(*source_)}})
                : tr_.t(QStringLiteral("playback_none")));
    lbl_playback->show();
}

void TranscriptPlayer::show_state() {
    btn_play->setText(playing() ? tr_.t(QStringLiteral("pause")) : tr_.t(QStringLiteral("play")));
}

bool TranscriptPlayer::play_from(double seconds) {
    if (!ensure_player()) {
        return false;
    }
    // Negative times are clamped to the start, and the rest is rounded to whole milliseconds:
    // 12.3456 seconds becomes 12346.
    media_->setPosition(static_cast<qint64>(std::llround(std::max(0.0, seconds) * 1000.0)));
    media_->play();
    return true;
}

void TranscriptPlayer::toggle() {
    // playing() is true only when media_ exists, so pausing needs no null check of its own.
    if (playing()) {
        media_->pause();
        return;
    }
    if (ensure_player()) {
        media_->play();
    }
}

void TranscriptPlayer::stop() {
    if (media_ != nullptr) {
        media_->stop();
    }
}

bool TranscriptPlayer::playing() const {
    return media_ != nullptr && media_->playbackState() == QMediaPlayer::PlayingState;
}

double TranscriptPlayer::position() const {
    return media_ == nullptr ? 0.0 : static_cast<double>(media_->position()) / 1000.0;
}

}  // namespace clipwise::ui
