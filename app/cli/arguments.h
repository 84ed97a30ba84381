#pragma once

// Shared pieces of the batch commands' argument parsing.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/errors.h"

namespace clipwise::cli {

// Wrong usage; the command prints the message and its usage text and exits with 2.
class UsageError : public Error {
public:
    using Error::Error;
};

// The value of option `name` at position `i`, given as "--name value" or "--name=value"
// (advancing `i` past a separate value); nullopt when the argument is another one.
std::optional<std::string> option_value(const std::vector<std::string>& arguments, std::size_t& i,
                                        const std::string& name);

// Command-line names of the export formats ("txt", "md", ...) and the exporters' names.
const std::map<std::string, std::string>& export_format_names();

// The exporter's name for a command-line format name; throws UsageError for an unknown one.
std::string export_format(const std::string& name);

// Writes `content` to `output` (replaced atomically) or, without one, to `out`. Throws Error.
void write_output(const std::string& content, const std::optional<std::string>& output,
                  std::ostream& out);

}  // namespace clipwise::cli
