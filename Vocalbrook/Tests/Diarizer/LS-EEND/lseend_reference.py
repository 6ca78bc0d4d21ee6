"""Tiny LS-EEND models for the tests, and the numpy twin of the whole streaming diarizer.

usage: lseend_reference.py models OUTPUT_FOLDER      the model folders (below)
       lseend_reference.py twin AUDIO.f32 OUT.f32      finalised predictions of the whole stream

Model (8 kHz, 16 mels, 4 output frames of 100 ms per call, 3 speakers, context 7, subsampling 10,
conv delay 2): output frame j's band levels are the mean of mel frames 10j … 10j+14; speaker k's
logit is GAIN times the mean level of its band group plus the weighted means of the six input
caches. Every cache is renewed as 0.5 × itself plus a multiple of the chunk's mean feature and
mask; dec_scale counts calls. So every output hangs on all six caches.

Folders:
  ls_eend_tiny.mlmodelc        the model; its description's "config" is written in snake case
  ls_eend_failing.mlmodelc     the same, but a call fails once dec_scale has reached 2 (the third)

The twin: the audio queue's nFFT/2 zeros in front, silence drained at the end to whole chunks,
log-mels as log_mel_reference.py defines them (periodic Hann, floor 1e-10 clamped, no
pre-emphasis, pre-padded), × 0.43429446, the running mean, the mel queue with its context, the
decoder mask's warm-up, and the model's arithmetic.
"""
import json
import os
import sys

import numpy as np

LOG_MEL_REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Shared", "log_mel_reference.py")


class Reference:
    """The definitions of log_mel_reference.py (its file runs jobs when run, so only they are read)."""

    def __init__(self):
        with open(LOG_MEL_REFERENCE, encoding="utf-8") as f:
            source = f.read()
        self.__dict__.update(self._run(source[:source.index("\ndef main")]))

    @staticmethod
    def _run(source):
        space = {}
        exec(compile(source, LOG_MEL_REFERENCE, "exec"), space)
        return space

CONFIG = {"chunk_size": 4, "frame_duration_seconds": 0.1, "max_speakers": 3, "sample_rate": 8000, "max_nspks": 3,
          "hop_length": 80, "win_length": 200, "n_mels": 16, "context_size": 7, "subsampling": 10, "conv_delay": 2,
          "n_units": 8, "n_heads": 2, "enc_n_layers": 1, "dec_n_layers": 1, "conv_kernel_size": 3}
GAIN = 3.0
CACHE_WEIGHTS = [0.3, -0.2, 0.25, -0.15, 0.2, 0.05]
CACHE_FEATURE = [0.1, 0.2, -0.1, 0.15, -0.2, 0.0]
CACHE_MASK = [0.05, -0.05, 0.1, 0.02, -0.03, 0.0]
CACHES = ["enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale"]


def shapes():
    c = CONFIG
    h = c["n_units"] // c["n_heads"]
    return {"enc_kv": [c["enc_n_layers"], 1, c["n_heads"], h, h], "enc_scale": [c["enc_n_layers"], 1],
            "enc_conv_cache": [c["enc_n_layers"], 1, c["conv_kernel_size"], c["n_units"]],
            "cnn_window": [1, c["n_units"], 2 * c["conv_delay"]],
            "dec_kv": [c["dec_n_layers"], c["max_nspks"], c["n_heads"], h, h], "dec_scale": [c["dec_n_layers"], 1]}


def mel_frames():
    c = CONFIG
    return (c["chunk_size"] - 1) * c["subsampling"] + 2 * c["context_size"] + 1


def averaging():
    c = CONFIG
    a = np.zeros((c["chunk_size"], mel_frames()), np.float32)
    for j in range(c["chunk_size"]):
        a[j, j * c["subsampling"]:j * c["subsampling"] + 15] = 1.0 / 15.0
    return a


