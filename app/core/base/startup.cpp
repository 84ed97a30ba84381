/*
 * Looks through the argument list for the check switches, the diarization child switch and a
 * recording to open. The functions keep no state and leave the list unchanged, so they can be
 * called in any order.
 */
#include "core/base/startup.h"

namespace clipwise::startup {

namespace {

// Only the first "=" splits: "--yt-check=a=b" gives "a=b".
std::string after_first_equals(const std::string& argument) {
    auto pos = argument.find('=');
    return pos == std::string::npos ? std::string() : argument.substr(pos + 1);
}

}  // namespace

std::optional<CheckSwitch> find_check_switch(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        // Two tests, so that the bare switch matches but a longer word such as "--engine-checks"
        // does not.
        if (argument == "--engine-check" || argument.starts_with("--engine-check=")) {
            return CheckSwitch{CheckMode::Engine, after_first_equals(argument)};
        }
        if (argument.starts_with("--yt-check=")) {
            return CheckSwitch{CheckMode::OnlineImport, after_first_equals(argument)};
        }
        if (argument.starts_with("--whisper-install-check=")) {
            return CheckSwitch{CheckMode::WhisperInstall, after_first_equals(argument)};
        }
    }
    return std::nullopt;
}

std::optional<std::string> find_release_qa_receipt(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        if (argument.starts_with("--release-qa=")) {
            return after_first_equals(argument);
        }
    }
    return std::nullopt;
}

bool is_diarization_child(const std::vector<std::string>& arguments) {
    // Only the first position counts; the same switch further along is not recognised.
    return !arguments.empty() && arguments.front() == kDiarizationChildSwitch;
}

std::optional<std::string> find_recording_argument(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        if (!argument.empty() && !argument.starts_with('-')) {
            return argument;
        }
    }
    return std::nullopt;
}

}  // namespace clipwise::startup
