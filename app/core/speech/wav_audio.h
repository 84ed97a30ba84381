#pragma once

#include <filesystem>
#include <vector>

namespace clipwise::speech {

// The samples of a RIFF/WAVE file as mono floats in [-1, 1]: integer PCM of 8, 16, 24 or 32
// bits or 32/64-bit float, plain or "extensible"; channels are averaged. A data chunk whose size
// is unknown (written to a pipe) runs to the end of the file. The file must be at
// `required_rate` Hz. Throws WhisperAudioError.
std::vector<float> read_wav_mono(const std::filesystem::path& path, int required_rate = 16000);

}  // namespace clipwise::speech
