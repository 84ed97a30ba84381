#pragma once

// What a failure report shows besides the message: the unqualified name of the error's type
// ("DownloaderMissingError") and the steps that were under way, the last one being the step
// that failed. Check modes and the diarization child write these into their reports, where a
// support reader has no debugger and no console.

#include <exception>
#include <string>
#include <vector>

namespace clipwise {

// The unqualified name of an exception's dynamic type, demangled where the compiler needs it.
std::string error_type_name(const std::exception& error);

// "Name: message" of an exception.
std::string error_summary(const std::exception& error);

// The steps a task has begun, in order.
class StepTrace {
public:
    explicit StepTrace(std::string heading) : heading_(std::move(heading)) {}

    void step(std::string text) { steps_.push_back(std::move(text)); }
    const std::vector<std::string>& steps() const { return steps_; }

    // The heading, one indented line per step, then `error` (no final line feed of its own).
    std::string text(const std::string& error) const;

private:
    std::string heading_;
    std::vector<std::string> steps_;
};

}  // namespace clipwise
