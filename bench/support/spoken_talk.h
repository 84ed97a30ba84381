#pragma once

// The spoken talk the transcription benchmarks run on: espeak-ng prose paragraphs with 2.5 s
// pauses, encoded to AAC in an .m4a file and decoded back to a 16 kHz WAV, as a real recording
// reaches the engine. A talk of N minutes is the first paragraphs that fill N minutes, so a
// shorter talk is the start of a longer one. The audio is kept under the build folder, keyed by
// a hash of the texts, so a second run starts at once.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace clipwise::bench {

struct Talk {
    std::string name;           // "10", "60", "180" (minutes)
    std::filesystem::path wav;  // 16 kHz, decoded from the AAC file
    std::string reference;      // the spoken text, one paragraph a line
    double seconds = 0.0;
    std::size_t paragraphs = 0;
};

// The folder below `binary_dir` that holds the talks of the current texts.
std::filesystem::path talk_cache(const std::filesystem::path& binary_dir);

// A talk of at least `minutes`, made in `cache` on first use.
Talk make_talk(const std::filesystem::path& cache, int minutes);

// Seconds of sound in a PCM WAV file, from its format and data chunks.
double wav_seconds(const std::filesystem::path& path);

// Runs a tool to completion; throws std::runtime_error with its error output when it fails.
void run_tool(const std::filesystem::path& program, std::vector<std::string> arguments);

std::filesystem::path sox();

}  // namespace clipwise::bench
