#pragma once

// Real outside programs as readers of our files (ffprobe, python3), started through the
// program's own process runner.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/process_runner.h"

namespace clipwise::test_support {

// The absolute path of a program found on PATH, or nullopt.
std::optional<std::filesystem::path> find_tool(const std::string& name);

// Runs a program found on PATH with a time limit of one minute. A program that is not found
// gives a result with `started == false` and a start error naming it.
process::ProcessResult run_tool(
    const std::string& name, const std::vector<std::string>& arguments,
    const std::map<std::string, std::optional<std::string>>& environment = {},
    const std::optional<std::string>& standard_input = std::nullopt);

// Runs `python3 -c script arguments...`.
process::ProcessResult run_python(const std::string& script,
                                  const std::vector<std::string>& arguments);

// Runs the program (build/bin/clipwise) as a batch user starts it, with its user data in
// `user_data` and the offscreen platform.
process::ProcessResult run_clipwise(const std::filesystem::path& program,
                                    const std::vector<std::string>& arguments,
                                    const std::filesystem::path& user_data,
                                    std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace clipwise::test_support
