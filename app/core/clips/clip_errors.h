#pragma once

// The errors of clip rendering. They belong to the media error family, so that a caller that
// shows every media failure alike shows these too; each carries the finished English message.

#include "core/media/media_errors.h"

namespace clipwise::clips {

// The time range asked for is empty or lies outside the recording.
class ClipRangeError : public media::MediaError {
public:
    using media::MediaError::MediaError;
};

// The recording to cut the clip from is not there (any more), or has nothing to show or hear.
class ClipSourceError : public media::MediaError {
public:
    using media::MediaError::MediaError;
};

// The clip could not be written: the folder does not take writes, or the disk is full.
class ClipWriteError : public media::MediaError {
public:
    using media::MediaError::MediaError;
};

// ffmpeg failed for another reason; the message ends with ffmpeg's own last words.
class ClipRenderError : public media::MediaError {
public:
    using media::MediaError::MediaError;
};

// The user stopped the rendering.
class ClipCancelledError : public media::MediaError {
public:
    using media::MediaError::MediaError;
};

}  // namespace clipwise::clips
