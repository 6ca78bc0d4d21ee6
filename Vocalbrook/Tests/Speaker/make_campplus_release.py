"""Writes a tiny stand-in of the published CAM++ export, and the twin of the whole embedder.

usage: make_campplus_release.py OUTPUT_FOLDER
       make_campplus_release.py --embed MODEL_FOLDER AUDIO.f32   (prints the embedding as JSON)

The graph has the public names and shapes: "x" [N, T, 80] in, "embedding" [N, 192] out. Its
embedding is W times the per-bin maximum over the frames (W fixed by a seed), so it depends on
every front-end step. Also writes zero.onnx, whose embedding is all zeros.

The twin: torchaudio's kaldi.fbank (povey window, 25/10 ms, snip edges, no dither) of samples in
[-1, 1], the per-bin mean removed, then the graph's arithmetic in numpy, then unit length.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

NAME = "3dspeaker_speech_campplus_sv_zh-cn_16k-common.onnx"


def weights():
    return np.random.default_rng(7).standard_normal((80, 192)).astype(np.float32) / 10.0


def build(path, w):
    nodes = [helper.make_node("ReduceMax", ["x"], ["peak"], axes=[1], keepdims=0),
             helper.make_node("MatMul", ["peak", "w"], ["embedding"])]
    graph = helper.make_graph(nodes, "campplus", [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", 80])],
                              [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, ["N", 192])],
                              [numpy_helper.from_array(w, "w")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    onnx.save_model(model, path)


def embed(audio_path):
    import torch
    import torchaudio
    samples = np.fromfile(audio_path, dtype=np.float32)
    feats = torchaudio.compliance.kaldi.fbank(torch.from_numpy(samples).unsqueeze(0), num_mel_bins=80,
                                              frame_length=25.0, frame_shift=10.0, dither=0.0,
                                              window_type="povey", snip_edges=True,
                                              sample_frequency=16000.0).numpy().astype(np.float64)
    feats -= feats.mean(axis=0, keepdims=True)
    e = feats.max(axis=0) @ weights().astype(np.float64)
    e /= max(np.linalg.norm(e), 1e-9)
    return e


def main():
    if sys.argv[1] == "--embed":
        print(json.dumps(embed(sys.argv[3]).tolist()))
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    build(os.path.join(out, NAME), weights())
    build(os.path.join(out, "zero.onnx"), np.zeros((80, 192), np.float32))


if __name__ == "__main__":
    main()
