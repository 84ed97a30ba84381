#pragma once

// The command line of the program: the hidden switch of the isolated diarization child and the
// window-less check modes. Only arguments after the program name are examined.

#include <optional>
#include <string>
#include <vector>

namespace clipwise::startup {

// Starts this executable as the isolated advanced-diarization child. Never shown to users.
inline constexpr const char* kDiarizationChildSwitch = "--diarization-child";

enum class CheckMode { Engine, OnlineImport, WhisperInstall };

struct CheckSwitch {
    CheckMode mode = CheckMode::Engine;
    std::string value;  // everything after the first "=" (empty for a bare "--engine-check")
};

// The first argument that names a check mode decides; later ones are ignored.
std::optional<CheckSwitch> find_check_switch(const std::vector<std::string>& arguments);

// The text after "--release-qa=" of the first argument that starts with it.
std::optional<std::string> find_release_qa_receipt(const std::vector<std::string>& arguments);

bool is_diarization_child(const std::vector<std::string>& arguments);

// The recording to open in the window ("clipwise RECORDING", as a file manager's "Open with"
// starts it): the first argument that is not a switch. Only for arguments that the GUI toolkit
// has not taken for itself.
std::optional<std::string> find_recording_argument(const std::vector<std::string>& arguments);

}  // namespace clipwise::startup
