#include "core/speech/sherpa_onnx_api.h"

#include <QLibrary>

#include <sstream>

#include "core/base/path_text.h"
#include "core/base/platform.h"

namespace clipwise::speech::sherpa {

namespace {

// A handle that is never unloaded: native code may leave threads or handlers behind.
QLibrary* open_library(const std::filesystem::path& file, std::string& error) {
    auto* library = new QLibrary(platform::to_qstring(file));
    if (!library->load()) {
        // The message belongs to the QLibrary object, so it is copied out before the delete.
        error = library->errorString().toStdString();
        delete library;
        return nullptr;
    }
    return library;
}

// Looks a function up by name and stores it in `target`, whose own type supplies the signature. A
// missing name throws, so code after a call can rely on a non-null pointer.
template <typename Function>
void resolve(QLibrary& library, const char* name, Function& target) {
    auto address = library.resolve(name);
    if (address == nullptr) {
        throw RuntimeError(std::string("The sherpa-onnx runtime lacks the function ") + name + ".");
    }
    // The cast checks nothing: a function with the same name but other parameters would be
    // accepted here. That is why `load` compares the version before it resolves the functions that
    // take records.
    target = reinterpret_cast<Function>(address);
}

// A null pointer is rendered like an empty string, as "". The text is not escaped, so backslashes
// in a path go through unchanged.
std::string quoted(const char* text) {
    return std::string("\"") + (text != nullptr ? text : "") + "\"";
}

std::string flag(std::int32_t value) {
    return value != 0 ? "True" : "False";
}

// A folder that does not exist, for model paths the library must look for and not find: it
// validates the configuration, finds no model and returns nothing, without loading anything.
std::filesystem::path missing_probe_dir() {
    // The process id keeps two running instances from picking the same name.
    auto probe_dir = std::filesystem::temp_directory_path() /
                     ("clipwise-layout-probe-" + std::to_string(platform::current_process_id()));
    std::error_code ec;
    // Each round appends to the name already tried, so the candidates end in -0, then -0-1, then
    // -0-1-2. If the file system query itself fails, `exists` returns false and the loop ends.
    for (int attempt = 0; std::filesystem::exists(probe_dir, ec); ++attempt) {
        probe_dir += "-" + std::to_string(attempt);
    }
    return probe_dir;
}

// Runs `create` (which must fail for want of model files) with the library's debug output
// collected, and compares that output with the rendering the declared layout expects.
template <typename Create, typename Destroy>
void expect_echo(const Runtime& runtime, const std::string& what, const std::string& expected,
                 Create&& create, Destroy&& destroy) {
    const void* created = nullptr;
    const std::string printed = runtime.capture_errors([&] { created = create(); });
    if (created != nullptr) {
        destroy(created);
        throw RuntimeError("The sherpa-onnx runtime accepted a " + what +
                           " whose model files do not exist.");
    }
    if (printed.find(expected) == std::string::npos) {
        throw RuntimeError("The sherpa-onnx runtime does not read the " + what +
                           " as this build lays it out. Expected it to read " + expected +
                           ", it printed: " + (printed.empty() ? std::string("nothing") : printed));
    }
}

}  // namespace

std::filesystem::path runtime_dir() {
    return platform::executable_path().parent_path();
}

std::string library_file_name() {
#if defined(_WIN32)
    return "sherpa-onnx-c-api.dll";
#elif defined(__APPLE__)
    return "libsherpa-onnx-c-api.dylib";
#else
    return "libsherpa-onnx-c-api.so";
#endif
}

std::shared_ptr<const Runtime> Runtime::load(const std::filesystem::path& dir) {
    const auto file = dir / library_file_name();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        throw RuntimeError("The sherpa-onnx runtime is missing: " +
                           paths::to_utf8(file.filename()) + " is not beside the program.");
    }
    std::string error;
    QLibrary* library = nullptr;
    std::shared_ptr<Runtime> runtime(new Runtime());
    // The library's debug output is how the layout check sees what it read.
    runtime->errors_ =
        platform::LibraryErrorOutput::around_load([&] { library = open_library(file, error); });
    if (library == nullptr) {
        throw RuntimeError("The sherpa-onnx runtime could not be loaded: " + error);
    }
    Api& api = runtime->api_;
    // The version first: only a library of the required version may be handed our records.
    resolve(*library, "SherpaOnnxGetVersionStr", api.get_version);
    const std::string found = runtime->version();
    if (found != kRequiredVersion) {
        throw RuntimeError("The sherpa-onnx runtime beside the program is version " +
                           (found.empty() ? std::string("(unknown)") : found) +
                           "; this build needs exactly " + kRequiredVersion + ".");
    }
    resolve(*library, "SherpaOnnxGetGitSha1", api.get_git_sha1);
    resolve(*library, "SherpaOnnxCreateOfflineSpeakerDiarization", api.create);
    resolve(*library, "SherpaOnnxDestroyOfflineSpeakerDiarization", api.destroy);
    resolve(*library, "SherpaOnnxOfflineSpeakerDiarizationGetSampleRate", api.get_sample_rate);
    resolve(*library, "SherpaOnnxOfflineSpeakerDiarizationProcess", api.process);
    resolve(*library, "SherpaOnnxOfflineSpeakerDiarizationResultGetNumSpeakers",
            api.result_num_speakers);
    resolve(*library, "SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments",
            api.result_num_segments);
    resolve(*library, "SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime",
            api.result_sorted_segments);
    resolve(*library, "SherpaOnnxOfflineSpeakerDiarizationDestroySegment", api.destroy_segments);
    resolve(*library, "SherpaOnnxOfflineSpeakerDiarizationDestroyResult", api.destroy_result);
    resolve(*library, "SherpaOnnxCreateSpeakerEmbeddingExtractor", api.create_extractor);
    resolve(*library, "SherpaOnnxDestroySpeakerEmbeddingExtractor", api.destroy_extractor);
    resolve(*library, "SherpaOnnxSpeakerEmbeddingExtractorDim", api.extractor_dim);
    resolve(*library, "SherpaOnnxSpeakerEmbeddingExtractorCreateStream",
            api.extractor_create_stream);
    resolve(*library, "SherpaOnnxOnlineStreamAcceptWaveform", api.stream_accept_waveform);
    resolve(*library, "SherpaOnnxOnlineStreamInputFinished", api.stream_input_finished);
    resolve(*library, "SherpaOnnxSpeakerEmbeddingExtractorIsReady", api.extractor_is_ready);
    resolve(*library, "SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding", api.extractor_compute);
    resolve(*library, "SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding",
            api.extractor_destroy_embedding);
    resolve(*library, "SherpaOnnxDestroyOnlineStream", api.destroy_stream);
    return runtime;
}

