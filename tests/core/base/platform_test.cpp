#include "core/base/platform.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/base/process_runner.h"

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

}  // namespace
}  // namespace clipwise::platform
