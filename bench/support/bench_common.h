#pragma once

// What the transcription benchmarks share besides the talk: the Python environment of the
// faster-whisper peer, the machine's load and medians.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace clipwise::bench {

// The python of the faster-whisper environment, installed on first use by
// `source_dir`/scripts/bench-peers; nullopt (with the reason printed) when that fails.
std::optional<std::string> peer_python(const std::filesystem::path& source_dir);

// The 1-, 5- and 15-minute load averages as the system shows them.
std::string load_average();

// The middle value (the upper one of an even count); 0 for none.
double median(std::vector<double> values);

// The most memory this process has held so far, in MiB.
double peak_rss_mib();

}  // namespace clipwise::bench
