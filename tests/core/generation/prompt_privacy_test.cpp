// The transcript stays private while the real runner works on it: the prompt reaches the runner
// in a file only this user can read, never on a command line (which every account can read from
// /proc), and the file is gone after a finished run, after a stop, and, when the program itself
// was killed, after the program's next start. Linux only: the test reads /proc.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "core/base/atomic_file.h"
#include "core/generation/runner_inputs.h"
#include "core/generation/runner_runtime.h"
#include "test_support/temp_dir.h"
#include "test_support/tools.h"
#include "test_support/transcript_shapes.h"

namespace clipwise::generation {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ProcessView {
    long pid = 0;
    long parent = 0;
    std::vector<std::string> arguments;
};

// The bytes of a file; of a /proc file whose process ends while it is read, what came before.
// (A stream would throw here: the kernel answers the read of a vanished process with ESRCH.)
std::string read_all(const fs::path& file) {
    std::string text;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// Every process this account can see, with its parent and its command line.
std::vector<ProcessView> all_processes() {
    std::vector<ProcessView> found;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        ProcessView view;
        view.pid = std::stol(name);
        const std::string status = read_all(it->path() / "status");
        if (const auto at = status.find("\nPPid:"); at != std::string::npos) {
            view.parent = std::strtol(status.c_str() + at + 6, nullptr, 10);
        }
        const std::string cmdline = read_all(it->path() / "cmdline");
        std::size_t start = 0;
        while (start < cmdline.size()) {
            const std::size_t end = cmdline.find('\0', start);
            view.arguments.push_back(cmdline.substr(start, end - start));
            start = end == std::string::npos ? cmdline.size() : end + 1;
        }
        found.push_back(std::move(view));
    }
    return found;
}

// What the watcher saw while a run went on.
struct Sightings {
    std::vector<std::string> runner_arguments;  // of the first sighting
    bool prompt_file_private = false;
    std::string prompt_file_text;
    std::vector<std::string> leaks;  // command lines holding the secret
};

// Looks at /proc until `done` says so: records any command line that holds `secret`, and the
// first runner child of `parent` with its prompt file.
class Watcher {
public:
    Watcher(std::string secret, long parent) : secret_(std::move(secret)), parent_(parent) {}

    void look() {
        for (const ProcessView& process : all_processes()) {
            std::string joined;
            for (const std::string& argument : process.arguments) {
                joined += argument + " ";
            }
            if (joined.find(secret_) != std::string::npos) {
                seen_.leaks.push_back(joined);
            }
            if (process.parent != parent_ || process.arguments.empty() ||
                fs::path(process.arguments[0]).filename() != "llama-cli" || runner_seen()) {
                continue;
            }
            seen_.runner_arguments = process.arguments;
            if (const auto file = prompt_file()) {
                struct stat info {};
                if (::stat(file->c_str(), &info) == 0) {
                    seen_.prompt_file_private = (info.st_mode & 0777) == 0600;
                    seen_.prompt_file_text = read_all(*file);
                }
            }
            runner_pid_ = process.pid;
            runner_flag_.store(true);
        }
    }

    bool runner_seen() const { return runner_flag_.load(); }
    long runner_pid() const { return runner_pid_; }
    const Sightings& sightings() const { return seen_; }

    std::optional<fs::path> prompt_file() const {
        const auto& arguments = seen_.runner_arguments;
        for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
            if (arguments[i] == "-f") {
                return fs::path(arguments[i + 1]);
            }
        }
        return std::nullopt;
    }

private:
    std::string secret_;
    long parent_;
    long runner_pid_ = 0;
    std::atomic<bool> runner_flag_{false};
    Sightings seen_;
};

