#pragma once

// The prompt and the answer grammar handed to the llama.cpp runner. They go in files, never on
// the command line: a command line can be read by every account on the computer while the
// runner works (the process list), and on Windows it is limited to 32,767 characters, less than
// a long transcript. The files sit in the user-data temp folder, are readable by this user only,
// and are removed when the run ends; a run that never ended (a crash, a kill) leaves them to the
// next start, which removes what no running program owns.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace clipwise::generation {

// Every hand-over file is named "runner-input-<program's process id>-<random>.<kind>".
inline constexpr std::string_view RUNNER_INPUT_PREFIX = "runner-input-";

class RunnerInputs {
public:
    // Writes the prompt (followed by a line feed, which the runner drops when it reads the file)
    // and the grammar when it is not empty into new files in `folder`
    // (created when missing) that only this user may read or write. Throws GenerationError.
    RunnerInputs(const std::filesystem::path& folder, const std::string& prompt,
                 const std::string& grammar);
    // Removes the files.
    ~RunnerInputs();
    RunnerInputs(const RunnerInputs&) = delete;
    RunnerInputs& operator=(const RunnerInputs&) = delete;

    const std::filesystem::path& prompt_file() const { return prompt_file_; }
    // Empty without a grammar.
    const std::filesystem::path& grammar_file() const { return grammar_file_; }

private:
    std::filesystem::path prompt_file_;
    std::filesystem::path grammar_file_;
};

// Removes the hand-over files in `folder` whose program is no longer running. Returns how many
// were removed. Never throws: what cannot be listed or removed is left for the next start.
std::size_t remove_stale_runner_inputs(const std::filesystem::path& folder);

// The same for the user-data temp folder, at the program's start. Never throws.
std::size_t remove_stale_runner_inputs();

}  // namespace clipwise::generation
