#pragma once

// `clipwise generate TRANSCRIPT.json [--settings SETTINGS.json] [--model-id ID |
// --model-file MODEL.gguf] [--device auto|cpu|gpu] [--output FILE]`: one local generation with
// the installed runner and either the installed text model, once local AI is ready for it, or a
// GGUF file the user names (recorded by its own name and SHA-256); writes the checked
// GeneratedOutputs JSON to FILE (replaced atomically) or to standard output, and the progress
// stages to standard error.

#include <ostream>
#include <string>
#include <vector>

namespace clipwise::cli {

// Exit codes: 0 done, 1 the input could not be read or the generation failed, 2 wrong usage.
// The model and device default to the user's local AI settings. `arguments` starts with the
// command name.
int run_generate(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace clipwise::cli