std::string Runtime::capture_errors(const std::function<void()>& body) const {
    return errors_ ? errors_->capture(body) : platform::capture_standard_error(body);
}

// Returns an empty string when the function is unresolved or yields null; `load` reports that as
// "(unknown)".
std::string Runtime::version() const {
    const char* text = api_.get_version != nullptr ? api_.get_version() : nullptr;
    return text != nullptr ? std::string(text) : std::string();
}

// The text must agree with the library's character for character, including field order, spaces
// and True/False. Floats use the default stream format, so a threshold of 0.25F gives
// `threshold=0.25` and 7 clusters give `num_clusters=7`. A change to the configuration record
// needs a matching change here.
std::string describe_config(const OfflineSpeakerDiarizationConfig& config) {
    std::ostringstream out;
    const auto& segmentation = config.segmentation;
    const auto& embedding = config.embedding;
    out << "OfflineSpeakerDiarizationConfig(segmentation=OfflineSpeakerSegmentationModelConfig("
        << "pyannote=OfflineSpeakerSegmentationPyannoteModelConfig(model="
        << quoted(segmentation.pyannote.model) << "), num_threads=" << segmentation.num_threads
        << ", debug=" << flag(segmentation.debug) << ", provider=" << quoted(segmentation.provider)
        << "), embedding=SpeakerEmbeddingExtractorConfig(model=" << quoted(embedding.model)
        << ", num_threads=" << embedding.num_threads << ", debug=" << flag(embedding.debug)
        << ", provider=" << quoted(embedding.provider)
        << "), clustering=FastClusteringConfig(num_clusters=" << config.clustering.num_clusters
        << ", threshold=" << config.clustering.threshold
        << "), min_duration_on=" << config.min_duration_on
        << ", min_duration_off=" << config.min_duration_off << ")";
    return out.str();
}

void check_config_layout(const Runtime& runtime) {
    const auto probe_dir = missing_probe_dir();
    const std::string segmentation_model = paths::to_utf8(probe_dir / "segmentation.onnx");
    const std::string embedding_model = paths::to_utf8(probe_dir / "embedding.onnx");

    // Every field a value that a shifted reading would not produce; exact binary fractions so
    // that the library's rendering of them is predictable.
    OfflineSpeakerDiarizationConfig config{};
    config.segmentation.pyannote.model = segmentation_model.c_str();
    config.segmentation.num_threads = 3;
    config.segmentation.debug = 1;  // makes the library print what it read
    config.segmentation.provider = "cpu";
    config.embedding.model = embedding_model.c_str();
    config.embedding.num_threads = 2;
    config.embedding.debug = 0;
    config.embedding.provider = "cpu";
    config.clustering.num_clusters = 7;
    config.clustering.threshold = 0.25F;
    config.min_duration_on = 0.75F;
    config.min_duration_off = 1.25F;

    const auto& api = runtime.api();
    expect_echo(
        runtime, "diarization configuration", describe_config(config),
        [&]() -> const void* { return api.create(&config); },
        [&](const void* created) {
            api.destroy(static_cast<const OfflineSpeakerDiarization*>(created));
        });
}

}  // namespace clipwise::speech::sherpa
