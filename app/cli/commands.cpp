#include "cli/commands.h"

#include <functional>
#include <iostream>
#include <map>

#include "cli/clip_command.h"
#include "cli/export_command.h"
#include "cli/generate_command.h"
#include "cli/prompt_command.h"
#include "cli/transcribe_command.h"
#include "core/base/platform.h"

namespace clipwise::cli {

namespace {

using CommandFn = std::function<int(const std::vector<std::string>& arguments)>;

// Each batch command registers here as it is written.
const std::map<std::string, CommandFn>& command_table() {
    static const std::map<std::string, CommandFn> table = {
        {"clip",
         [](const std::vector<std::string>& arguments) {
             return run_clip(arguments, std::cout, std::cerr);
         }},
        {"export",
         [](const std::vector<std::string>& arguments) {
             platform::use_binary_standard_output();
             return run_export(arguments, std::cout, std::cerr);
         }},
        {"generate",
         [](const std::vector<std::string>& arguments) {
             platform::use_binary_standard_output();
             return run_generate(arguments, std::cout, std::cerr);
         }},
        {"prompt",
         [](const std::vector<std::string>& arguments) {
             platform::use_binary_standard_output();
             return run_prompt(arguments, std::cout, std::cerr);
         }},
        {"transcribe",
         [](const std::vector<std::string>& arguments) {
             platform::use_binary_standard_output();
             return run_transcribe(arguments, std::cout, std::cerr);
         }},
    };
    return table;
}

}  // namespace

std::optional<std::string> find_command(const std::vector<std::string>& arguments) {
    // The empty test has to come first, since front() on an empty vector is undefined.
    if (arguments.empty() || !command_table().contains(arguments.front())) {
        return std::nullopt;
    }
    return arguments.front();
}

int run_command(const std::string& command, const std::vector<std::string>& arguments) {
    // `at` throws std::out_of_range for an unknown name, so pass one that find_command returned.
    // The arguments go on whole, with the command name at index 0, which is why the parsers start
    // at 1.
    return command_table().at(command)(arguments);
}

}  // namespace clipwise::cli
