#!/usr/bin/env python3
"""Writes small speaker-diarization models that sherpa-onnx accepts, for the tests.

The real pinned models cannot be downloaded on a test machine, so these stand in for them with
the same inputs, outputs and metadata, and with a behaviour simple enough to reason about:

segmentation.int8.onnx  pyannote-style: audio windows (N, 1, T) -> per-frame scores over the
                        seven powerset classes (N, frames, 7). A frame is speech when its energy
                        is above a threshold; a strongly periodic voice around 235-265 Hz (the
                        higher test voice) scores as local speaker 2, any other voice as local
                        speaker 1. Overlap classes never win.
embedding.onnx          3D-Speaker-style: fbank features (1, frames, 80) -> an 80-value embedding,
                        the average spectral shape over time (its mean over the bins removed), so
                        two different voices give clearly different directions.

Both files are padded (in the model's doc string) to exactly the byte sizes of the installed
files that the program's quick check compares, so that the real diarization child accepts a
folder made of them. A LICENSE stand-in of the installed size is written too.

Usage: make_diarization_models.py OUT_DIR SEGMENTATION_SIZE EMBEDDING_SIZE LICENSE_SIZE
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8

SAMPLE_RATE = 16000
WINDOW_SIZE = 10 * SAMPLE_RATE
RECEPTIVE_FIELD_SIZE = 991
RECEPTIVE_FIELD_SHIFT = 270
NUM_SPEAKERS = 3
NUM_CLASSES = 7  # silence, three single speakers, three pairs
SPEECH_ENERGY = 1e-4  # mean squared sample value above which a frame counts as speech
PERIODICITY_LAGS = (60, 64, 68)  # samples: about 235 to 265 Hz at 16 kHz
PERIODICITY_THRESHOLD = 0.25
FBANK_BINS = 80


def const(name, array):
    return numpy_helper.from_array(np.asarray(array, dtype=np.float32), name)


def frame_mean(nodes, source, out, length):
    """Mean of `source` over each receptive field (a strided convolution with equal weights)."""
    weight = f"{out}_weight"
    nodes.append(
        helper.make_node("Conv", [source, weight], [out], strides=[RECEPTIVE_FIELD_SHIFT])
    )
    return const(weight, np.full((1, 1, length), 1.0 / length))


def segmentation_model():
    nodes = []
    inits = [
        const("eps", 1e-10),
        const("log_threshold", np.log(SPEECH_ENERGY)),
        const("periodicity_threshold", PERIODICITY_THRESHOLD),
        const("sharpness", 20.0),
        const("zero", 0.0),
        const("never", -1e4),
        numpy_helper.from_array(
            np.array([0, 0, 0, 0, 0, max(PERIODICITY_LAGS)], dtype=np.int64), "pad_right"
        ),
    ]
    nodes.append(helper.make_node("Mul", ["x", "x"], ["x_squared"]))
    inits.append(frame_mean(nodes, "x_squared", "energy", RECEPTIVE_FIELD_SIZE))

    # Normalised autocorrelation at a few lags: x[t] * x[t + lag], averaged per frame, over the
    # frame energy. The signal is padded on the right so every product has the input's length.
    nodes.append(helper.make_node("Pad", ["x", "pad_right"], ["x_padded"]))
    nodes.append(helper.make_node("Shape", ["x"], ["x_shape"]))
    inits.append(numpy_helper.from_array(np.array([2], dtype=np.int64), "axis_time"))
    inits.append(numpy_helper.from_array(np.array([2], dtype=np.int64), "index_time"))
    nodes.append(helper.make_node("Gather", ["x_shape", "index_time"], ["length"], axis=0))
    correlations = []
    for lag in PERIODICITY_LAGS:
        inits.append(numpy_helper.from_array(np.array([lag], dtype=np.int64), f"lag_{lag}"))
        nodes.append(helper.make_node("Add", ["length", f"lag_{lag}"], [f"end_{lag}"]))
        nodes.append(
            helper.make_node(
                "Slice", ["x_padded", f"lag_{lag}", f"end_{lag}", "axis_time"], [f"shifted_{lag}"]
            )
        )
        nodes.append(helper.make_node("Mul", ["x", f"shifted_{lag}"], [f"product_{lag}"]))
        inits.append(
            frame_mean(nodes, f"product_{lag}", f"correlation_{lag}", RECEPTIVE_FIELD_SIZE)
        )
        correlations.append(f"correlation_{lag}")
    nodes.append(helper.make_node("Max", correlations, ["correlation"]))
    nodes.append(helper.make_node("Add", ["energy", "eps"], ["energy_safe"]))
    nodes.append(helper.make_node("Div", ["correlation", "energy_safe"], ["periodicity"]))

    # Scores: speech is the log energy over the threshold; the periodicity (squashed to -1..1)
    # decides between the two single speakers and can never outweigh clear silence.
    nodes.append(helper.make_node("Log", ["energy_safe"], ["log_energy"]))
    nodes.append(helper.make_node("Sub", ["log_energy", "log_threshold"], ["speech"]))
    nodes.append(helper.make_node("Sub", ["periodicity", "periodicity_threshold"], ["centred"]))
    nodes.append(helper.make_node("Mul", ["centred", "sharpness"], ["scaled"]))
    nodes.append(helper.make_node("Tanh", ["scaled"], ["voice"]))
    nodes.append(helper.make_node("Neg", ["speech"], ["score_silence"]))
    nodes.append(helper.make_node("Sub", ["speech", "voice"], ["score_low"]))
    nodes.append(helper.make_node("Add", ["speech", "voice"], ["score_high"]))
    nodes.append(helper.make_node("Mul", ["energy", "zero"], ["zeros"]))
    nodes.append(helper.make_node("Add", ["zeros", "never"], ["score_never"]))
    classes = ["score_silence", "score_low", "score_high"] + ["score_never"] * (NUM_CLASSES - 3)
    nodes.append(helper.make_node("Concat", classes, ["scores"], axis=1))
    nodes.append(helper.make_node("Transpose", ["scores"], ["frames"], perm=[0, 2, 1]))
    nodes.append(helper.make_node("LogSoftmax", ["frames"], ["y"], axis=-1))

    graph = helper.make_graph(
        nodes,
        "segmentation",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", 1, "T"])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, ["N", "F", NUM_CLASSES])],
        inits,
    )
    model = make_model(graph)
    set_metadata(
        model,
        {
            "model_type": "pyannote-segmentation-3.0",
            "version": "1",
            "model_author": "clipwise tests",
            "license": "test fixture",
            "sample_rate": SAMPLE_RATE,
            "window_size": WINDOW_SIZE,
            "window_shift": WINDOW_SIZE // 10,
            "receptive_field_size": RECEPTIVE_FIELD_SIZE,
            "receptive_field_shift": RECEPTIVE_FIELD_SHIFT,
            "num_speakers": NUM_SPEAKERS,
            "powerset_max_classes": 2,
            "num_classes": NUM_CLASSES,
        },
    )
    return model


def embedding_model():
    nodes = [
        helper.make_node("ReduceMean", ["x"], ["spectrum"], axes=[1], keepdims=0),
        helper.make_node("ReduceMean", ["spectrum"], ["level"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["spectrum", "level"], ["embedding"]),
    ]
    graph = helper.make_graph(
        nodes,
        "embedding",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", FBANK_BINS])],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, ["N", FBANK_BINS])],
    )
    model = make_model(graph)
    set_metadata(
        model,
        {
            "framework": "3d-speaker",
            "language": "English",
            "url": "none",
            "comment": "test fixture",
            "output_dim": FBANK_BINS,
            "sample_rate": SAMPLE_RATE,
            "normalize_samples": 1,
        },
    )
    return model


def make_model(graph):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    return model


def set_metadata(model, values):
    for key, value in values.items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = str(value)


def varint_size(value):
    size = 1
    while value >= 0x80:
        value >>= 7
        size += 1
    return size


def padded_bytes(model, size):
    """The serialised model, grown to exactly `size` bytes through its doc string."""
    model.ClearField("doc_string")
    base = len(model.SerializeToString())
    note = b"Generated test model, padded to the size of the installed file. "
    for length_bytes in range(1, 6):
        pad = size - base - 1 - length_bytes
        if pad >= len(note) and varint_size(pad) == length_bytes:
            model.doc_string = (note + b" " * (pad - len(note))).decode("ascii")
            data = model.SerializeToString()
            if len(data) == size:
                return data
    raise SystemExit(f"cannot pad a {base}-byte model to {size} bytes")


def write(path, data):
    temporary = path + ".part"
    with open(temporary, "wb") as handle:
        handle.write(data)
    os.replace(temporary, path)


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    out_dir = sys.argv[1]
    segmentation_size, embedding_size, license_size = (int(value) for value in sys.argv[2:])
    os.makedirs(out_dir, exist_ok=True)
    write(os.path.join(out_dir, "segmentation.int8.onnx"),
          padded_bytes(segmentation_model(), segmentation_size))
    write(os.path.join(out_dir, "embedding.onnx"), padded_bytes(embedding_model(), embedding_size))
    text = b"Test stand-in for the segmentation model's licence.\n"
    write(os.path.join(out_dir, "LICENSE.pyannote-segmentation.txt"),
          (text * (license_size // len(text) + 1))[:license_size])


if __name__ == "__main__":
    main()
