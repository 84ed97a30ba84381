#include "core/generation/runner_inputs.h"

#include <system_error>

#include <QFile>

#include "core/base/errors.h"
#include "core/base/platform.h"
#include "core/generation/generation_errors.h"

namespace clipwise::generation {

namespace {

namespace fs = std::filesystem;

// Created new (never an existing file or a link planted there) with owner-only permissions
// from the first byte, so that no other account can open it even for a moment.
void write_private_file(const fs::path& file, const std::string& bytes) {
    QFile out(platform::to_qstring(file));
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        throw GenerationError("Local AI could not prepare its input file: " +
                              out.errorString().toStdString());
    }
    const auto size = static_cast<qint64>(bytes.size());
    if (out.write(bytes.data(), size) != size || !out.flush()) {
        throw GenerationError("Local AI could not prepare its input file: " +
                              out.errorString().toStdString());
    }
    out.close();
}

temp_runs::RunFolder private_run_folder(const fs::path& temp) {
    try {
        temp_runs::RunFolder folder = temp_runs::RunFolder::create("generate", temp);
        std::error_code ec;
        fs::permissions(folder.path(), fs::perms::owner_all, fs::perm_options::replace, ec);
        return folder;
    } catch (const Error& error) {
        throw GenerationError(std::string("Local AI could not prepare its input folder: ") +
                              error.what());
    }
}

}  // namespace

RunnerInputs::RunnerInputs(const fs::path& temp, const std::string& prompt,
                           const std::string& grammar)
    : folder_(private_run_folder(temp)) {
    // A failed write below leaves the folder to folder_, which removes it with what is in it.
    prompt_file_ = folder_.path() / "prompt.txt";
    // The runner drops one line feed at the end of a prompt file; this one, so that a prompt
    // that ends in a line feed arrives whole.
    write_private_file(prompt_file_, prompt + "\n");
    if (!grammar.empty()) {
        grammar_file_ = folder_.path() / "answer.gbnf";
        write_private_file(grammar_file_, grammar);
    }
}

}  // namespace clipwise::generation
