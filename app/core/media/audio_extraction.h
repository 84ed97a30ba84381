#pragma once

// Turns any audio or video file into the mono 16 kHz 16-bit PCM WAV that speech recognition
// reads, and measures media durations, with ffmpeg and ffprobe as child processes.

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/callbacks.h"
#include "core/base/temp_runs.h"

namespace clipwise::media {

// The duration of a media file in seconds; 0 when ffprobe is missing or cannot measure it.
double probe_duration(const std::filesystem::path& path);

// What a media file holds, as ffprobe sees it. A cover picture inside an audio file does not
// count as video.
struct MediaStreams {
    bool has_video = false;
    int width = 0;  // of the first video stream
    int height = 0;
    bool has_audio = false;
    double duration = 0.0;  // seconds; 0 when unknown
};

// nullopt when ffprobe is missing or cannot read the file.
std::optional<MediaStreams> probe_streams(const std::filesystem::path& path);

// The reason in ffmpeg's error output when it could not write its output ("No space left on
// device", "File too large", ...), or nullopt. ffmpeg 5.1 ends with exit code 0 when the disk
// fills up under it and only says so, so its words are read whatever its exit code.
std::optional<std::string> ffmpeg_write_failure(const std::string& words);

// The audio extracted for one run: "<input name without extension>_16k.wav" in a run folder of
// its own below the temporary folder of user data, so that two runs never share a file, even for
// inputs of the same name. The folder goes with this record: whoever reads the audio keeps the
// record for as long as it does.
struct ExtractedAudio {
    std::filesystem::path path;
    temp_runs::RunFolder folder;  // empty when the file belongs to someone else
    double seconds = 0.0;         // the audio's length from its header; 0 when not known
};

// Extracts the audio of `input_path`. `cancel` is polled every 0.1 s. ffmpeg's own success is
// not taken on trust: a file whose writing failed (a full disk, a file-size limit) is caught by
// ffmpeg's words, by a header that does not match the file, and by a length short of the
// recording's. Errors: FFmpegMissingError, MediaCancelledError ("Transcription stopped"), and
// AudioExtractionError with the reason. A failed or stopped run leaves nothing behind.
ExtractedAudio extract_audio(const std::filesystem::path& input_path, int sample_rate = 16000,
                             const CancelFn& cancel = {});

}  // namespace clipwise::media
