"""Writes the tiny Sortformer main models the streaming diarizer's tests and benchmark load.

usage: make_sortformer_graphs.py OUTPUT_FOLDER

The models take the real inputs (chunk [1,112,128], speaker cache [1,188,512], FIFO [1,40,512]
and their lengths) and give the real outputs. A model frame is the mean of its 8 mel frames; its
embedding is those 128 values followed by zeros. Speaker k is the tone voice whose peak mel band
is PEAKS[k]: its score is that band's level above the frame's mean level, and its probability
sigmoid(GAIN * (score - THRESHOLD) + PRIOR * (memory share - 0.5)), where the memory share is how
much of the valid cache and FIFO frames speaker k holds. So the predictions follow the voices and
still depend on the cache and FIFO. Written out in numpy by sortformer_reference.py.

Folders:
  Sortformer_v2.1.mlmodelc       "_out" output names, float32 embeddings, geometry metadata
  Sortformer_fallback.mlmodelc   the plain output names with float16 embeddings under
                                 "chunk_pre_encoder_embs_out", no metadata
  Sortformer_failing.mlmodelc    the first, but from a FIFO of 12 frames on its predictions stop
                                 before the chunk's, so a step's update fails
  SortformerOffline_v2.1.mlmodelc  the whole-window model ("mel" [1,128,3072] in)
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

F32, F16, I32, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64
TONES = [250.0, 600.0, 1400.0, 3200.0]
GAIN, THRESHOLD, PRIOR = 1.0, 6.0, 2.0
CHUNK, MELS, FIFO, CACHE, DIMS, SPEAKERS = 112, 128, 40, 188, 512, 4


def hz_to_mel(f):
    return f / 66.666664 if f < 1000 else np.log(f / 1000.0) / 0.068751775 + 15.000001


def mel_to_hz(m):
    return m * 66.666664 if m < 15.000001 else 1000.0 * np.exp((m - 15.000001) * 0.068751775)


def peak_band(tone, n_fft=512, n_mels=MELS, sr=16000):
    lo, hi = hz_to_mel(0.0), hz_to_mel(sr / 2)
    pts = [mel_to_hz(lo + (hi - lo) * i / (n_mels + 1)) for i in range(n_mels + 2)]
    best, weight = 0, -1.0
    for m in range(n_mels):
        l, c, r = pts[m], pts[m + 1], pts[m + 2]
        w = (tone - l) / (c - l) if l <= tone < c else ((r - tone) / (r - c) if c <= tone <= r else 0.0)
        w *= 2.0 / (r - l)
        if w > weight:
            best, weight = m, w
    return best


PEAKS = [peak_band(t) for t in TONES]


class Graph:
    def __init__(self):
        self.nodes, self.inits, self.count = [], [], 0

    def name(self, hint):
        self.count += 1
        return f"{hint}_{self.count}"

    def const(self, value, dtype=np.float32):
        name = self.name("c")
        self.inits.append(numpy_helper.from_array(np.array(value, dtype=dtype), name))
        return name

    def op(self, op_type, inputs, out=None, **attrs):
        out = out or self.name(op_type.lower())
        self.nodes.append(helper.make_node(op_type, inputs, [out], name=out, **attrs))
        return out

    def slice(self, x, starts, ends, axes):
        return self.op("Slice", [x, starts, ends, self.const(axes, np.int64)])


def scores(g, x):
    """[1, n, 128+] -> [1, n, 4]: the peak bands' level above the frame mean."""
    mel = g.op("Slice", [x, g.const([0], np.int64), g.const([MELS], np.int64), g.const([2], np.int64)])
    peaks = g.op("Gather", [mel, g.const(PEAKS, np.int64)], axis=2)
    mean = g.op("ReduceMean", [mel], axes=[2], keepdims=1)
    return g.op("Sub", [peaks, mean])


def activity(g, score):
    return g.op("Sigmoid", [g.op("Mul", [g.op("Sub", [score, g.const(THRESHOLD)]), g.const(GAIN)])])


def valid(g, probs, length):
    end = g.op("Cast", [length], to=I64)
    return g.op("Slice", [probs, g.const([0], np.int64), end, g.const([1], np.int64)])


