#include "core/speech/onnx_runtime_api.h"

#include <gtest/gtest.h>

#include <string>

#include "core/speech/sherpa_onnx_api.h"
#include "test_support/temp_dir.h"

namespace clipwise::speech::onnx {
namespace {

void expect_error(const std::function<void()>& call, const std::string& expected) {
    try {
        call();
        ADD_FAILURE() << "no error; expected one saying: " << expected;
    } catch (const OnnxError& error) {
        EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
    }
}

// Loading checks the declared table by a round trip through it; a model the runtime cannot
// parse comes back as an error, not a crash.
TEST(OnnxRuntime, LoadsTheLibraryBesideTheProgramAndRefusesWhatItCannotUse) {
    const auto runtime = Runtime::load(sherpa::runtime_dir());
    EXPECT_EQ(runtime->version(), "1.24.4");
    const std::string garbage = "not a model";
    expect_error([&] { runtime->open_session(garbage, 1); }, "could not load the model");

    test_support::TempDir empty;
    expect_error([&] { Runtime::load(empty.path()); }, "is not beside the program");
}

}  // namespace
}  // namespace clipwise::speech::onnx
