#include "core/speech/transcription_choices.h"

#include "core/base/text.h"

namespace clipwise::speech {

namespace {

template <typename Choice, std::size_t N>
std::optional<Choice> parse_among(const std::array<Choice, N>& choices, std::string_view text) {
    const std::string wanted = text::to_lower(text);
    for (Choice choice : choices) {
        if (text::to_lower(to_string(choice)) == wanted) {
            return choice;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view to_string(Quality quality) {
    switch (quality) {
        case Quality::Fast:
            return "Fast";
        case Quality::HighQuality:
            return "High Quality";
        case Quality::Balanced:
            break;
    }
    return "Balanced";
}

std::string_view to_string(SpeakerMode mode) {
    switch (mode) {
        case SpeakerMode::Basic:
            return "basic";
        case SpeakerMode::Advanced:
            return "advanced";
        case SpeakerMode::Off:
            break;
    }
    return "off";
}

std::string_view to_string(DeviceMode mode) {
    switch (mode) {
        case DeviceMode::Gpu:
            return "gpu";
        case DeviceMode::Cpu:
            return "cpu";
        case DeviceMode::Auto:
            break;
    }
    return "auto";
}

std::string_view to_string(ComputeType type) {
    switch (type) {
        case ComputeType::Float16:
            return "float16";
        case ComputeType::Int8Float16:
            return "int8_float16";
        case ComputeType::Int8:
            return "int8";
        case ComputeType::Float32:
            return "float32";
        case ComputeType::Auto:
            break;
    }
    return "Auto";
}

std::optional<Quality> parse_quality(std::string_view text) {
    return parse_among(QUALITIES, text);
}

std::optional<SpeakerMode> parse_speaker_mode(std::string_view text) {
    return parse_among(SPEAKER_MODES, text);
}

std::optional<DeviceMode> parse_device_mode(std::string_view text) {
    return parse_among(DEVICE_MODES, text);
}

std::optional<ComputeType> parse_compute_type(std::string_view text) {
    return parse_among(COMPUTE_TYPES, text);
}

}  // namespace clipwise::speech