def build(folder, fallback, failing=False):
    g = Graph()
    frames = g.op("ReduceMean", [g.op("Reshape", ["chunk", g.const([1, CHUNK // 8, 8, MELS], np.int64)])],
                  axes=[2], keepdims=0)
    cache = valid(g, activity(g, scores(g, "spkcache")), "spkcache_lengths")
    fifo = valid(g, activity(g, scores(g, "fifo")), "fifo_lengths")
    axes = g.const([1], np.int64)
    held = g.op("Add", [g.op("ReduceSum", [cache, axes], keepdims=1), g.op("ReduceSum", [fifo, axes], keepdims=1)])
    count = g.op("Cast", [g.op("Add", ["spkcache_lengths", "fifo_lengths"])], to=F32)
    share = g.op("Div", [held, g.op("Max", [count, g.const([1.0])])])
    bias = g.op("Mul", [g.op("Sub", [share, g.const(0.5)]), g.const(PRIOR)])
    logit = g.op("Add", [g.op("Mul", [g.op("Sub", [scores(g, frames), g.const(THRESHOLD)]), g.const(GAIN)]), bias])
    chunk_probs = g.op("Sigmoid", [logit])
    names = ("speaker_preds", "chunk_pre_encoder_lengths", "chunk_pre_encoder_embs_out") if fallback else \
            ("speaker_preds_out", "chunk_pre_encoder_lengths_out", "chunk_pre_encoder_embs_out")
    if failing:
        # From a FIFO of 12 frames on, the chunk's predictions are left out: the step's update fails.
        joined = g.op("Concat", [cache, fifo, chunk_probs], axis=1)
        total = g.op("Add", [g.op("Cast", [g.op("Add", ["spkcache_lengths", "fifo_lengths"])], to=I64),
                             g.const([CHUNK // 8], np.int64)])
        full = g.op("Cast", [g.op("Less", ["fifo_lengths", g.const([12], np.int32)])], to=I64)
        cut = g.op("Mul", [g.op("Sub", [g.const([1], np.int64), full]), g.const([CHUNK // 8], np.int64)])
        g.op("Slice", [joined, g.const([0], np.int64), g.op("Sub", [total, cut]), g.const([1], np.int64)], names[0])
    else:
        g.op("Concat", [cache, fifo, chunk_probs], names[0], axis=1)
    g.op("Div", [g.op("Add", ["chunk_lengths", g.const([7], np.int32)]), g.const([8], np.int32)], names[1])
    embs = g.op("Pad", [frames, g.const([0, 0, 0, 0, 0, DIMS - MELS], np.int64)])
    embs_type = F16 if fallback else F32
    if fallback:
        g.op("Cast", [embs], names[2], to=F16)
    else:
        g.op("Identity", [embs], names[2])

    inputs = [("chunk", F32, [1, CHUNK, MELS]), ("chunk_lengths", I32, [1]), ("spkcache", F32, [1, CACHE, DIMS]),
              ("spkcache_lengths", I32, [1]), ("fifo", F32, [1, FIFO, DIMS]), ("fifo_lengths", I32, [1])]
    outputs = [(names[0], F32, [1, "n", SPEAKERS]), (names[1], I32, [1]), (names[2], embs_type, [1, CHUNK // 8, DIMS])]
    graph = helper.make_graph(g.nodes, "sortformer", [helper.make_tensor_value_info(*i) for i in inputs],
                              [helper.make_tensor_value_info(*o) for o in outputs], g.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    os.makedirs(folder, exist_ok=True)
    onnx.save_model(model, os.path.join(folder, "model.onnx"))

    def feature(entry):
        kind = {F32: "float32", I32: "int32", F16: "float16"}[entry[1]]
        return {"name": entry[0], "type": "multiArray", "dataType": kind,
                "shape": [s if isinstance(s, int) else -1 for s in entry[2]]}
    metadata = {"shortDescription": "tiny Sortformer stand-in"}
    if not fallback:
        metadata.update({"chunk_len": "6", "chunk_left_context": "1", "chunk_right_context": "7",
                         "fifo_len": "40", "spkcache_len": "188"})
    document = {"inputs": [feature(i) for i in inputs], "outputs": [feature(o) for o in outputs],
                "metadata": metadata}
    with open(os.path.join(folder, "coremldata.bin"), "w", encoding="utf-8") as out:
        json.dump(document, out, indent=1)


def build_offline(folder):
    """The whole-window model: the same voice scores over 384 output frames, no memory."""
    g = Graph()
    frames = g.op("ReduceMean", [g.op("Reshape", [g.op("Transpose", ["mel"], perm=[0, 2, 1]),
                                                  g.const([1, 384, 8, MELS], np.int64)])], axes=[2], keepdims=0)
    g.op("Sigmoid", [g.op("Mul", [g.op("Sub", [scores(g, frames), g.const(THRESHOLD)]), g.const(GAIN)])],
         "speaker_preds")
    inputs = [("mel", F32, [1, MELS, 3072]), ("mel_length", I32, [1])]
    outputs = [("speaker_preds", F32, [1, 384, SPEAKERS])]
    graph = helper.make_graph(g.nodes, "offline", [helper.make_tensor_value_info(*i) for i in inputs],
                              [helper.make_tensor_value_info(*o) for o in outputs], g.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    os.makedirs(folder, exist_ok=True)
    onnx.save_model(model, os.path.join(folder, "model.onnx"))
    document = {"inputs": [{"name": "mel", "type": "multiArray", "dataType": "float32", "shape": [1, MELS, 3072]},
                           {"name": "mel_length", "type": "multiArray", "dataType": "int32", "shape": [1]}],
                "outputs": [{"name": "speaker_preds", "type": "multiArray", "dataType": "float32",
                             "shape": [1, 384, SPEAKERS]}],
                "metadata": {"shortDescription": "tiny offline Sortformer stand-in"}}
    with open(os.path.join(folder, "coremldata.bin"), "w", encoding="utf-8") as out:
        json.dump(document, out, indent=1)


def main():
    root = sys.argv[1]
    build_offline(os.path.join(root, "SortformerOffline_v2.1.mlmodelc"))
    build(os.path.join(root, "Sortformer_v2.1.mlmodelc"), fallback=False)
    build(os.path.join(root, "Sortformer_fallback.mlmodelc"), fallback=True)
    build(os.path.join(root, "Sortformer_failing.mlmodelc"), fallback=False, failing=True)
    with open(os.path.join(root, "tones.json"), "w", encoding="utf-8") as out:
        json.dump({"tones": TONES, "peaks": PEAKS, "gain": GAIN, "threshold": THRESHOLD, "prior": PRIOR}, out)
    open(os.path.join(root, "stamp"), "w").close()


if __name__ == "__main__":
    main()
