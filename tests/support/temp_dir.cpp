#include "test_support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "core/base/path_text.h"
#include "test_support/scoped_variable.h"

namespace clipwise::test_support {

TempDir::TempDir() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("clipwise-test-" + std::to_string(random()));
        // create_directory returns false for an existing folder, so only a newly made one is
        // taken; otherwise another number is drawn.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have removed the owner's rights on the folder, which would block deletion. Error
    // codes keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

ScopedUserData::ScopedUserData() {
    if (auto value = environment_value("CLIPWISE_USER_DATA_DIR")) {
        previous_ = *value;
        had_previous_ = true;
    }
    set_environment_variable("CLIPWISE_USER_DATA_DIR", paths::to_utf8(dir_.path()));
}

ScopedUserData::~ScopedUserData() {
    set_environment_variable("CLIPWISE_USER_DATA_DIR",
                             had_previous_ ? std::optional<std::string>(previous_) : std::nullopt);
}

std::vector<std::string> entries_below(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    // An error ends the walk without throwing, so a missing folder gives an empty list.
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        found.push_back(std::filesystem::relative(it->path(), folder).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<std::filesystem::path> find_below(const std::filesystem::path& folder,
                                                const std::string& name) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename() == name) {
            return it->path();
        }
    }
    return std::nullopt;
}

}  // namespace clipwise::test_support
