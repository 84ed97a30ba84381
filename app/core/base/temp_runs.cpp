/*
 * Creates, owns and clears folders named kind-pid-random inside a temp folder. A RunFolder deletes
 * its folder with all contents when it is destroyed, unless release or a move has emptied its
 * path. The process id in the name lets remove_abandoned tell folders of ended processes from
 * those of running ones, so create and is_run_folder_name must agree on the form of the name.
 */
#include "core/base/temp_runs.h"

#include <charconv>
#include <string>
#include <system_error>
#include <utility>

#include "core/base/errors.h"
#include "core/base/path_text.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/random_id.h"

namespace clipwise::temp_runs {

namespace fs = std::filesystem;

namespace {

constexpr int kRandomDigits = 8;

// Called from the destructor and a noexcept move, so a failed deletion is ignored; an empty path
// means nothing is owned.
void remove_quietly(const fs::path& folder) {
    if (!folder.empty()) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

bool all_of(std::string_view text, bool (*accept)(char)) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!accept(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

RunFolder::~RunFolder() {
    remove_quietly(path_);
}

RunFolder::RunFolder(RunFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

RunFolder& RunFolder::operator=(RunFolder&& other) noexcept {
    // Without this test, assigning an object to itself would delete the folder it still owns.
    if (this != &other) {
        remove_quietly(path_);
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

// `kind` has to consist of the letters a to z: it is not checked here, but is_run_folder_name
// refuses anything else, and remove_abandoned would then pass the folder over.
RunFolder RunFolder::create(std::string_view kind, const fs::path& temp) {
    std::error_code ec;
    fs::create_directories(temp, ec);
    const std::string prefix =
        std::string(kind) + "-" + std::to_string(platform::current_process_id()) + "-";
    // A clash of the random part is unlikely, but create_directory tells, and then another
    // name is tried.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const fs::path folder = temp / (prefix + random_id::hex_digits(kRandomDigits));
        if (fs::create_directory(folder, ec)) {
            RunFolder owned;
            owned.path_ = folder;
            return owned;
        }
        // A clash leaves `ec` clear and goes on to the next name; a real error stops the loop and
        // adds its text to the message.
        if (ec) {
            break;
        }
    }
    throw Error("Could not create a temporary folder in " + paths::to_utf8(temp) +
                (ec ? ": " + ec.message() : std::string()) + ".");
}

RunFolder RunFolder::create(std::string_view kind) {
    return create(kind, paths::sub_user_dir("temp"));
}

RunFolder RunFolder::adopt(const fs::path& folder) {
    RunFolder owned;
    owned.path_ = folder;
    return owned;
}

fs::path RunFolder::release() {
    return std::exchange(path_, {});
}

bool is_run_folder_name(std::string_view name, long long* process_id) {
    // Splits from the right: "export-4711-0a1b2c3d" gives "export", "4711" and "0a1b2c3d".
    // Refusing a hyphen at position 0 keeps `last - 1` from wrapping round.
    const auto last = name.rfind('-');
    if (last == std::string_view::npos || last == 0) {
        return false;
    }
    const auto middle = name.rfind('-', last - 1);
    if (middle == std::string_view::npos) {
        return false;
    }
    const std::string_view kind = name.substr(0, middle);
    const std::string_view pid = name.substr(middle + 1, last - middle - 1);
    const std::string_view random = name.substr(last + 1);
    const bool shaped =
        all_of(kind, [](char c) { return c >= 'a' && c <= 'z'; }) &&
        all_of(pid, [](char c) { return c >= '0' && c <= '9'; }) &&
        random.size() == kRandomDigits &&
        all_of(random, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (!shaped) {
        return false;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    // Too many digits for a long long are refused here.
    if (error != std::errc() || end != pid.data() + pid.size()) {
        return false;
    }
    if (process_id != nullptr) {
        *process_id = value;
    }
    return true;
}

int remove_abandoned(const fs::path& temp, bool include_own) {
    const long long own = platform::current_process_id();
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        // A link is never followed out of the folder.
        if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec)) {
            continue;
        }
        long long pid = 0;
        if (!is_run_folder_name(paths::to_utf8(it->path().filename()), &pid)) {
            continue;
        }
        // Folders with this process's own id go only with `include_own`, which must not be set
        // once this run has folders in use.
        const bool leftover = pid == own ? include_own : !platform::process_alive(pid);
        if (leftover) {
            std::error_code ignored;
            // Counts a folder only when it was removed without an error.
            if (fs::remove_all(it->path(), ignored) > 0 && !ignored) {
                ++removed;
            }
        }
    }
    return removed;
}

}  // namespace clipwise::temp_runs
