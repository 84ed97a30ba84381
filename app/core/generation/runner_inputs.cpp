#include "core/generation/runner_inputs.h"

#include <charconv>
#include <system_error>

#include <QFile>

#include "core/base/path_text.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/random_id.h"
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
        const std::string reason = out.errorString().toStdString();
        out.close();
        std::error_code ignored;
        fs::remove(file, ignored);
        throw GenerationError("Local AI could not prepare its input file: " + reason);
    }
    out.close();
}

void remove_quietly(const fs::path& file) {
    if (!file.empty()) {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

// The process id in a hand-over file's name, or -1 when the name is not one of ours.
std::int64_t owner_of(const std::string& name) {
    if (name.rfind(RUNNER_INPUT_PREFIX, 0) != 0) {
        return -1;
    }
    const char* first = name.data() + RUNNER_INPUT_PREFIX.size();
    const char* last = name.data() + name.size();
    std::int64_t pid = -1;
    const auto [end, error] = std::from_chars(first, last, pid);
    if (error != std::errc() || end == first || end == last || *end != '-' || pid <= 0) {
        return -1;
    }
    return pid;
}

}  // namespace

RunnerInputs::RunnerInputs(const fs::path& folder, const std::string& prompt,
                           const std::string& grammar) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        throw GenerationError("Local AI could not prepare its input folder: " + ec.message());
    }
    const std::string stem = std::string(RUNNER_INPUT_PREFIX) +
                             std::to_string(platform::current_process_id()) + "-" +
                             random_id::hex_digits(16);
    prompt_file_ = folder / paths::from_utf8(stem + ".prompt.txt");
    // The runner drops one line feed at the end of a prompt file; this one, so that a prompt
    // that ends in a line feed arrives whole.
    write_private_file(prompt_file_, prompt + "\n");
    if (!grammar.empty()) {
        grammar_file_ = folder / paths::from_utf8(stem + ".gbnf");
        try {
            write_private_file(grammar_file_, grammar);
        } catch (...) {
            remove_quietly(prompt_file_);
            throw;
        }
    }
}

RunnerInputs::~RunnerInputs() {
    remove_quietly(prompt_file_);
    remove_quietly(grammar_file_);
}

std::size_t remove_stale_runner_inputs(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::int64_t owner = owner_of(paths::to_utf8(it->path().filename()));
        if (owner < 0 || owner == platform::current_process_id() ||
            platform::process_alive(owner)) {
            continue;  // not ours, or its run may still be going
        }
        std::error_code remove_error;
        if (fs::remove(it->path(), remove_error)) {
            ++removed;
        }
    }
    return removed;
}

std::size_t remove_stale_runner_inputs() {
    try {
        return remove_stale_runner_inputs(paths::user_data_dir() / "temp");
    } catch (const std::exception&) {
        return 0;  // without user data there is nothing of ours to remove
    }
}

}  // namespace clipwise::generation
