#pragma once

// The prompt and the answer grammar handed to the llama.cpp runner. They go in files, never on
// the command line: a command line can be read by every account on the computer while the
// runner works (the process list), and on Windows it is limited to 32,767 characters, less than
// a long transcript. The files sit in a run folder of their own below the user-data temp folder
// (see core/base/temp_runs.h), are readable by this user only, and go with the run; a run that
// never ended (a crash, a kill) leaves its folder to the next start, which removes the folders
// no running program owns.

#include <filesystem>
#include <string>

#include "core/base/temp_runs.h"

namespace clipwise::generation {

class RunnerInputs {
public:
    // Writes the prompt (followed by a line feed, which the runner drops when it reads the file)
    // and the grammar when it is not empty into new files in a new run folder below `temp`
    // (created when missing) that only this user may read or write. Throws GenerationError.
    RunnerInputs(const std::filesystem::path& temp, const std::string& prompt,
                 const std::string& grammar);

    const std::filesystem::path& prompt_file() const { return prompt_file_; }
    // Empty without a grammar.
    const std::filesystem::path& grammar_file() const { return grammar_file_; }

private:
    temp_runs::RunFolder folder_;  // removed with its files when the run ends
    std::filesystem::path prompt_file_;
    std::filesystem::path grammar_file_;
};

}  // namespace clipwise::generation
