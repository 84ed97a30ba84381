#include "test_support/diarization_fixtures.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/base/json_io.h"
#include "core/base/process_runner.h"
#include "core/net/file_digest.h"
#include "core/speech/diarization_models.h"
#include "core/speech/wav_reader.h"

namespace clipwise::test_support {

namespace {

void run_tool(const std::string& program, const std::vector<std::string>& arguments) {
    process::ProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    const auto result = process::run_process(options);
    if (!result.succeeded()) {
        throw std::runtime_error(program + " failed: " + result.start_error + result.stderr_text);
    }
}

double duration_seconds(const std::filesystem::path& wav) {
    const auto info = speech::inspect_wav(wav);
    // Assumes 16-bit mono: 32000 data bytes at 16000 Hz are 16000 samples, so 1.0 second.
    return static_cast<double>(info.data_bytes / 2) / info.sample_rate;
}

}  // namespace

std::vector<speech::InstalledFile> make_test_model_folder(const std::filesystem::path& dir,
                                                          const std::filesystem::path& source) {
    std::filesystem::create_directories(dir);
    std::vector<speech::InstalledFile> manifest;
    for (const auto& file : speech::diarization_manifest()) {
        const auto from = source / file.name;
        std::filesystem::create_symlink(from, dir / file.name);
        manifest.push_back({file.name, static_cast<std::int64_t>(std::filesystem::file_size(from)),
                            net::sha256_file(from)});
    }
    speech::write_diarization_receipt(dir, manifest);
    return manifest;
}

std::filesystem::path real_diarization_models() {
    return CLIPWISE_TEST_SUPPORT_REAL_DIARIZATION_MODELS;
}

std::filesystem::path diarization_sample() {
    return CLIPWISE_TEST_SUPPORT_DIARIZATION_SAMPLE;
}

PeerDiarization sherpa_onnx_own_run(const std::filesystem::path& models,
                                    const std::filesystem::path& audio, int speakers) {
    process::ProcessOptions run;
    run.program = CLIPWISE_TEST_SUPPORT_DIARIZATION_PYTHON;
    run.arguments = {
        std::string(CLIPWISE_TEST_SUPPORT_SOURCE_DIR) + "/tests/support/sherpa_onnx_diarization.py",
        models.string(), audio.string(), std::to_string(speakers)};
    const auto result = process::run_process(run);
    PeerDiarization peer;
    const auto message = json::parse(result.stdout_text);
    if (!result.succeeded() || !message || !message->is_object()) {
        peer.error = result.start_error + result.stderr_text;
        return peer;
    }
    for (const auto& turn : json::get_array(*message, "turns")) {
        peer.turns.push_back({json::get_number(turn, "start"), json::get_number(turn, "end"),
                              static_cast<int>(json::get_integer(turn, "speaker"))});
    }
    peer.seconds = json::get_number(*message, "seconds");
    peer.ok = true;
    return peer;
}

std::vector<Utterance> make_two_voice_recording(const std::filesystem::path& wav) {
    struct Line {
        int voice;
        const char* text;
    };
    // The voices alternate, so each gap between lines is also a change of speaker.
    const Line lines[] = {
        {0, "The quarterly report shows strong growth in every region we serve."},
        {1, "Thank you, that is great news for the whole team and our partners."},
        {0, "We should start the new project next month after the budget review."},
        {1, "I agree, and I will prepare the plan and share it with everyone soon."},
    };
    const auto dir = wav.parent_path();
    const auto silence = dir / "silence.wav";
    // The length 0.8 must equal the step added to position below, or the returned times drift from
    // the audio.
    run_tool("/usr/bin/sox",
             {"-n", "-r", "16000", "-c", "1", "-b", "16", silence.string(), "trim", "0", "0.8"});
    std::vector<std::string> concat;
    std::vector<Utterance> utterances;
    double position = 0.0;
    int index = 0;
    for (const auto& line : lines) {
        const auto raw = dir / ("line" + std::to_string(index) + "-raw.wav");
        const auto resampled = dir / ("line" + std::to_string(index) + ".wav");
        ++index;
        run_tool("/usr/bin/espeak-ng",
                 {"-v", line.voice == 0 ? "en+m3" : "en+f4", "-p", line.voice == 0 ? "20" : "80",
                  "-w", raw.string(), line.text});
        // sox joins only inputs of one sample rate and channel count, so each line is brought to
        // the format of the silence.
        convert_wav(raw, resampled, {"-r", "16000", "-c", "1", "-b", "16"});
        const double length = duration_seconds(resampled);
        if (!concat.empty()) {
            concat.push_back(silence.string());
            // With lines of 4.0 and 3.5 seconds, the second utterance runs from 4.8 to 8.3.
            position += 0.8;
        }
        concat.push_back(resampled.string());
        utterances.push_back({position, position + length, line.voice});
        position += length;
    }
    concat.push_back(wav.string());
    // sox takes the last name as the output and joins the ones before it in order.
    run_tool("/usr/bin/sox", concat);
    return utterances;
}

void convert_wav(const std::filesystem::path& from, const std::filesystem::path& to,
                 const std::vector<std::string>& options) {
    // sox IN [output options] OUT
    std::vector<std::string> arguments{from.string()};
    // sox applies format options to the file named after them, so here they describe the output.
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(to.string());
    run_tool("/usr/bin/sox", arguments);
}

std::vector<std::int64_t> own_children_with_argument(std::string_view argument) {
    std::vector<std::int64_t> found;
    const auto self = static_cast<std::int64_t>(::getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream status(entry.path() / "status");
        std::string line;
        // Stays -1, which matches no process, when the process ends before its status can be read.
        std::int64_t parent = -1;
        while (std::getline(status, line)) {
            if (line.rfind("PPid:", 0) == 0) {
                parent = std::stoll(line.substr(5));
                break;
            }
        }
        if (parent != self) {
            continue;
        }
        std::ifstream cmdline_file(entry.path() / "cmdline", std::ios::binary);
        std::stringstream cmdline;
        cmdline << cmdline_file.rdbuf();
        // NUL bytes separate the arguments here, so a part of one argument matches, but not words
        // that span two.
        if (cmdline.str().find(argument) != std::string::npos) {
            found.push_back(std::stoll(name));
        }
    }
    return found;
}

std::string process_name(std::int64_t pid) {
    // Linux cuts this name to 15 characters; a process that is gone gives an empty string.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace clipwise::test_support
