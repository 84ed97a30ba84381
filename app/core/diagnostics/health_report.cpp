/*
 * Turns yes/no answers about local tools into status strings and condenses them into one overall
 * state. probe_health gathers the answers from the media and speech lookups, and build_report,
 * which looks nothing up itself, maps them onto the report's fields. The verdicts are derived from
 * the stored statuses on each call, so changing a status changes them at once.
 */
#include "core/diagnostics/health_report.h"

#include "core/media/media_tools.h"
#include "core/speech/whisper_models.h"

namespace clipwise::diagnostics {

namespace {

std::string found(bool present) {
    return std::string(present ? OK : MISSING);
}

}  // namespace

std::vector<ComponentState> HealthReport::components() const {
    return {ffmpeg, ffprobe, whisper_runtime, whisper_model, gpu};
}

bool HealthReport::transcription_ready() const {
    return ffmpeg.ok() && whisper_runtime.ok() && whisper_model.ok();
}

std::string HealthReport::overall() const {
    if (!ffmpeg.ok() || !whisper_runtime.ok()) {
        return std::string(SETUP_REQUIRED);
    }
    return std::string(whisper_model.ok() ? READY : PARTIAL);
}

HealthReport build_report(bool ffmpeg_found, bool ffprobe_found, bool whisper_runtime_ok,
                          bool model_present, std::optional<bool> gpu_available,
                          std::string model_label) {
    HealthReport report;
    report.ffmpeg.status = found(ffmpeg_found);
    report.ffprobe.status = found(ffprobe_found);
    report.whisper_runtime.status = found(whisper_runtime_ok);
    report.whisper_model.status = found(model_present);
    report.whisper_model.detail = std::move(model_label);
    // The optional is tested before it is read, which keeps an empty one apart from a false one:
    // empty gives "unknown", false gives "missing".
    report.gpu.status = gpu_available ? found(*gpu_available) : std::string(UNKNOWN);
    return report;
}

HealthReport probe_health(std::string_view quality) {
    const std::string model_id = speech::model_for_quality(quality);
    std::optional<bool> gpu;
    // Only the GPU query is guarded; an exception from one of the other probes leaves this
    // function.
    try {
        gpu = speech::cuda_available();
    } catch (...) {
        // No answer: the GPU reads "unknown".
    }
    const bool ffmpeg_found = media::find_ffmpeg().has_value();
    const bool ffprobe_found = media::find_ffprobe().has_value();
    return build_report(ffmpeg_found, ffprobe_found, speech::whisper_engine_available(),
                        speech::whisper_model_installed(model_id), gpu, model_id);
}

}  // namespace clipwise::diagnostics
