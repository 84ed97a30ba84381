#pragma once

// The start page: choose a recording or import an online video's audio, pick language, quality
// and speaker detection (in Pro mode also device, compute type, beam size, batch size, maximum
// speakers, the voice-activity filter and the diarization fallback), and run the transcription.
// Segments go to the transcript page while they are recognised. The page also holds the place of
// the readiness panel and installs the optional advanced diarization models.

#include <filesystem>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "core/base/transcript.h"
#include "core/speech/transcription.h"
#include "ui/page_host.h"
#include "ui/work_session.h"
// Declares the segment and transcript as types the slots below take.
#include "ui/workers/transcription_worker.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace clipwise::ui {

class OwnWhisperModelRow;

// The file dialog's filter for the media the program reads.
inline constexpr const char* kMediaFilter =
    "Media (*.mp4 *.mov *.mkv *.avi *.webm *.mp3 *.wav *.m4a *.aac *.flac *.ogg)";

class ImportPage : public QWidget {
    Q_OBJECT

public:
    ImportPage(PageHost& host, WorkSession& session, QWidget* parent = nullptr);

    void retranslate();

    // Takes a file as the next input (after the file dialog, a drop on the window or the
    // command line); an unsupported or missing file gives a warning and changes nothing.
    bool select_input_file(const std::filesystem::path& path);
    // Puts the readiness panel in its place between the import and the options cards.
    void set_readiness_panel(QWidget* panel);
    // Selects a quality by its stored name (the settings page's default quality).
    void set_quality(const QString& quality);
    // The quality chosen.
    speech::Quality quality() const;

    // The widgets whose object names are style names; every other control of the page is
    // found by its member name as object name.
    QLabel* lbl_import_head() const { return lbl_import_head_; }
    QLabel* lbl_import_sub() const { return lbl_import_sub_; }
    QPushButton* btn_choose() const { return btn_choose_; }
    QPushButton* btn_clear_file() const { return btn_clear_file_; }
    QPushButton* btn_youtube() const { return btn_youtube_; }
    QPushButton* btn_install_quality_model() const { return btn_install_quality_model_; }
    QPushButton* btn_setup_diarization() const { return btn_setup_diarization_; }
    QLabel* lbl_diarization_status() const { return lbl_diarization_status_; }
    QLabel* lbl_adv_import() const { return lbl_adv_import_; }
    QPushButton* btn_start() const { return btn_start_; }
    QPushButton* btn_stop() const { return btn_stop_; }
    // The advanced options, shown in Pro mode only.
    QFrame* advanced_card() const { return advanced_card_; }

public slots:
    // "Start transcription"; also after an online import and after a model download asked
    // for from the model-missing question.
    void _start_transcription();
    // "Stop transcription"; also the window's close sequence.
    void _stop_transcription();
    // A transcription's result: the transcription worker's end, and the sample transcript of
    // the release QA run.
    void _transcription_done(const Transcript& result);

signals:
    // The editor shows `text` in place of what it held, or one more recognised line.
    void transcriptTextReplaced(const QString& text);
    void transcriptLineAdded(const QString& line);
    // A transcription ended with a transcript, now the session's.
    void transcriptionFinished();
    // The user asked for a Whisper model; `start_after` starts the transcription once it is in.
    void whisperModelWanted(const QString& model_id, bool start_after);
    // Another quality was chosen.
    void qualityChanged();

private slots:
    void _choose_file();
    void _clear_selected_file();
    void _import_youtube();
    void _youtube_done(const QString& audio_path, const QString& title);
    void _youtube_failed(const QString& message, const QString& key);
    void _youtube_stopped();
    void _on_live_segment(const Segment& segment);
    void _reset_live_transcript();
    void _transcription_stopped(const Transcript& partial);
    void _task_failed(const QString& message);
    void _refresh_quality_model_status();
    void _setup_advanced_diarization();
    void _on_diarization_setup_progress(const QString& stage, int percent);
    void _on_diarization_setup_done();
    void _on_diarization_setup_failed(const QString& message);
    void _on_diarization_setup_stopped();
    void _set_max_speakers(int value);
    void _set_diarization_fallback(bool enabled);

private:
    QWidget* build_import_card();
    QWidget* build_options_card();
    QWidget* build_advanced_card();
    void _set_diarization_setup_running(bool running);
    // Shows the current input: its file name, "YouTube: " and the title, or that none is chosen.
    void show_input_label();
    // The options of a transcription of the current input as the page sets them (without
    // callbacks).
    speech::TranscriptionOptions transcription_options() const;
    QString t(const char* key) const;

    PageHost& host_;
    WorkSession& session_;
    bool diarization_setup_running_ = false;
    // Where the readiness panel goes.
    QVBoxLayout* readiness_slot_ = nullptr;

    QLabel* lbl_import_head_ = nullptr;
    QLabel* lbl_import_sub_ = nullptr;
    QPushButton* btn_choose_ = nullptr;
    QLabel* lbl_file_ = nullptr;
    QPushButton* btn_clear_file_ = nullptr;
    QLineEdit* in_youtube_ = nullptr;
    QPushButton* btn_youtube_ = nullptr;
    QLabel* lbl_lang_ = nullptr;
    QComboBox* cb_language_ = nullptr;
    QLabel* lbl_quality_ = nullptr;
    QComboBox* cb_quality_ = nullptr;
    // "Use a Whisper model folder…": a model of the user's own instead of the quality's.
    OwnWhisperModelRow* own_whisper_ = nullptr;
    QLabel* lbl_quality_model_ = nullptr;
    QPushButton* btn_install_quality_model_ = nullptr;
    QLabel* lbl_speaker_mode_ = nullptr;
    QComboBox* cb_speaker_mode_ = nullptr;
    QPushButton* btn_setup_diarization_ = nullptr;
    QLabel* lbl_diarization_status_ = nullptr;
    QFrame* advanced_card_ = nullptr;
    QLabel* lbl_adv_import_ = nullptr;
    QLabel* lbl_device_ = nullptr;
    QComboBox* cb_device_ = nullptr;
    QLabel* lbl_compute_ = nullptr;
    QComboBox* cb_compute_ = nullptr;
    QLabel* lbl_beam_ = nullptr;
    QSpinBox* sp_beam_ = nullptr;
    QLabel* lbl_batch_ = nullptr;
    QSpinBox* sp_batch_ = nullptr;
    QLabel* lbl_threads_ = nullptr;
    QSpinBox* sp_threads_ = nullptr;  // 0: automatic
    QLabel* lbl_maxspk_ = nullptr;
    QSpinBox* sp_maxspk_ = nullptr;
    QCheckBox* chk_vad_ = nullptr;
    QCheckBox* chk_diar_fallback_ = nullptr;
    QPushButton* btn_start_ = nullptr;
    QPushButton* btn_stop_ = nullptr;
};

}  // namespace clipwise::ui
