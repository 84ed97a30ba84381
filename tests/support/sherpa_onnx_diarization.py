#!/usr/bin/env python3
"""sherpa-onnx's own speaker diarization of one recording, with its Python package and the
library's defaults for everything the program does not set: prints one JSON object with the
turns and the seconds the run took (model loading included), for the diarization benchmark
and the test that compares the program with it.

Usage: sherpa_onnx_diarization.py MODEL_DIR WAV NUM_SPEAKERS
"""

import json
import sys
import time
import wave

import numpy as np
import sherpa_onnx


def main():
    model_dir, wav_path, speakers = sys.argv[1], sys.argv[2], int(sys.argv[3])
    started = time.monotonic()
    config = sherpa_onnx.OfflineSpeakerDiarizationConfig(
        segmentation=sherpa_onnx.OfflineSpeakerSegmentationModelConfig(
            pyannote=sherpa_onnx.OfflineSpeakerSegmentationPyannoteModelConfig(
                model=f"{model_dir}/segmentation.int8.onnx"
            ),
        ),
        embedding=sherpa_onnx.SpeakerEmbeddingExtractorConfig(model=f"{model_dir}/embedding.onnx"),
        clustering=sherpa_onnx.FastClusteringConfig(num_clusters=speakers, threshold=0.5),
        min_duration_on=0.3,
        min_duration_off=0.5,
    )
    if not config.validate():
        raise SystemExit("error: sherpa-onnx rejects the configuration")
    diarizer = sherpa_onnx.OfflineSpeakerDiarization(config)
    with wave.open(wav_path) as audio:
        if audio.getframerate() != diarizer.sample_rate or audio.getnchannels() != 1:
            raise SystemExit("error: the recording is not 16 kHz mono")
        frames = audio.readframes(audio.getnframes())
    samples = np.frombuffer(frames, dtype=np.int16).astype(np.float32) / 32768.0
    result = diarizer.process(samples).sort_by_start_time()
    turns = [{"start": r.start, "end": r.end, "speaker": r.speaker} for r in result]
    print(json.dumps({"seconds": time.monotonic() - started, "turns": turns}))


if __name__ == "__main__":
    main()
