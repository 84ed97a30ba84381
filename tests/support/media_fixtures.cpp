/*
 * Builds small audio and video files by running external command-line tools, and reads back the
 * header fields of a WAV file. Both makers go through one helper that turns a failed tool run into
 * an exception, so a returned path means that the tool reported success. The WAV reader does not
 * depend on them: it walks the chunks of any RIFF/WAVE file itself.
 */
#include "test_support/media_fixtures.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/tools.h"

namespace clipwise::test_support {

namespace fs = std::filesystem;

namespace {

std::uint32_t little_endian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one: the bytes 80 3E
    // give 0x3E, then 0x3E80, which is 16000.
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Runs a tool found on the search path; throws with its error output when it fails.
void run_or_throw(const std::string& tool, const std::vector<std::string>& arguments) {
    const auto result = run_tool(tool, arguments);
    if (!result.succeeded()) {
        throw std::runtime_error(tool + " failed: " + result.start_error + result.stderr_text);
    }
}

}  // namespace

fs::path make_speech_wav(const fs::path& path, std::string_view text) {
    run_or_throw("espeak-ng", {"-w", path.string(), std::string(text)});
    return path;
}

fs::path make_video(const fs::path& path, double seconds, bool with_audio) {
    std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-loglevel",
                                          "error",    "-y",           "-f",
                                          "lavfi",    "-i",           "testsrc=size=64x48:rate=10"};
    if (with_audio) {
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=frequency=440"});
    }
    // Both generated inputs run without end, so -t is what stops the output. It has to follow the
    // last input to apply to the output file.
    arguments.insert(arguments.end(), {"-t", std::to_string(seconds), "-c:v", "mpeg4"});
    if (with_audio) {
        arguments.insert(arguments.end(), {"-c:a", "aac"});
    } else {
        arguments.push_back("-an");
    }
    arguments.push_back(path.string());
    run_or_throw("ffmpeg", arguments);
    return path;
}

WavFormat read_wav_format(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char riff[12];
    if (!in.read(reinterpret_cast<char*>(riff), sizeof riff) ||
        std::string(riff, riff + 4) != "RIFF" || std::string(riff + 8, riff + 12) != "WAVE") {
        throw std::runtime_error("not a RIFF/WAVE file: " + path.string());
    }
    WavFormat format;
    unsigned char chunk[8];
    while (in.read(reinterpret_cast<char*>(chunk), sizeof chunk)) {
        const std::string id(chunk, chunk + 4);
        const std::uint32_t size = little_endian(chunk + 4, 4);
        if (id == "fmt ") {
            unsigned char fmt[16];
            in.read(reinterpret_cast<char*>(fmt), sizeof fmt);
            format.audio_format = static_cast<int>(little_endian(fmt, 2));
            format.channels = static_cast<int>(little_endian(fmt + 2, 2));
            format.sample_rate = static_cast<int>(little_endian(fmt + 4, 4));
            format.bits_per_sample = static_cast<int>(little_endian(fmt + 14, 2));
            // Skips what a longer fmt chunk holds beyond 16 bytes, plus the pad byte after an odd
            // size: a size of 18 moves on by 2.
            in.seekg(size - sizeof fmt + (size % 2), std::ios::cur);
        } else if (id == "data") {
            format.data_bytes = size;
            // The samples are not read, so data_bytes is the size the header states, and a fmt
            // chunk placed after the data would not be seen.
            break;
        } else {
            in.seekg(size + (size % 2), std::ios::cur);
        }
    }
    return format;
}

}  // namespace clipwise::test_support
