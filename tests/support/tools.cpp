/*
 * Starts outside programs for the tests and hands back their process results. run_python goes
 * through run_tool, which looks the name up on PATH with find_tool, while run_clipwise takes the
 * path it is given and skips that lookup. Both routes end in process::run_process, with program,
 * arguments, environment and time limit gathered in one ProcessOptions.
 */
#include "test_support/tools.h"

#include <QStandardPaths>
#include <QString>

#include "core/base/platform.h"

namespace clipwise::test_support {

std::optional<std::filesystem::path> find_tool(const std::string& name) {
    const QString found = QStandardPaths::findExecutable(QString::fromStdString(name));
    if (found.isEmpty()) {
        return std::nullopt;
    }
    return platform::to_path(found);
}

process::ProcessResult run_tool(
    const std::string& name, const std::vector<std::string>& arguments,
    const std::map<std::string, std::optional<std::string>>& environment,
    const std::optional<std::string>& standard_input) {
    const auto program = find_tool(name);
    if (!program) {
        // Nothing is started here: the result keeps its default values apart from the start error,
        // so a failing test can name the absent tool.
        process::ProcessResult result;
        result.start_error = name + " was not found on PATH";
        return result;
    }
    process::ProcessOptions options;
    options.program = *program;
    options.arguments = arguments;
    options.environment = environment;
    options.standard_input = standard_input;
    options.timeout = std::chrono::minutes(1);
    return process::run_process(options);
}

process::ProcessResult run_python(const std::string& script,
                                  const std::vector<std::string>& arguments) {
    // With -c the script text itself is the program, so the arguments after it reach the script as
    // sys.argv[1] onwards.
    std::vector<std::string> all = {"-c", script};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run_tool("python3", all);
}

process::ProcessResult run_clipwise(const std::filesystem::path& program,
                                    const std::vector<std::string>& arguments,
                                    const std::filesystem::path& user_data,
                                    std::chrono::seconds timeout) {
    process::ProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    options.environment["CLIPWISE_USER_DATA_DIR"] = user_data.string();
    options.environment["QT_QPA_PLATFORM"] = "offscreen";
    options.timeout = timeout;
    return process::run_process(options);
}

}  // namespace clipwise::test_support
