#pragma once

// The choices a transcription is made with: quality, speaker labels, device and compute type.
// They travel as these enums; text appears only where a settings file, the command line, a
// receipt or the string table meets them, through the functions below. The texts are the
// stored setting values, so users' settings files keep working.

#include <array>
#include <optional>
#include <string_view>

namespace clipwise::speech {

// The model size and beam width: "Fast", "Balanced" or "High Quality" (also shown as is).
enum class Quality { Fast, Balanced, HighQuality };
// Speaker labels: "off", "basic" or "advanced".
enum class SpeakerMode { Off, Basic, Advanced };
// Where the engine runs: "auto" (the GPU when one works, else the CPU), "gpu" or "cpu".
enum class DeviceMode { Auto, Gpu, Cpu };
// The engine's number format: "Auto" (by device), "float16", "int8_float16", "int8", "float32".
enum class ComputeType { Auto, Float16, Int8Float16, Int8, Float32 };

inline constexpr std::array<Quality, 3> QUALITIES = {Quality::Fast, Quality::Balanced,
                                                     Quality::HighQuality};
inline constexpr std::array<SpeakerMode, 3> SPEAKER_MODES = {SpeakerMode::Off, SpeakerMode::Basic,
                                                             SpeakerMode::Advanced};
inline constexpr std::array<DeviceMode, 3> DEVICE_MODES = {DeviceMode::Auto, DeviceMode::Gpu,
                                                           DeviceMode::Cpu};
inline constexpr std::array<ComputeType, 5> COMPUTE_TYPES = {
    ComputeType::Auto, ComputeType::Float16, ComputeType::Int8Float16, ComputeType::Int8,
    ComputeType::Float32};

std::string_view to_string(Quality quality);
std::string_view to_string(SpeakerMode mode);
std::string_view to_string(DeviceMode mode);
std::string_view to_string(ComputeType type);

// The choice a text names, in any letter case; absent for any other text.
std::optional<Quality> parse_quality(std::string_view text);
std::optional<SpeakerMode> parse_speaker_mode(std::string_view text);
std::optional<DeviceMode> parse_device_mode(std::string_view text);
std::optional<ComputeType> parse_compute_type(std::string_view text);

}  // namespace clipwise::speech
