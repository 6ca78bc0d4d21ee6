"""A tiny stand-in of the published FSMN-VAD export, and the twin of the whole detector.

usage: fsmn_reference.py release OUTPUT_FOLDER        model.onnx and vad.mvn with the public names
       fsmn_reference.py detect AUDIO.f32             whole-recording silence probabilities and segments
       fsmn_reference.py decide PROBABILITIES.f32 ...  segments of each file's silence probabilities

The graph takes "speech" [1, T, 400] and "in_cache0" ... "in_cache3" [1, 128, 19, 1] and gives
"logits" [1, T, 248] (class probabilities, class 0 silence) and the four caches. A frame's
silence probability is sigmoid(GAIN * (THRESHOLD - loudness)), its loudness the mean of its 400
normalised values plus the sum of the input caches (zeros when the engine feeds them right).

The twin: torchaudio's kaldi.fbank (Hamming window, 25/10 ms, snip edges, no dither) of 16-bit
scaled samples, LFR 5/1 with two copies of the first frame in front, CMVN from the vad.mvn
written here, the graph's arithmetic in numpy, then the decision machine written out plainly.
"""
import json
import os
import sys

import numpy as np

GAIN, THRESHOLD = 1.0, -4.0
SHIFT, SCALE = 2.0, 0.5


def release(out):
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    F = TensorProto.FLOAT
    inits = [numpy_helper.from_array(np.array(v, np.float32), n)
             for n, v in (("gain", GAIN), ("threshold", THRESHOLD), ("one", 1.0), ("rest", 1.0 / 247.0))]
    inits.append(numpy_helper.from_array(np.array([1, 1, 247], np.int64), "tile"))
    nodes = [helper.make_node("ReduceMean", ["speech"], ["mean"], axes=[2], keepdims=1)]
    caches = []
    for k in range(4):
        nodes.append(helper.make_node("ReduceSum", [f"in_cache{k}"], [f"sum{k}"], keepdims=0))
        nodes.append(helper.make_node("Identity", [f"in_cache{k}"], [f"out_cache{k}"]))
        caches.append(f"sum{k}")
    nodes += [helper.make_node("Sum", caches, ["cache_sum"]),
              helper.make_node("Add", ["mean", "cache_sum"], ["loudness"]),
              helper.make_node("Sub", ["threshold", "loudness"], ["margin"]),
              helper.make_node("Mul", ["margin", "gain"], ["scaled"]),
              helper.make_node("Sigmoid", ["scaled"], ["silence"]),
              helper.make_node("Sub", ["one", "silence"], ["speech_mass"]),
              helper.make_node("Mul", ["speech_mass", "rest"], ["each"]),
              helper.make_node("Tile", ["each", "tile"], ["others"]),
              helper.make_node("Concat", ["silence", "others"], ["logits"], axis=2)]
    inputs = [helper.make_tensor_value_info("speech", F, [1, "T", 400])]
    inputs += [helper.make_tensor_value_info(f"in_cache{k}", F, [1, 128, 19, 1]) for k in range(4)]
    outputs = [helper.make_tensor_value_info("logits", F, [1, "T", 248])]
    outputs += [helper.make_tensor_value_info(f"out_cache{k}", F, [1, 128, 19, 1]) for k in range(4)]
    graph = helper.make_graph(nodes, "fsmn", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    os.makedirs(out, exist_ok=True)
    onnx.save_model(model, os.path.join(out, "model.onnx"))
    values = lambda v: "[ " + " ".join(f"{v:g}" for _ in range(400)) + " ]"
    with open(os.path.join(out, "vad.mvn"), "w", encoding="utf-8") as f:
        f.write("<Nnet>\n<Splice> 400 400\n[ 0 ]\n<AddShift> 400 400\n<LearnRateCoef> 0 " + values(SHIFT) +
                "\n<Rescale> 400 400\n<LearnRateCoef> 0 " + values(SCALE) + "\n</Nnet>\n")


def silence_probabilities(samples):
    import torch
    import torchaudio
    if len(samples) < 400:
        return np.zeros(0, np.float32)
    feats = torchaudio.compliance.kaldi.fbank(torch.from_numpy(samples * 32768.0).unsqueeze(0), num_mel_bins=80,
                                              frame_length=25.0, frame_shift=10.0, dither=0.0,
                                              window_type="hamming", snip_edges=True,
                                              sample_frequency=16000.0).numpy().astype(np.float64)
    t = feats.shape[0]
    padded = np.concatenate([np.repeat(feats[:1], 2, axis=0), feats, np.repeat(feats[-1:], 4, axis=0)])
    stacked = np.stack([padded[i:i + 5].reshape(-1) for i in range(t)])
    normalised = (stacked + SHIFT) * SCALE
    loudness = normalised.mean(axis=1)
    return (1.0 / (1.0 + np.exp(-GAIN * (THRESHOLD - loudness)))).astype(np.float32)


def decide(silence):
    """The decision machine, step by step."""
    ring, slot, total, speaking, is_open, run, start, out = [0] * 20, 0, 0, False, False, 0, 0, []
    for i, p in enumerate(silence):
        value = 1 if p <= np.float32(0.2) else 0
        total += value - ring[slot]
        ring[slot] = value
        slot = (slot + 1) % 20
        rising = False
        if not speaking and total >= 15:
            speaking, rising = True, True
        elif speaking and total <= 15:
            speaking = False
        if not is_open:
            if not rising:
                continue
            is_open, start, run = True, max(0, i - 35), 0
        run = 0 if speaking else run + 1
        if run >= 80:
            out.append([start * 10, (i - 70) * 10])
            is_open = False
        elif i - start >= 6000:
            out.append([start * 10, i * 10])
            is_open, speaking = False, False
    if is_open:
        out.append([start * 10, len(silence) * 10])
    return out


def main():
    command = sys.argv[1]
    if command == "release":
        release(sys.argv[2])
    elif command == "detect":
        silence = silence_probabilities(np.fromfile(sys.argv[2], dtype=np.float32))
        print(json.dumps({"silence": silence.tolist(), "segments": decide(silence)}))
    elif command == "decide":
        print(json.dumps([decide(np.fromfile(path, dtype=np.float32)) for path in sys.argv[2:]]))


if __name__ == "__main__":
    main()
