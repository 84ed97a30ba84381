#pragma once

// The platform half of run_process. process_runner.cpp supervises the run (stop requests,
// time limit, terminate → wait → kill, collecting the result); process_runner_posix.cpp and
// process_runner_windows.cpp start the child and run its stream threads.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/process_output.h"
#include "core/base/process_runner.h"

namespace clipwise::process::detail {

// The collectors of the child's two output streams. A collector thread that finds
// `stop_wanted()` newly true wakes the supervisor's wait_for_exit.
struct OutputStreams {
    OutputCollector standard_output;
    OutputCollector standard_error;

    bool stop_wanted() const {
        return standard_output.stop_wanted() || standard_error.stop_wanted();
    }
};

// Now plus `limit`, saturating: a limit too long to add means no deadline.
inline std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    if (limit >=
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)) {
        return Clock::time_point::max();
    }
    return now + limit;
}

// The threads that serve one child's streams: two collectors and, with input text, a writer.
class StreamThreads {
public:
    StreamThreads() = default;
    StreamThreads(const StreamThreads&) = delete;
    StreamThreads& operator=(const StreamThreads&) = delete;
    ~StreamThreads() { join(); }

    // Runs `body` on a new thread; throws std::system_error when no thread can be started.
    template <typename Body>
    void start(Body body) {
        std::lock_guard lock(mutex_);
        threads_.emplace_back([this, body = std::move(body)]() mutable {
            try {
                body();
            } catch (...) {
                // Out of memory or the like: this stream simply ends here.
            }
            std::lock_guard done_lock(mutex_);
            ++finished_;
            done_.notify_all();
        });
    }

    // True once every started thread has finished its body, waiting up to `limit` for that.
    bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, limit, [this] { return finished_ == threads_.size(); });
    }

    void join() {
        for (auto& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    std::size_t finished_ = 0;
};

// The children that are running now, each by the key that ends it with everything it started
// (POSIX: its process group; Windows: its job), for kill_running_children(). A key is removed
// before it stops being valid (the group leader is reaped, the job handle closed), so that an
// end never reaches a stranger.
template <typename Key>
class RunningChildren {
public:
    static RunningChildren& instance() {
        static RunningChildren children;
        return children;
    }
    void add(Key key) {
        std::lock_guard lock(mutex_);
        keys_.push_back(key);
    }
    void remove(Key key) {
        std::lock_guard lock(mutex_);
        keys_.erase(std::remove(keys_.begin(), keys_.end(), key), keys_.end());
    }
    template <typename End>
    void end_all(End end) {
        std::lock_guard lock(mutex_);
        for (const Key key : keys_) {
            end(key);
        }
    }

private:
    std::mutex mutex_;
    std::vector<Key> keys_;
};

// A started child. Terminating and killing reach the child and everything it started. The
// exited child stays unreaped (so its process id cannot be reused) until finish().
class Child {
public:
    virtual ~Child() = default;

    // Waits until the child has exited, a collector asked for attention, or `limit` passed.
    // True once the child has exited.
    virtual bool wait_for_exit(std::chrono::milliseconds limit) = 0;
    // Asks the child and its descendants to end.
    virtual void terminate_tree() = 0;
    // Ends the child and its descendants at once.
    virtual void kill_tree() = 0;
    // Waits up to `limit` for the stream threads to reach the end of their streams (and the
    // standard-input writer to finish). True when all have.
    virtual bool wait_for_streams(std::chrono::milliseconds limit) = 0;
    // Tells the stream threads that are still running to give up, joins them, reaps the child
    // and records how it ended. Called once the child has exited.
    virtual void finish(ProcessResult& result) = 0;
    // Gives up a child that did not end after it was killed: the stream threads give up and
    // are joined, and the child is left to the system without waiting for it (reaped whenever
    // it does end, where the system needs that). Nothing else is called afterwards.
    virtual void abandon() = 0;
};

// run_process once the child has started: supervises it to its end (stop request, time limit,
// terminate → wait → kill → wait) and collects the result. Takes a child of a test, too.
ProcessResult supervise_child(std::unique_ptr<Child> child, const ProcessOptions& options,
                              OutputStreams& streams, std::chrono::steady_clock::time_point start);

// Starts the program with its standard streams connected to `streams` (and to the input text
// or the null device). On failure returns nullptr and the system's reason in `error`.
std::unique_ptr<Child> start_child(const ProcessOptions& options, OutputStreams& streams,
                                   std::string& error);

}  // namespace clipwise::process::detail
