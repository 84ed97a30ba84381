#include "core/net/component_lock.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/base/json_io.h"
#include "core/base/platform.h"
#include "test_support/temp_dir.h"

namespace clipwise::net {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHolderVariable = "CLIPWISE_TEST_LOCK_HOLDER";

bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// When this test program is started with CLIPWISE_TEST_LOCK_HOLDER="lock\nready\nrelease", it
// is the other process of the cross-process test: it takes the lock, says so by creating
// "ready", holds the lock until "release" appears, and exits before any test runs.
const bool kIsLockHolder = [] {
    const char* paths = std::getenv(kHolderVariable);
    if (paths == nullptr) {
        return false;
    }
    std::istringstream lines(paths);
    std::string lock, ready, release;
    std::getline(lines, lock);
    std::getline(lines, ready);
    std::getline(lines, release);
    int status = 0;
    try {
        const ComponentLock held = component_lock(lock);
        std::ofstream(ready) << "held";
        if (!wait_for_file(release, 30s)) {
            status = 3;
        }
    } catch (const SetupBusyError&) {
        status = 2;
    } catch (...) {
        status = 4;
    }
    std::_Exit(status);
}();

std::filesystem::path test_program() {
    return platform::executable_path();
}

// The id of a process that existed a moment ago and has ended.
std::int64_t ended_process_id() {
    QProcess child;
    child.start("/bin/sleep", {"0.05"});
    EXPECT_TRUE(child.waitForStarted());
    const auto pid = static_cast<std::int64_t>(child.processId());
    EXPECT_TRUE(child.waitForFinished());
    return pid;
}

void write_lock(const std::filesystem::path& path, const std::string& content,
                std::chrono::hours age) {
    std::ofstream(path, std::ios::trunc) << content;
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

std::string text_of(const std::filesystem::path& path) {
    return json::read_text_file(path).value_or("<missing>");
}

TEST(ComponentLock, HoldsTheFileForItsScopeOnEveryPath) {
    test_support::TempDir dir;
    const auto path = dir.path() / "runtime" / "cpu" / ".setup.lock";
    const double before =
        static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
    {
        const ComponentLock lock = component_lock(path);
        EXPECT_EQ(lock.path(), path);
        const json::Json record = json::read_object_file(path);
        EXPECT_EQ(record.at("pid").get<std::int64_t>(), platform::current_process_id());
        ASSERT_TRUE(record.at("created").is_number_float());
        EXPECT_NEAR(record.at("created").get<double>(), before, 5.0);
        try {
            (void)component_lock(path);
            FAIL() << "a second holder got the lock";
        } catch (const SetupBusyError& error) {
            EXPECT_STREQ(error.what(), "Another local-AI setup or repair is already running.");
        }
        EXPECT_TRUE(std::filesystem::exists(path)) << "the refused attempt removed the lock";
    }
    EXPECT_FALSE(std::filesystem::exists(path));

    try {
        const ComponentLock lock = component_lock(path);
        throw std::runtime_error("setup failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(std::filesystem::exists(path));

    // A moved lock is released once, by its last owner.
    std::optional<ComponentLock> outer;
    {
        ComponentLock inner = component_lock(path);
        outer.emplace(std::move(inner));
    }
    EXPECT_TRUE(std::filesystem::exists(path));
    outer.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ComponentLock, StaleLocksGiveWayOnlyWhenOldAndOwnerless) {
    test_support::TempDir dir;
    const auto path = dir.path() / ".lock";
    const std::int64_t dead = ended_process_id();
    ASSERT_FALSE(lock_owner_running(dead));
    QProcess other;
    other.start("/bin/sleep", {"60"});
    ASSERT_TRUE(other.waitForStarted());
    const std::int64_t alive = other.processId();
    ASSERT_TRUE(lock_owner_running(alive));
    const std::int64_t own = platform::current_process_id();
    auto record = [](std::int64_t pid) {
        return "{\"pid\": " + std::to_string(pid) + ", \"created\": 1.5}";
    };

    struct Case {
        std::string name;
        std::string content;
        std::chrono::hours age;
        bool acquired;
    };
    const std::vector<Case> cases = {
        {"dead owner, 23 hours", record(dead), 23h, false},
        {"dead owner, 25 hours", record(dead), 25h, true},
        {"running owner, 25 hours", record(alive), 25h, false},
        {"running owner, 30 days", record(alive), 720h, false},
        {"this program, 30 days", record(own), 720h, false},
        {"unreadable record, 25 hours", "{not json", 25h, true},
        {"unreadable record, 1 hour", "{not json", 1h, false},
        {"no pid, 25 hours", "{\"created\": 1.0}", 25h, true},
        {"pid zero, 25 hours", record(0), 25h, true},
        {"negative pid, 25 hours", record(-4), 25h, true},
        {"pid as text, 25 hours", "{\"pid\": \"" + std::to_string(alive) + "\"}", 25h, true},
        {"empty file, 25 hours", "", 25h, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_lock(path, c.content, c.age);
        if (c.acquired) {
            const ComponentLock lock = component_lock(path);
            EXPECT_EQ(json::read_object_file(path).at("pid").get<std::int64_t>(), own);
        } else {
            EXPECT_THROW((void)component_lock(path), SetupBusyError);
            EXPECT_EQ(text_of(path), c.content) << "a lock in force was touched";
        }
        std::filesystem::remove(path);
    }
    other.kill();
    other.waitForFinished();
}

TEST(ComponentLock, ASecondProcessIsTurnedAwayWhileTheFirstHoldsTheLock) {
    test_support::TempDir dir;
    const auto lock = dir.path() / "models" / ".install.lock";
    const auto ready = dir.path() / "ready";
    const auto release = dir.path() / "release";
    QProcess holder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(
        kHolderVariable,
        QString::fromStdString(lock.string() + "\n" + ready.string() + "\n" + release.string()));
    holder.setProcessEnvironment(environment);
    holder.start(platform::to_qstring(test_program()), {});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(wait_for_file(ready, 30s)) << "the other process never took the lock";

    try {
        (void)component_lock(lock);
        FAIL() << "both processes held the lock";
    } catch (const SetupBusyError& error) {
        EXPECT_STREQ(error.what(), "Another local-AI setup or repair is already running.");
    }
    EXPECT_EQ(json::read_object_file(lock).at("pid").get<std::int64_t>(), holder.processId());

    std::ofstream(release) << "go";
    ASSERT_TRUE(holder.waitForFinished(30000));
    EXPECT_EQ(holder.exitCode(), 0);
    EXPECT_FALSE(std::filesystem::exists(lock));
    const ComponentLock mine = component_lock(lock);
    EXPECT_TRUE(std::filesystem::exists(lock));
}

}  // namespace
}  // namespace clipwise::net
