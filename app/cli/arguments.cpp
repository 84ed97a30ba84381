#include "cli/arguments.h"

#include <ostream>

#include "core/base/atomic_file.h"

namespace clipwise::cli {

std::optional<std::string> option_value(const std::vector<std::string>& arguments, std::size_t& i,
                                        const std::string& name) {
    const std::string& argument = arguments[i];
    if (argument == name) {
        if (i + 1 >= arguments.size()) {
            throw UsageError(name + " needs a value");
        }
        return arguments[++i];
    }
    if (argument.starts_with(name + "=")) {
        return argument.substr(name.size() + 1);
    }
    return std::nullopt;
}

const std::map<std::string, std::string>& export_format_names() {
    static const std::map<std::string, std::string> names = {
        {"txt", "TXT"},
        {"md", "Markdown"},
        {"json", "JSON"},
        {"srt", "SRT"},
        {"vtt", "VTT"},
        {"csv", "CSV"},
        {"llm-txt", "LLM-ready TXT"},
        {"llm-json", "LLM-ready JSON"},
    };
    return names;
}

std::string export_format(const std::string& name) {
    const auto it = export_format_names().find(name);
    if (it == export_format_names().end()) {
        throw UsageError("unknown format " + name);
    }
    return it->second;
}

void write_output(const std::string& content, const std::optional<std::string>& output,
                  std::ostream& out) {
    if (output) {
        write_file_atomic(*output, content);
        return;
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) {
        throw Error("Could not write the export to standard output.");
    }
}

}  // namespace clipwise::cli
