#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "core/base/platform.h"

namespace clipwise::platform {
namespace {

TEST(PlatformStreams, CapturesStandardErrorFromCAndRawWritesThenRestoresIt) {
    const std::string captured = capture_standard_error([] {
        std::fputs("from stdio\n", stderr);
        (void)::write(STDERR_FILENO, "from write\n", 11);
    });
    EXPECT_EQ(captured, "from stdio\nfrom write\n");

    // A second capture sees only its own text: the first one let go of the stream.
    EXPECT_EQ(capture_standard_error([] { std::fputs("second", stderr); }), "second");
}

TEST(PlatformStreams, RestoresStandardErrorWhenTheBodyThrows) {
    EXPECT_THROW(capture_standard_error([] {
                     std::fputs("partial", stderr);
                     throw std::runtime_error("body failed");
                 }),
                 std::runtime_error);
    EXPECT_EQ(capture_standard_error([] { std::fputs("after", stderr); }), "after");
}

}  // namespace
}  // namespace clipwise::platform
