#pragma once

#include "core/base/errors.h"

namespace clipwise::generation {

// A failure of a local generation run (runner missing, runner failed, time-out, ...), carrying
// the message the user reads.
class GenerationError : public Error {
public:
    using Error::Error;
};

// The caller asked the run to stop. Not a GenerationError: a stop is not a failure.
class GenerationCancelled : public Error {
public:
    GenerationCancelled() : Error("Generation cancelled") {}
    using Error::Error;
};

}  // namespace clipwise::generation
