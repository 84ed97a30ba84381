#pragma once

// Playback of the recording behind the transcript: a play/pause button, skip 5 s back and
// forward, a position slider with the time, the playback speed (0.5x to 2x), and a line that
// says when the recording cannot be played (an opened project
// whose media moved, an online import whose audio is gone). Qt Multimedia is created on first
// use, so a window that never plays anything never loads it.

#include <filesystem>
#include <optional>

#include <QWidget>

class QAudioOutput;
class QComboBox;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QSlider;
class QVideoSink;

namespace clipwise::ui {

class Translator;

class TranscriptPlayer : public QWidget {
    Q_OBJECT

public:
    explicit TranscriptPlayer(const Translator& translator, QWidget* parent = nullptr);
    ~TranscriptPlayer() override;

    void retranslate();

    // The recording to play; absent when there is none. Stops what plays now when it changes.
    void set_source(const std::optional<std::filesystem::path>& media);
    const std::optional<std::filesystem::path>& source() const { return source_; }

    // Starts playing from `seconds`; false (with the reason shown) when there is nothing to play.
    bool play_from(double seconds);
    void toggle();
    void stop();
    bool playing() const;
    // The playing position in seconds.
    double position() const;
    // Moves the position by `seconds` (negative: back), within the recording; false when there
    // is nothing to play.
    bool skip(double seconds);
    // Moves the position to `seconds` without starting or stopping playback.
    bool seek(double seconds);
    // The playback speed (1.0: as recorded).
    double speed() const;

    QPushButton* btn_play = nullptr;
    QPushButton* btn_skip_back = nullptr;
    QPushButton* btn_skip_forward = nullptr;
    QComboBox* cb_speed = nullptr;  // item data: the rate
    // A small picture of a video recording, shown only while the recording has a picture; the
    // page puts it where it fits.
    QLabel* lbl_video = nullptr;
    QSlider* sl_position = nullptr;
    QLabel* lbl_position = nullptr;
    QLabel* lbl_playback = nullptr;

signals:
    // The position while playing, in seconds.
    void position_changed(double seconds);

private:
    bool ensure_player();
    void show_missing();
    void show_state();

    const Translator& tr_;
    std::optional<std::filesystem::path> source_;
    QMediaPlayer* media_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    QVideoSink* video_ = nullptr;
    qint64 last_picture_ms_ = -1;
    bool loaded_ = false;
    bool slider_held_ = false;
};

}  // namespace clipwise::ui
