#pragma once

// The tiny.en test model loaded as the speech tests use it: int8 on the CPU, with the
// voice-activity filter's weights when asked for.

#include <memory>

#include "core/speech/whisper_engine.h"

namespace clipwise::speech {

inline std::unique_ptr<WhisperEngine> load_tiny_engine(bool with_voice_activity) {
    WhisperLoadOptions load;
    load.model_dir = CLIPWISE_TEST_WHISPER_MODEL_DIR;
    load.compute_type = "int8";
    if (with_voice_activity) {
        load.vad_weights = CLIPWISE_TEST_SILERO_VAD_WEIGHTS;
    }
    return load_whisper_engine(load);
}

}  // namespace clipwise::speech