class PromptPrivacy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(runner_)) << "run scripts/setup";
        ASSERT_TRUE(fs::is_regular_file(model_))
            << "the SmolLM2 test model is missing; run scripts/setup";
        config_.threads = 1;
        config_.ctx_size = 2048;
        config_.max_tokens = 24;
        config_.seed = 3;
    }

    // Runs one completion on a worker thread while the test thread watches /proc.
    void run_watched(const std::string& prompt, const std::string& secret, bool stop_at_sight) {
        Watcher watcher(secret, static_cast<long>(::getpid()));
        std::atomic<bool> finished{false};
        std::exception_ptr failure;
        std::thread worker([&] {
            try {
                run_completion(
                    prompt, model_, config_, runner_,
                    [&] { return stop_at_sight && watcher.runner_seen(); }, 600.0);
            } catch (...) {
                failure = std::current_exception();
            }
            finished.store(true);
        });
        const auto give_up = Clock::now() + std::chrono::minutes(5);
        while (!finished.load() && Clock::now() < give_up) {
            watcher.look();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        worker.join();
        const Sightings& seen = watcher.sightings();
        EXPECT_TRUE(watcher.runner_seen()) << "the runner was never seen running";
        EXPECT_EQ(seen.leaks, std::vector<std::string>{});
        ASSERT_TRUE(watcher.prompt_file().has_value());
        EXPECT_EQ(watcher.prompt_file()->parent_path().parent_path(), temp_folder());
        EXPECT_TRUE(seen.prompt_file_private);
        EXPECT_EQ(seen.prompt_file_text, prompt + "\n");
        if (stop_at_sight) {
            EXPECT_TRUE(failure != nullptr);
            try {
                std::rethrow_exception(failure);
            } catch (const GenerationCancelled&) {
            } catch (const std::exception& error) {
                ADD_FAILURE() << "not a stop: " << error.what();
            }
        } else if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
        }
        EXPECT_FALSE(fs::exists(*watcher.prompt_file()));
        EXPECT_TRUE(!fs::exists(temp_folder()) || fs::is_empty(temp_folder()));
    }

    fs::path temp_folder() const { return user_data_.path() / "temp"; }

    test_support::ScopedUserData user_data_;
    const fs::path runner_ = fs::path(CLIPWISE_TEST_RUNNER_DIR) / "llama-cli";
    const fs::path model_ = CLIPWISE_TEST_SMOLLM2_GGUF;
    RunnerConfig config_ = RunnerConfig::cpu_baseline();
};

TEST_F(PromptPrivacy, FinishedAndStoppedRunsLeaveNothingAndShowNothing) {
    const std::string secret = "Marguerite's unpublished rye ratio is 73 to 27";
    const std::string prompt = "Transcript:\n" + secret + ".\nSay one word about bread.";
    {
        SCOPED_TRACE("finished run");
        run_watched(prompt, secret, false);
    }
    {
        SCOPED_TRACE("stopped run");
        run_watched(prompt, secret, true);
    }
}

// The program is killed while its runner works; the runner's prompt file stays behind until the
// program starts again. A second program instance that is running keeps its own file.
TEST_F(PromptPrivacy, FilesOfAKilledProgramGoAtTheNextStart) {
    const Transcript talk = test_support::talk_transcript({.minutes = 1});
    const std::string secret = talk.segments[3].text;
    test_support::TempDir dir;
    const fs::path transcript_file = dir.path() / "talk.json";
    write_file_atomic(transcript_file, talk.to_json());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CLIPWISE_USER_DATA_DIR", QString::fromStdString(user_data_.path()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    auto start_generation = [&](QProcess& program) {
        program.setProcessEnvironment(environment);
        program.setProgram(CLIPWISE_TEST_PROGRAM);
        program.setArguments({"generate", QString::fromStdString(transcript_file.string()),
                              "--device", "cpu", "--model-file",
                              QString::fromStdString(model_.string())});
        program.start();
        ASSERT_TRUE(program.waitForStarted(30000));
    };
    // Watches the program until its runner is seen (or it ends).
    auto watch = [&](QProcess& program, Watcher& watcher) {
        const auto give_up = Clock::now() + std::chrono::minutes(5);
        while (!watcher.runner_seen() && program.state() == QProcess::Running &&
               Clock::now() < give_up) {
            watcher.look();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(watcher.runner_seen()) << program.readAllStandardError().toStdString();
        EXPECT_EQ(watcher.sightings().leaks, std::vector<std::string>{});
        EXPECT_TRUE(watcher.sightings().prompt_file_private);
        EXPECT_NE(watcher.sightings().prompt_file_text.find(secret), std::string::npos);
    };

    QProcess killed;
    start_generation(killed);
    Watcher first(secret, static_cast<long>(killed.processId()));
    watch(killed, first);
    QProcess survivor;
    start_generation(survivor);
    Watcher second(secret, static_cast<long>(survivor.processId()));
    watch(survivor, second);
    ASSERT_TRUE(first.prompt_file() && second.prompt_file());

    // A crash: the program dies at once; its runner is ended too, as a crash would leave no one
    // to read its output.
    ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(30000));
    ::kill(static_cast<pid_t>(first.runner_pid()), SIGKILL);
    EXPECT_TRUE(fs::exists(*first.prompt_file())) << "the killed program left nothing to clean";

    // The next start, here a batch command that fails on its arguments, cleans up.
    const auto next = test_support::run_clipwise(CLIPWISE_TEST_PROGRAM, {"generate"},
                                                 user_data_.path(), std::chrono::seconds(60));
    EXPECT_TRUE(next.exited);
    EXPECT_FALSE(fs::exists(*first.prompt_file()));
    EXPECT_TRUE(fs::exists(*second.prompt_file())) << "the running instance's file was taken";

    survivor.kill();
    survivor.waitForFinished(30000);
    ::kill(static_cast<pid_t>(second.runner_pid()), SIGKILL);
}

}  // namespace
}  // namespace clipwise::generation
