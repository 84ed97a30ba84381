#include "core/base/platform.h"

#include <chrono>
#include <cstdlib>

#ifdef __linux__
#include <sched.h>
#endif

#include <gtest/gtest.h>

#include <vector>

#include "core/base/process_runner.h"
#include "test_support/busy_processors.h"

namespace clipwise::platform {
namespace {

TEST(Platform, ProcessAliveTellsRunningFromEndedProcesses) {
    EXPECT_TRUE(process_alive(current_process_id()));
    EXPECT_FALSE(process_alive(0));
    EXPECT_FALSE(process_alive(-1));

    process::ProcessOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", "echo $$"};
    const process::ProcessResult result = process::run_process(options);
    ASSERT_TRUE(result.succeeded());
    const std::int64_t child = std::atoll(result.stdout_text.c_str());
    ASSERT_GT(child, 0);
    // The runner has reaped it, so not even a zombie is left.
    EXPECT_FALSE(process_alive(child));
}

#ifdef __linux__
// A `taskset`, a container's CPU set or a job object gives the program fewer processors than the
// machine has; the count follows the affinity, not the core count.
TEST(Platform, UsableProcessorsFollowTheAffinity) {
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(::sched_getaffinity(0, sizeof(original), &original), 0);
    EXPECT_EQ(usable_processor_count(), static_cast<unsigned>(CPU_COUNT(&original)));

    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &original)) {
            allowed.push_back(cpu);
        }
    }
    for (std::size_t count = 1; count <= allowed.size(); ++count) {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t i = 0; i < count; ++i) {
            CPU_SET(allowed[i], &some);
        }
        ASSERT_EQ(::sched_setaffinity(0, sizeof(some), &some), 0);
        EXPECT_EQ(usable_processor_count(), count);
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof(original), &original), 0);
}

// Idle processors are counted among the usable ones only: a processor this program may use
// that a spinning process keeps busy is not idle, whatever the rest of the machine does.
TEST(Platform, IdleProcessorsAreCountedAmongTheUsableOnes) {
    const auto all = idle_processors(std::chrono::milliseconds(200));
    ASSERT_TRUE(all.has_value());
    EXPECT_GE(*all, 0.0);
    EXPECT_LE(*all, static_cast<double>(usable_processor_count()) + 1e-9);

    const test_support::PinnedProcessors pinned(1);
    ASSERT_EQ(pinned.count(), 1);
    const test_support::Spinners spinner(1);
    const auto busy = idle_processors(std::chrono::milliseconds(300));
    ASSERT_TRUE(busy.has_value());
    EXPECT_LT(*busy, 0.3);
}
#endif

}  // namespace
}  // namespace clipwise::platform
