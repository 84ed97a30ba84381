#pragma once

// The errors of media input: finding ffmpeg, extracting audio and importing online videos.
// Each carries the finished English message the user reads.

#include <string>
#include <utility>

#include "core/base/errors.h"

namespace clipwise::media {

// Root of the family, for callers that treat every media failure alike.
class MediaError : public Error {
public:
    using Error::Error;
};

// ffmpeg is in none of the places the program looks.
class FFmpegMissingError : public MediaError {
public:
    using MediaError::MediaError;
};

// ffmpeg ran but produced no usable audio; the message ends with ffmpeg's own last words.
class AudioExtractionError : public MediaError {
public:
    using MediaError::MediaError;
};

// The user stopped an extraction.
class MediaCancelledError : public MediaError {
public:
    using MediaError::MediaError;
};

// The text given as a video address is not an http(s) address.
class InvalidVideoAddressError : public MediaError {
public:
    using MediaError::MediaError;
};

// The media downloader is not part of this installation.
class DownloaderMissingError : public MediaError {
public:
    using MediaError::MediaError;
};

// The user stopped an online import.
class DownloadCancelledError : public MediaError {
public:
    using MediaError::MediaError;
};

// A classified online-import failure. `key` is the translation key of the class ("yt_err_...");
// the interface shows its translation and falls back to the English message.
class YouTubeImportError : public MediaError {
public:
    explicit YouTubeImportError(const std::string& message, std::string key = "yt_err_generic")
        : MediaError(message), key_(std::move(key)) {}
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

}  // namespace clipwise::media
