#pragma once

// What the program can really do on this computer for local transcription: ffmpeg and ffprobe,
// the Whisper engine, the Whisper model of the selected quality and a usable CUDA device,
// condensed into the overall state the sidebar's engine label shows. Probing creates no models
// and downloads nothing; it is safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clipwise::diagnostics {

inline constexpr std::string_view OK = "ok";
inline constexpr std::string_view MISSING = "missing";
inline constexpr std::string_view UNKNOWN = "unknown";

inline constexpr std::string_view READY = "ready";
inline constexpr std::string_view PARTIAL = "partial";
inline constexpr std::string_view SETUP_REQUIRED = "setup";

struct ComponentState {
    std::string key;
    std::string status;
    std::string detail;

    bool ok() const { return status == OK; }
};

struct HealthReport {
    ComponentState ffmpeg{"ffmpeg", std::string(MISSING), ""};
    ComponentState ffprobe{"ffprobe", std::string(MISSING), ""};
    ComponentState whisper_runtime{"whisper_runtime", std::string(MISSING), ""};
    ComponentState whisper_model{"whisper_model", std::string(MISSING), ""};  // detail: model id
    ComponentState gpu{"gpu", std::string(UNKNOWN), ""};

    // The five states in the order above.
    std::vector<ComponentState> components() const;
    // ffmpeg, the engine and the model are all there.
    bool transcription_ready() const;
    // "setup" unless ffmpeg and the engine are there, else "partial" unless the model is there,
    // else "ready". ffprobe and the GPU never change it.
    std::string overall() const;
};

// A report from plain answers; probes nothing. An absent GPU answer reads "unknown".
HealthReport build_report(bool ffmpeg_found, bool ffprobe_found, bool whisper_runtime_ok,
                          bool model_present, std::optional<bool> gpu_available,
                          std::string model_label = {});

// Probes this computer for a transcription quality ("Fast", "Balanced", "High Quality").
HealthReport probe_health(std::string_view quality = "Balanced");

}  // namespace clipwise::diagnostics
