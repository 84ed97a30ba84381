#pragma once

// `clipwise prompt TRANSCRIPT.json [--settings SETTINGS.json] [--no-transcript]`: prints the
// master prompt for outside chat assistants (followed by one line break), with the timestamped
// transcript or, with --no-transcript, the marker where the user pastes it.

#include <ostream>
#include <string>
#include <vector>

namespace clipwise::cli {

// Exit codes: 0 done, 1 an input could not be read, 2 wrong usage. `arguments` starts with the
// command name.
int run_prompt(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace clipwise::cli
