#include "ui/pages/transcript_player.h"

#include <algorithm>
#include <cmath>

#include <QAudioOutput>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMediaPlayer>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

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
    btn_skip_back = new QPushButton;
    btn_skip_back->setObjectName(QStringLiteral("btn_skip_back"));
    btn_skip_forward = new QPushButton;
    btn_skip_forward->setObjectName(QStringLiteral("btn_skip_forward"));
    for (QPushButton* button : {btn_skip_back, btn_skip_forward}) {
        button->setStyleSheet(style::secondary_button_style());
    }
    cb_speed = new QComboBox;
    cb_speed->setObjectName(QStringLiteral("cb_playback_speed"));
    for (const double rate : {0.5, 0.75, 1.0, 1.25, 1.5, 2.0}) {
        cb_speed->addItem(QString::number(rate) + QStringLiteral("\u00d7"), rate);
    }
    cb_speed->setCurrentIndex(2);
    sl_position = new QSlider(Qt::Horizontal);
    sl_position->setRange(0, 0);
    lbl_position = new QLabel(QStringLiteral("00:00:00 / 00:00:00"));
    lbl_position->setStyleSheet(style::dim_small_label_style());
    row->addWidget(btn_skip_back);
    row->addWidget(btn_play);
    row->addWidget(btn_skip_forward);
    row->addWidget(sl_position, 1);
    row->addWidget(lbl_position);
    row->addWidget(cb_speed);
    column->addLayout(row);
    lbl_video = new QLabel;
    lbl_video->setObjectName(QStringLiteral("lbl_video"));
    lbl_video->setFixedSize(160, 90);
    lbl_video->setAlignment(Qt::AlignCenter);
    lbl_video->setStyleSheet(QStringLiteral("background: #000000; border-radius: 6px;"));
    lbl_video->hide();
    lbl_playback = named_label(style::object_name::legal);
    lbl_playback->setWordWrap(true);
    lbl_playback->hide();
    column->addWidget(lbl_playback);

    connect(btn_play, &QPushButton::clicked, this, [this] { toggle(); });
    connect(btn_skip_back, &QPushButton::clicked, this, [this] { skip(-5.0); });
    connect(btn_skip_forward, &QPushButton::clicked, this, [this] { skip(5.0); });
    connect(cb_speed, &QComboBox::currentIndexChanged, this, [this] {
        if (media_ != nullptr) {
            media_->setPlaybackRate(speed());
        }
    });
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
    btn_skip_back->setText(tr_.t(QStringLiteral("skip_back")));
    btn_skip_forward->setText(tr_.t(QStringLiteral("skip_forward")));
    set_accessible(btn_skip_back, tr_.t(QStringLiteral("skip_back_name")));
    set_accessible(btn_skip_forward, tr_.t(QStringLiteral("skip_forward_name")));
    btn_skip_back->setToolTip(tr_.t(QStringLiteral("skip_back_name")) + QStringLiteral(" (") +
                              shortcut_text(QKeySequence(Qt::ALT | Qt::Key_Left)) +
                              QLatin1Char(')'));
    btn_skip_forward->setToolTip(tr_.t(QStringLiteral("skip_forward_name")) + QStringLiteral(" (") +
                                 shortcut_text(QKeySequence(Qt::ALT | Qt::Key_Right)) +
                                 QLatin1Char(')'));
    set_accessible(cb_speed, tr_.t(QStringLiteral("playback_speed")));
    cb_speed->setToolTip(tr_.t(QStringLiteral("playback_speed")));
    if (lbl_playback->isVisible()) {
        show_missing();
    }
}

void TranscriptPlayer::set_source(const std::optional<std::filesystem::path>& media) {
    if (media == source_) {
        return;
    }
    stop();
    source_ = media;
    loaded_ = false;
    last_picture_ms_ = -1;
    lbl_video->clear();
    lbl_video->hide();
    lbl_playback->hide();
    sl_position->setRange(0, 0);
    lbl_position->setText(QStringLiteral("00:00:00 / 00:00:00"));
}

bool TranscriptPlayer::ensure_player() {
    std::error_code error;
    if (!source_ || !std::filesystem::is_regular_file(*source_, error)) {
        show_missing();
        return false;
    }
    if (media_ == nullptr) {
        media_ = new QMediaPlayer(this);
        audio_ = new QAudioOutput(this);
        media_->setAudioOutput(audio_);
        connect(media_, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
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
        // The picture of a video, a few times a second: enough to see who speaks, and cheap.
        video_ = new QVideoSink(this);
        media_->setVideoSink(video_);
        connect(media_, &QMediaPlayer::hasVideoChanged, this,
                [this](bool video) { lbl_video->setVisible(video); });
        connect(video_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            const qint64 at = frame.startTime() / 1000;
            if (!frame.isValid() ||
                (last_picture_ms_ >= 0 && std::abs(at - last_picture_ms_) < 200)) {
                return;
            }
            last_picture_ms_ = at;
            const QImage picture = frame.toImage();
            if (!picture.isNull()) {
                lbl_video->setPixmap(QPixmap::fromImage(picture.scaled(
                    lbl_video->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            }
        });
        connect(media_, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString& message) {
                    lbl_playback->setText(message);
                    lbl_playback->show();
                });
    }
    if (!loaded_) {
        media_->setSource(QUrl::fromLocalFile(platform::to_qstring(*source_)));
        media_->setPlaybackRate(speed());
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

bool TranscriptPlayer::skip(double seconds) {
    return seek(position() + seconds);
}

bool TranscriptPlayer::seek(double seconds) {
    if (!ensure_player()) {
        return false;
    }
    const double duration = static_cast<double>(media_->duration()) / 1000.0;
    double target = std::max(0.0, seconds);
    if (duration > 0.0) {
        target = std::min(target, duration);
    }
    media_->setPosition(static_cast<qint64>(std::llround(target * 1000.0)));
    return true;
}

double TranscriptPlayer::speed() const {
    const double rate = cb_speed->currentData().toDouble();
    return rate > 0.0 ? rate : 1.0;
}

}  // namespace clipwise::ui
