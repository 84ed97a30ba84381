#pragma once

// The start page: choose a recording or import an online video's audio, pick language, quality
// and speaker detection (in Pro mode also device, compute type, beam size, batch size, maximum
// speakers, the voice-activity filter and the diarization fallback), and run the transcription.
// Segments go to the transcript page while they are recognised. The page also holds the place of
// the readiness panel and installs the optional advanced diarization models.

#include <filesystem>
#include <functional>
#include <memory>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "core/base/transcript.h"
#include "core/speech/transcription.h"
#include "ui/page_host.h"
#include "ui/work_session.h"
#include "ui/workers/diarization_setup_worker.h"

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

    // Handlers.
    void _choose_file();
    // Takes a file as the next input (after the file dialog, a drop on the window or the
    // command line); an unsupported or missing file gives a warning and changes nothing.
    bool select_input_file(const std::filesystem::path& path);
    void _clear_selected_file();
    void _import_youtube();
    void _youtube_done(const QString& audio_path, const QString& title);
    void _youtube_failed(const QString& message, const QString& key);
    void _youtube_stopped();
    void _start_transcription();
    void _stop_transcription();
    void _on_live_segment(const Segment& segment);
    void _reset_live_transcript();
    void _transcription_done(const Transcript& result);
    void _transcription_stopped(const Transcript& partial);
    void _task_failed(const QString& message);
    void _refresh_quality_model_status();
    void _setup_advanced_diarization();
    void _set_diarization_setup_running(bool running);
    void _on_diarization_setup_progress(const QString& stage, int percent);
    void _on_diarization_setup_done();
    void _on_diarization_setup_failed(const QString& message);
    void _on_diarization_setup_stopped();
    void _set_max_speakers(int value);
    void _set_diarization_fallback(bool enabled);
    // Shows the current input: its file name, "YouTube: " and the title, or that none is chosen.
    void show_input_label();
    // The quality chosen, and the options of a transcription of the current input as the page
    // sets them (without callbacks).
    speech::Quality quality() const;
    speech::TranscriptionOptions transcription_options() const;

    // Builds the advanced diarization setup task; tests hand in one for a set that a loopback
    // server publishes.
    std::function<std::unique_ptr<workers::DiarizationSetupWorker>()> make_diarization_worker;

    // Where the readiness panel goes.
    QVBoxLayout* readiness_slot = nullptr;

    // Widgets.
    QLabel* lbl_import_head = nullptr;
    QLabel* lbl_import_sub = nullptr;
    QPushButton* btn_choose = nullptr;
    QLabel* lbl_file = nullptr;
    QPushButton* btn_clear_file = nullptr;
    QLineEdit* in_youtube = nullptr;
    QPushButton* btn_youtube = nullptr;
    QLabel* lbl_lang = nullptr;
    QComboBox* cb_language = nullptr;
    QLabel* lbl_quality = nullptr;
    QComboBox* cb_quality = nullptr;
    // "Use a Whisper model folder…": a model of the user's own instead of the quality's.
    OwnWhisperModelRow* own_whisper = nullptr;
    QLabel* lbl_quality_model = nullptr;
    QPushButton* btn_install_quality_model = nullptr;
    QLabel* lbl_speaker_mode = nullptr;
    QComboBox* cb_speaker_mode = nullptr;
    QPushButton* btn_setup_diarization = nullptr;
    QLabel* lbl_diarization_status = nullptr;
    QFrame* advanced_card = nullptr;  // shown in Pro mode only
    QLabel* lbl_adv_import = nullptr;
    QLabel* lbl_device = nullptr;
    QComboBox* cb_device = nullptr;
    QLabel* lbl_compute = nullptr;
    QComboBox* cb_compute = nullptr;
    QLabel* lbl_beam = nullptr;
    QSpinBox* sp_beam = nullptr;
    QLabel* lbl_batch = nullptr;
    QSpinBox* sp_batch = nullptr;
    QLabel* lbl_threads = nullptr;
    QSpinBox* sp_threads = nullptr;  // 0: automatic
    QLabel* lbl_maxspk = nullptr;
    QSpinBox* sp_maxspk = nullptr;
    QCheckBox* chk_vad = nullptr;
    QCheckBox* chk_diar_fallback = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_stop = nullptr;

signals:
    // The editor shows `text` in place of what it held, or one more recognised line.
    void transcriptTextReplaced(const QString& text);
    void transcriptLineAdded(const QString& line);
    // A transcription ended with a transcript, now the session's.
    void transcriptionFinished();
    // The user asked for a Whisper model; `start_after` starts the transcription once it is in.
    void whisperModelWanted(const QString& model_id, bool start_after);

private:
    QWidget* build_import_card();
    QWidget* build_options_card();
    QWidget* build_advanced_card();
    QString t(const char* key) const;

    PageHost& host_;
    WorkSession& session_;
    bool diarization_setup_running_ = false;
};

}  // namespace clipwise::ui
