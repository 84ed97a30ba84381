#pragma once

#include "core/base/errors.h"

namespace clipwise::speech {

// Everything the Whisper engine raises; the message is the finished text for the user.
class WhisperError : public Error {
public:
    using Error::Error;
};

// The model folder is missing, incomplete or not a Whisper model the runtime can load.
class WhisperModelError : public WhisperError {
public:
    using WhisperError::WhisperError;
};

// The audio cannot be read or is not in a form the engine takes.
class WhisperAudioError : public WhisperError {
public:
    using WhisperError::WhisperError;
};

// The runtime failed while decoding.
class WhisperDecodingError : public WhisperError {
public:
    using WhisperError::WhisperError;
};

}  // namespace clipwise::speech