def grouping():
    b = np.zeros((CONFIG["n_mels"], CONFIG["max_speakers"]), np.float32)
    for band in range(CONFIG["n_mels"]):
        b[band, min(band // 5, 2)] = 1.0 / (5 if band < 10 else 6)
    return b


def models(out):
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    F = TensorProto.FLOAT

    def build(folder, failing):
        c = CONFIG
        inits = [numpy_helper.from_array(averaging(), "A"), numpy_helper.from_array(grouping(), "B"),
                 numpy_helper.from_array(np.array(GAIN, np.float32), "gain"),
                 numpy_helper.from_array(np.array(0.5, np.float32), "half"),
                 numpy_helper.from_array(np.array(1.0, np.float32), "one"),
                 numpy_helper.from_array(np.array([1, c["chunk_size"], c["max_speakers"]], np.int64), "probs_shape")]
        nodes = [helper.make_node("Squeeze", ["features", "axis0"], ["x"]),
                 helper.make_node("MatMul", ["A", "x"], ["levels"]),
                 helper.make_node("MatMul", ["levels", "B"], ["scores"]),
                 helper.make_node("Mul", ["scores", "gain"], ["scaled"]),
                 helper.make_node("ReduceMean", ["features"], ["feature_mean"], keepdims=0),
                 helper.make_node("ReduceMean", ["valid_mask"], ["mask_mean"], keepdims=0)]
        inits.append(numpy_helper.from_array(np.array([0], np.int64), "axis0"))
        terms = []
        for k, name in enumerate(CACHES):
            inits += [numpy_helper.from_array(np.array(CACHE_WEIGHTS[k], np.float32), f"w{k}"),
                      numpy_helper.from_array(np.array(CACHE_FEATURE[k], np.float32), f"f{k}"),
                      numpy_helper.from_array(np.array(CACHE_MASK[k], np.float32), f"m{k}")]
            nodes += [helper.make_node("ReduceMean", [name], [f"mean{k}"], keepdims=0),
                      helper.make_node("Mul", [f"mean{k}", f"w{k}"], [f"term{k}"])]
            terms.append(f"term{k}")
            if name == "dec_scale":
                nodes.append(helper.make_node("Add", [name, "one"], [name + "_new"]))
            else:
                nodes += [helper.make_node("Mul", [name, "half"], [f"kept{k}"]),
                          helper.make_node("Mul", ["feature_mean", f"f{k}"], [f"fed{k}"]),
                          helper.make_node("Mul", ["mask_mean", f"m{k}"], [f"masked{k}"]),
                          helper.make_node("Add", [f"fed{k}", f"masked{k}"], [f"add{k}"]),
                          helper.make_node("Add", [f"kept{k}", f"add{k}"], [name + "_new"])]
        nodes += [helper.make_node("Sum", terms, ["memory"]),
                  helper.make_node("Add", ["scaled", "memory"], ["logits"]),
                  helper.make_node("Sigmoid", ["logits"], ["p"])]
        if failing:
            # From the third call on the shape asks for a fourth speaker column: the run fails.
            inits += [numpy_helper.from_array(np.array(1.5, np.float32), "limit"),
                      numpy_helper.from_array(np.array([0, 0, 1], np.int64), "extra")]
            nodes += [helper.make_node("ReduceMax", ["dec_scale"], ["calls"], keepdims=0),
                      helper.make_node("Greater", ["calls", "limit"], ["late"]),
                      helper.make_node("Cast", ["late"], ["late_i"], to=TensorProto.INT64),
                      helper.make_node("Mul", ["extra", "late_i"], ["bump"]),
                      helper.make_node("Add", ["probs_shape", "bump"], ["shape"]),
                      helper.make_node("Reshape", ["p", "shape"], ["probs"])]
        else:
            nodes.append(helper.make_node("Reshape", ["p", "probs_shape"], ["probs"]))
        s = shapes()
        inputs = [helper.make_tensor_value_info("features", F, [1, mel_frames(), c["n_mels"]])]
        inputs += [helper.make_tensor_value_info(n, F, s[n]) for n in CACHES]
        inputs.append(helper.make_tensor_value_info("valid_mask", F, [c["chunk_size"]]))
        outputs = [helper.make_tensor_value_info("probs", F, [1, c["chunk_size"], c["max_speakers"]])]
        outputs += [helper.make_tensor_value_info(n + "_new", F, s[n]) for n in CACHES]
        graph = helper.make_graph(nodes, "lseend", inputs, outputs, inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
        model.ir_version = 8
        onnx.checker.check_model(model, full_check=True)
        os.makedirs(folder, exist_ok=True)
        onnx.save_model(model, os.path.join(folder, "model.onnx"))
        feature = lambda n, shape: {"name": n, "type": "multiArray", "dataType": "float32", "shape": shape}
        document = {"inputs": [feature("features", [1, mel_frames(), c["n_mels"]])] +
                              [feature(n, s[n]) for n in CACHES] + [feature("valid_mask", [c["chunk_size"]])],
                    "outputs": [feature("probs", [1, c["chunk_size"], c["max_speakers"]])] +
                               [feature(n + "_new", s[n]) for n in CACHES],
                    "metadata": {"shortDescription": "tiny LS-EEND stand-in", "config": json.dumps(CONFIG)}}
        with open(os.path.join(folder, "coremldata.bin"), "w", encoding="utf-8") as f:
            json.dump(document, f, indent=1)

    build(os.path.join(out, "ls_eend_tiny.mlmodelc"), False)
    build(os.path.join(out, "ls_eend_failing.mlmodelc"), True)
    open(os.path.join(out, "stamp"), "w").close()


def log_mels(signal):
    ref = Reference()
    c = CONFIG
    n_fft, hop, win = 256, c["hop_length"], c["win_length"]
    w = ref.hann(win, True).astype(np.float64)
    fb = ref.filterbank(n_fft, c["n_mels"], c["sample_rate"]).astype(np.float64)
    offset = (n_fft - win) // 2
    frames = (len(signal) - n_fft) // hop + 1
    out = np.zeros((frames, c["n_mels"]))
    for t in range(frames):
        frame = np.zeros(n_fft)
        frame[offset:offset + win] = signal[t * hop + offset:t * hop + offset + win] * w
        out[t] = ref.log_of(fb @ ref.power(frame), 1e-10, "clamped")
    return out.astype(np.float32)


def twin(audio):
    c = CONFIG
    n_fft, hop, sub, chunk = 256, c["hop_length"], c["subsampling"], c["chunk_size"]
    audio_chunk = chunk * sub * hop
    context = n_fft - hop
    flush = hop * (c["context_size"] + c["conv_delay"] * sub) + n_fft // 2
    stream = np.concatenate([np.zeros(n_fft // 2), audio.astype(np.float64), np.zeros(flush)])
    r = max(0, len(stream) - context) % audio_chunk
    stream = np.concatenate([stream, np.zeros((audio_chunk - r) % audio_chunk)])
    whole = (len(stream) - context) // audio_chunk
    mels = log_mels(stream[:whole * audio_chunk + context]).astype(np.float32) * np.float32(0.43429446)
    mean = np.zeros(c["n_mels"], np.float32)
    for t in range(len(mels)):
        mean = mean + (mels[t] - mean) * np.float32(1.0 / (t + 1))
        mels[t] = mels[t] - mean
    queue = np.concatenate([np.zeros((c["context_size"], c["n_mels"]), np.float32), mels])
    mask_all = np.concatenate([np.zeros(c["conv_delay"]), np.ones(chunk)]).astype(np.float32)
    caches = {n: np.zeros(s, np.float32) for n, s in shapes().items()}
    out, mask_end, fed, step = [], 0, 0, chunk * sub
    a, b = averaging().astype(np.float64), grouping().astype(np.float64)
    position = 0
    while len(queue) - position >= mel_frames():
        x = queue[position:position + mel_frames()].astype(np.float64)
        position += step
        end = min(len(mask_all), mask_end + chunk)
        mask_end = end
        mask = mask_all[end - chunk:end]
        warmup = max(0, min(chunk, c["conv_delay"] - fed))
        fed += chunk
        memory = sum(CACHE_WEIGHTS[k] * caches[n].mean() for k, n in enumerate(CACHES))
        p = 1.0 / (1.0 + np.exp(-((a @ x @ b) * GAIN + memory)))
        feature_mean, mask_mean = x.mean(), mask.mean()
        for k, n in enumerate(CACHES):
            caches[n] = caches[n] + 1 if n == "dec_scale" else \
                caches[n] * 0.5 + feature_mean * CACHE_FEATURE[k] + mask_mean * CACHE_MASK[k]
        out.append(p[warmup:])
    return np.concatenate(out).astype(np.float32) if out else np.zeros((0, 3), np.float32)


def main():
    if sys.argv[1] == "models":
        models(sys.argv[2])
    else:
        twin(np.fromfile(sys.argv[2], dtype=np.float32)).tofile(sys.argv[3])


if __name__ == "__main__":
    main()
