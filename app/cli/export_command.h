#pragma once

// `clipwise export TRANSCRIPT.json --format FORMAT [--output FILE]`: reads a transcript in its
// JSON form and writes one export, to FILE (replaced atomically) or to standard output.

#include <ostream>
#include <string>
#include <vector>

namespace clipwise::cli {

// Exit codes: 0 done, 1 the transcript could not be read or the export not written, 2 wrong
// usage. `arguments` starts with the command name.
int run_export(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace clipwise::cli
