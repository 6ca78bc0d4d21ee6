"""Writes the acceptance hub's stand-in for the public speaker-segmentation release.

usage: two_voice_segmentation.py MODEL_PATH
The tiny public stand-in gives every speech frame of a window one speaker, so a window holding
both of a recording's voices comes out as one; the acceptance recordings shape their two voices
apart in the spectrum (one below 900 Hz, one above 1.2 kHz), and this one labels each frame by
it: speaker 1 where most of the frame's energy is low, speaker 2 where it is high. Same tensor
names, types and shapes as the release: 589 frames of 272 samples, powerset log-probabilities.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def segmentation(path):
    # A frame's high share: the energy of its sample-to-sample differences over its own energy,
    # at most 0.12 for sound below 900 Hz and at least 0.22 for sound above 1.2 kHz.
    nodes = [
        helper.make_node("Shape", ["input_values"], ["shape"]),
        helper.make_node("Gather", ["shape", "two"], ["length"], axis=0),
        helper.make_node("Sub", ["paddedLength", "length"], ["padCount"]),
        helper.make_node("Concat", ["zeros5", "padCount"], ["pads"], axis=0),
        helper.make_node("Pad", ["input_values", "pads"], ["padded"]),
        helper.make_node("Reshape", ["padded", "frameShape"], ["framed"]),
        helper.make_node("ReduceSumSquare", ["framed"], ["frameEnergy"], axes=[2], keepdims=1),
        helper.make_node("Greater", ["frameEnergy", "silenceLevel"], ["speech"]),
        helper.make_node("Slice", ["framed", "one", "end", "two"], ["later"]),
        helper.make_node("Slice", ["framed", "zero", "minusOne", "two"], ["earlier"]),
        helper.make_node("Sub", ["later", "earlier"], ["steps"]),
        helper.make_node("ReduceSumSquare", ["steps"], ["stepEnergy"], axes=[2], keepdims=1),
        helper.make_node("Mul", ["frameEnergy", "highShare"], ["highLimit"]),
        helper.make_node("Greater", ["stepEnergy", "highLimit"], ["high"]),
        helper.make_node("Where", ["high", "speakerTwo", "speakerOne"], ["speakerScores"]),
        helper.make_node("Where", ["speech", "speakerScores", "silence"], ["raw"]),
        helper.make_node("LogSoftmax", ["raw"], ["logits"], axis=-1),
    ]

    def row(active):
        scores = np.full((1, 1, 7), -8.0, dtype=np.float32)
        scores[0, 0, active] = 8.0
        return scores
    inits = [const("two", np.array([2], dtype=np.int64)), const("one", np.array([1], dtype=np.int64)),
             const("zero", np.array([0], dtype=np.int64)), const("end", np.array([2**62], dtype=np.int64)),
             const("minusOne", np.array([-1], dtype=np.int64)),
             const("paddedLength", np.array([589 * 272], dtype=np.int64)),
             const("zeros5", np.zeros(5, dtype=np.int64)),
             const("frameShape", np.array([-1, 589, 272], dtype=np.int64)),
             const("silenceLevel", np.array(1e-4, dtype=np.float32)),
             const("highShare", np.array(0.16, dtype=np.float32)),
             const("speakerOne", row(1)), const("speakerTwo", row(2)), const("silence", row(0))]
    graph = helper.make_graph(
        nodes, "segmentation",
        [helper.make_tensor_value_info("input_values", TensorProto.FLOAT, ["N", 1, "T"])],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", 589, 7])], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="tests")
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    onnx.save_model(model, path)


if __name__ == "__main__":
    try:
        segmentation(sys.argv[1])
    except Exception as failure:  # the caller reads standard output only
        print(f"{type(failure).__name__}: {failure}")
        sys.exit(1)
