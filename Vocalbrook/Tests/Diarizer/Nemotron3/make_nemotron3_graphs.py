"""Writes tiny Nemotron-3 models at the "fast" and "fast32-split" shapes, and their weight files.

usage: make_nemotron3_graphs.py OUTPUT_FOLDER

An encoder row's embedding is the mean of its 8 log-mel frames (128 values) followed by zeros
(512 wide); the split graph gets the same rows from the host's projection, which this script
writes as that averaging matrix. Speaker k's score for a row is band PEAKS[k] above the row's
mean band level; its probability sigmoid(GAIN × (score − THRESHOLD) + PRIOR × (share − 0.5)),
where share is speaker k's mean plain probability over every valid cache, FIFO and chunk row.
So predictions follow the voices and hang on the cache and FIFO. 10 ms rows repeat their
encoder row 8 times.

Folders (each beside learnable_sil_emb.bin and pre_encode_proj_t.bin):
  Nemotron3Diarizer_fast.mlmodelc         monolithic, "fast" shapes
  Nemotron3Diarizer_fast_wide.mlmodelc    the same, but speaker_preds has one row more than its
                                          backing: the backings are rejected once
  Nemotron3Diarizer_s32_split.mlmodelc    split, "fast32-split" shapes
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

F32, I32, I64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
S, D, MELS, U = 8, 512, 128, 8
PEAKS = [10, 20, 30, 40, 50, 60, 70, 80]
GAIN, THRESHOLD, PRIOR = 1.0, 4.0, 2.0


class Graph:
    def __init__(self):
        self.nodes, self.inits, self.count = [], [], 0

    def name(self, hint):
        self.count += 1
        return f"{hint}_{self.count}"

    def const(self, value, dtype=np.float32):
        n = self.name("c")
        self.inits.append(numpy_helper.from_array(np.array(value, dtype=dtype), n))
        return n

    def op(self, op_type, inputs, out=None, **attrs):
        out = out or self.name(op_type.lower())
        self.nodes.append(helper.make_node(op_type, inputs, [out], name=out, **attrs))
        return out


def scores(g, rows):
    """rows [1, n, 512] → plain speaker scores [1, n, 8]."""
    bands = g.op("Slice", [rows, g.const([0], np.int64), g.const([MELS], np.int64), g.const([2], np.int64)])
    mean = g.op("ReduceMean", [bands], axes=[2], keepdims=1)
    pick = np.zeros((MELS, S), np.float32)
    for k, p in enumerate(PEAKS):
        pick[p, k] = 1.0
    peak = g.op("MatMul", [bands, g.const(pick)])
    return g.op("Sub", [peak, mean])


def finish(g, plain_scores, valid_mask, rows_total, wide):
    """plain scores [1, F, 8], valid mask [1, F, 1] → speaker_preds, speaker_preds_10ms."""
    logit0 = g.op("Mul", [g.op("Sub", [plain_scores, g.const(THRESHOLD)]), g.const(GAIN)])
    plain = g.op("Mul", [g.op("Sigmoid", [logit0]), valid_mask])
    held = g.op("ReduceSum", [plain, g.const([1], np.int64)], keepdims=1)
    count = g.op("Max", [g.op("ReduceSum", [valid_mask, g.const([1], np.int64)], keepdims=1), g.const(1.0)])
    share = g.op("Div", [held, count])
    bias = g.op("Mul", [g.op("Sub", [share, g.const(0.5)]), g.const(PRIOR)])
    preds = g.op("Mul", [g.op("Sigmoid", [g.op("Add", [logit0, bias])]), valid_mask])
    if wide:
        g.op("Pad", [preds, g.const([0, 0, 0, 0, 1, 0], np.int64)], "speaker_preds")
    else:
        g.op("Identity", [preds], "speaker_preds")
    tiled = g.op("Tile", [g.op("Unsqueeze", [preds, g.const([2], np.int64)]), g.const([1, 1, U, 1], np.int64)])
    g.op("Reshape", [tiled, g.const([1, rows_total * U, S], np.int64)], "speaker_preds_10ms")


def valid_rows(g, length, capacity):
    """[1, capacity, 1] mask of the first `length` rows (length int32 [1])."""
    positions = g.const(np.arange(capacity, dtype=np.int32).reshape(1, capacity, 1), np.int32)
    return g.op("Cast", [g.op("Less", [positions, g.op("Reshape", [length, g.const([1, 1, 1], np.int64)])])], to=F32)


def save(g, folder, inputs, outputs):
    graph = helper.make_graph(g.nodes, "nemotron3", [helper.make_tensor_value_info(*i) for i in inputs],
                              [helper.make_tensor_value_info(*o) for o in outputs], g.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    os.makedirs(folder, exist_ok=True)
    onnx.save_model(model, os.path.join(folder, "model.onnx"))
    kinds = {F32: "float32", I32: "int32"}
    feature = lambda e: {"name": e[0], "type": "multiArray", "dataType": kinds[e[1]],
                         "shape": [s if isinstance(s, int) else -1 for s in e[2]]}
    with open(os.path.join(folder, "coremldata.bin"), "w", encoding="utf-8") as f:
        json.dump({"inputs": [feature(i) for i in inputs], "outputs": [feature(o) for o in outputs],
                   "metadata": {"shortDescription": "tiny Nemotron-3 stand-in"}}, f, indent=1)


def monolithic(folder, wide):
    chunk_len, right, fifo, cache = 9, 4, 40, 264
    c = chunk_len + right
    m, f = c * 8, cache + fifo + c
    g = Graph()
    frames = g.op("ReduceMean", [g.op("Reshape", ["chunk", g.const([1, c, 8, MELS], np.int64)])], axes=[2], keepdims=0)
    embs = g.op("Pad", [frames, g.const([0, 0, 0, 0, 0, D - MELS], np.int64)], "chunk_pre_encode_embs")
    enc_len = g.op("Div", [g.op("Add", ["chunk_lengths", g.const([7], np.int32)]), g.const([8], np.int32)])
    # Packed order: the valid cache rows, the valid FIFO rows, then the chunk's rows, then zeros.
    cache_rows = g.op("Slice", ["spkcache", g.const([0], np.int64), g.op("Cast", ["spkcache_lengths"], to=I64),
                                g.const([1], np.int64)])
    fifo_rows = g.op("Slice", ["fifo", g.const([0], np.int64), g.op("Cast", ["fifo_lengths"], to=I64),
                               g.const([1], np.int64)])
    joined = g.op("Concat", [cache_rows, fifo_rows, embs], axis=1)
    used = g.op("Add", [g.op("Cast", [g.op("Add", ["spkcache_lengths", "fifo_lengths"])], to=I64), g.const([c], np.int64)])
    tail = g.op("Sub", [g.const([f], np.int64), used])
    pads = g.op("Concat", [g.const([0, 0, 0, 0], np.int64), tail, g.const([0], np.int64)], axis=0)
    packed = g.op("Pad", [joined, pads])
    valid_length = g.op("Add", [g.op("Add", ["spkcache_lengths", "fifo_lengths"]), enc_len])
    finish(g, scores(g, packed), valid_rows(g, valid_length, f), f, wide)
    inputs = [("chunk", F32, [1, m, MELS]), ("chunk_lengths", I32, [1]), ("spkcache", F32, [1, cache, D]),
              ("spkcache_lengths", I32, [1]), ("fifo", F32, [1, fifo, D]), ("fifo_lengths", I32, [1])]
    outputs = [("speaker_preds", F32, [1, f + (1 if wide else 0), S]), ("speaker_preds_10ms", F32, [1, f * U, S]),
               ("chunk_pre_encode_embs", F32, [1, c, D])]
    save(g, folder, inputs, outputs)


def split(folder):
    chunk_len, right, fifo, cache = 32, 4, 40, 264
    c = chunk_len + right
    f = cache + fifo + c
    g = Graph()
    mask = g.op("Identity", ["output_mask"])
    finish(g, scores(g, "packed"), mask, f, False)
    inputs = [("packed", F32, [1, f, D]), ("attn_bias", F32, [1, 1, 1, f]), ("output_mask", F32, [1, f, 1])]
    outputs = [("speaker_preds", F32, [1, f, S]), ("speaker_preds_10ms", F32, [1, f * U, S])]
    # The stand-in reads its rows from the mask; the attention bias is taken but not needed.
    g.op("ReduceSum", ["attn_bias"], keepdims=0)
    save(g, folder, inputs, outputs)


def main():
    root = sys.argv[1]
    monolithic(os.path.join(root, "Nemotron3Diarizer_fast.mlmodelc"), False)
    monolithic(os.path.join(root, "Nemotron3Diarizer_fast_wide.mlmodelc"), True)
    split(os.path.join(root, "Nemotron3Diarizer_s32_split.mlmodelc"))
    (np.arange(1, D + 1, dtype=np.float32) * np.float32(0.001)).tofile(os.path.join(root, "learnable_sil_emb.bin"))
    projection = np.zeros((1024, D), np.float32)
    for frame in range(8):
        for band in range(MELS):
            projection[frame * MELS + band, band] = 1.0 / 8.0
    projection.tofile(os.path.join(root, "pre_encode_proj_t.bin"))
    open(os.path.join(root, "stamp"), "w").close()


if __name__ == "__main__":
    main()
