/*
 * Loads the sherpa-onnx library from the program's runtime folder and checks that it agrees with
 * this build on version, configuration layout and the text a configuration prints as. Loading
 * comes first because the layout check runs against the loaded library, while describe_config
 * needs no library at all. An empty folder and a folder with another version must both be refused
 * with a RuntimeError that says why.
 */
#include "core/speech/sherpa_onnx_api.h"

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace clipwise::speech::sherpa {
namespace {

TEST(SherpaOnnxRuntime, LoadsThePinnedLibraryBesideTheProgram) {
    auto runtime = Runtime::load(runtime_dir());
    EXPECT_EQ(runtime->version(), "1.13.3");
    EXPECT_NE(runtime->api().get_git_sha1(), nullptr);
}

// The library prints the configuration it has read; equal text means every field was read at
// the offset this build writes it.
TEST(SherpaOnnxRuntime, LibraryReadsTheDeclaredConfigurationLayout) {
    auto runtime = Runtime::load(runtime_dir());
    EXPECT_NO_THROW(check_config_layout(*runtime));
}

TEST(SherpaOnnxRuntime, RefusesAMissingOrDifferentLibrary) {
    test_support::TempDir empty;
    // FAIL returns from the test instead of throwing, so the catch below cannot hide a load that
    // wrongly succeeds. An exception of another type fails the test too, because nothing here
    // catches it.
    try {
        Runtime::load(empty.path());
        FAIL() << "an empty folder loaded";
    } catch (const RuntimeError& error) {
        EXPECT_NE(std::string(error.what()).find("is missing"), std::string::npos) << error.what();
    }
    try {
        Runtime::load(CLIPWISE_TEST_OTHER_SHERPA_DIR);
        FAIL() << "a library of another version loaded";
    } catch (const RuntimeError& error) {
        // The whole message is compared, since it has to name both the version found and the one
        // needed.
        EXPECT_STREQ(error.what(),
                     "The sherpa-onnx runtime beside the program is version 1.12.0; this build "
                     "needs exactly 1.13.3.");
    }
}

TEST(SherpaOnnxRuntime, DescribesAConfigurationAsTheLibraryPrintsIt) {
    // The empty braces zero the fields that are not set below: embedding.debug stays 0 and prints
    // as False, while segmentation.debug = 1 prints as True.
    OfflineSpeakerDiarizationConfig config{};
    config.segmentation.pyannote.model = "/m/seg.onnx";
    config.segmentation.num_threads = 1;
    config.segmentation.debug = 1;
    config.segmentation.provider = "cpu";
    config.embedding.model = "/m/emb.onnx";
    config.embedding.num_threads = 1;
    config.embedding.provider = "cpu";
    config.clustering.num_clusters = 2;
    config.clustering.threshold = 0.5F;
    config.min_duration_on = 0.3F;
    config.min_duration_off = 0.5F;
    // Captured from sherpa-onnx 1.13.3 with debug output on.
    EXPECT_EQ(describe_config(config),
              "OfflineSpeakerDiarizationConfig(segmentation=OfflineSpeakerSegmentationModelConfig("
              "pyannote=OfflineSpeakerSegmentationPyannoteModelConfig(model=\"/m/seg.onnx\"), "
              "num_threads=1, debug=True, provider=\"cpu\"), "
              "embedding=SpeakerEmbeddingExtractorConfig(model=\"/m/emb.onnx\", num_threads=1, "
              "debug=False, provider=\"cpu\"), clustering=FastClusteringConfig(num_clusters=2, "
              "threshold=0.5), min_duration_on=0.3, min_duration_off=0.5)");
}

}  // namespace
}  // namespace clipwise::speech::sherpa
