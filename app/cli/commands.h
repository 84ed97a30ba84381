#pragma once

// Window-less batch commands (`clipwise export ...` and friends): argument parsing and
// printing only; the work is done by core.

#include <optional>
#include <string>
#include <vector>

namespace clipwise::cli {

// The command named by the first argument, when it is one of ours.
std::optional<std::string> find_command(const std::vector<std::string>& arguments);

// Runs the command with all arguments (the command name first); returns the exit code.
int run_command(const std::string& command, const std::vector<std::string>& arguments);

}  // namespace clipwise::cli
