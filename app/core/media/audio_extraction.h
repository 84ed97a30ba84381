#pragma once

// Turns any audio or video file into the mono 16 kHz 16-bit PCM WAV that speech recognition
// reads, and measures media durations, with ffmpeg and ffprobe as child processes.

#include <filesystem>

#include "core/base/callbacks.h"

namespace clipwise::media {

// The duration of a media file in seconds; 0 when ffprobe is missing or cannot measure it.
double probe_duration(const std::filesystem::path& path);

// Writes "<input name without extension>_16k.wav" into the temporary folder of user data
// (overwriting a file of that name) and returns its path. `cancel` is polled every 0.1 s.
// Errors: FFmpegMissingError, MediaCancelledError ("Transcription stopped"), and
// AudioExtractionError with ffmpeg's last words. A failed or stopped run leaves no output.
std::filesystem::path extract_audio(const std::filesystem::path& input_path,
                                    int sample_rate = 16000, const CancelFn& cancel = {});

}  // namespace clipwise::media
