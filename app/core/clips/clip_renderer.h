#pragma once

// Renders one planned clip with ffmpeg as a child process: the range cut from the recording,
// the picture fitted to the clip's frame, the captions drawn by libass, written as an MP4
// (H.264 + AAC, yuv420p, the index at the front so that players start at once). The clip is
// written to a hidden temporary name beside the target and renamed once it is whole, so a
// stopped or failed run leaves nothing behind and never touches an older clip of that name.

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/callbacks.h"
#include "core/clips/clip_plan.h"

namespace clipwise::clips {

// How a picture of another shape fills the frame.
enum class FitMode {
    Crop,  // scaled to cover the frame, the middle kept
    Blur,  // the whole picture, over a blurred copy of itself that fills the frame
};

// What a recording without picture shows behind the captions.
enum class AudioBackground {
    Waveform,  // the sound as a moving wave across the middle, over the colour
    Title,     // the colour alone (with the title, when there is one)
};

struct ClipRenderRequest {
    std::filesystem::path media;
    std::filesystem::path output;  // the finished .mp4
    ClipPlan plan;
    FitMode fit = FitMode::Crop;
    AudioBackground audio_background = AudioBackground::Waveform;
    std::string background_colour = "#14181F";  // "#RRGGBB"
    std::string title;                          // shown on a recording without picture
    int threads = 0;                            // encoder threads; 0: ffmpeg's own choice
    // Stage "render" with the percentage done (0 to 100, total 100), on the calling thread.
    ProgressFn progress;
    CancelFn cancel;  // polled every 0.1 s
};

// The `ffmpeg` arguments (after the program path) that render `request` from a source with
// `streams` into `temporary`, reading the captions from "captions.ass" in the working folder.
struct MediaShape {
    bool has_video = false;
    bool has_audio = false;
};
std::vector<std::string> clip_arguments(const ClipRenderRequest& request, const MediaShape& shape,
                                        const std::filesystem::path& temporary);

// Renders the clip and returns the output path. Errors (all of the media error family):
// FFmpegMissingError; ClipSourceError when the recording is missing or vanishes, or has neither
// sound nor picture; ClipWriteError when the output folder takes no writes or the disk fills
// up; ClipCancelledError ("Rendering the clip stopped."); ClipRenderError with ffmpeg's words.
std::filesystem::path render_clip(const ClipRenderRequest& request);

}  // namespace clipwise::clips
