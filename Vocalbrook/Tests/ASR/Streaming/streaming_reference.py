"""Runs the streaming test model sets in one Python loop: what the recognisers must produce.

usage: streaming_reference.py eou SET_FOLDER SIZE AUDIO_F32 key=value ...
       streaming_reference.py nemotron SET_FOLDER AUDIO_F32 key=value ...
Keys: fused=0|1 (eou), debounce=MS (eou), new_utterance=0|1 (eou), mode=normal|zero-caches|
zero-pre-cache|reset-decoder. Prints one JSON object. python3-onnx has no evaluator, so the
graphs' few operators are evaluated here with numpy; the features come from the log-mel reference.
"""
import importlib.util
import json
import os
import sys

import numpy as np
import onnx
from onnx import numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
margin = [float("inf")]


def load_mel_reference():
    path = os.path.join(HERE, "..", "..", "Shared", "log_mel_reference.py")
    spec = importlib.util.spec_from_file_location("log_mel_reference", path)
    module = importlib.util.module_from_spec(spec)
    saved, sys.argv = sys.argv, [path]
    try:
        spec.loader.exec_module(module)
    finally:
        sys.argv = saved
    return module


MEL = load_mel_reference()
WINDOW = MEL.hann(400, False).astype(np.float64)
BANK = MEL.filterbank(512, 128, 16000).astype(np.float64)


def log_mel(samples):
    """Band-major [128, frames]: centred, pre-emphasis from 0, Hann 400 in a 512-point frame.
    The log-mel reference's definition, with every frame's spectrum taken in one call."""
    x = np.asarray(samples, dtype=np.float64)
    emphasised = MEL.preemphasis(x, 0.0, 0.97)
    frames = int((len(x) + 512 - 400) / 160) + 1
    offset = (512 - 400) // 2
    signal = np.concatenate([np.zeros(256), emphasised, np.zeros(256 + 400)])
    starts = np.arange(frames) * 160 + offset
    windows = np.zeros((frames, 512))
    windows[:, offset:offset + 400] = signal[starts[:, None] + np.arange(400)] * WINDOW
    spectrum = np.fft.rfft(windows, axis=1)
    power = spectrum.real ** 2 + spectrum.imag ** 2
    out = MEL.log_of(power @ BANK.T, 2.0 ** -24, "additive")
    return out.T.astype(np.float32)


DTYPES = {1: np.float32, 6: np.int32, 7: np.int64, 9: np.bool_}


class Model:
    def __init__(self, folder):
        self.model = onnx.load(os.path.join(folder, "model.onnx"))
        self.inits = {t.name: numpy_helper.to_array(t) for t in self.model.graph.initializer}

    def __call__(self, **inputs):
        values = dict(self.inits)
        values.update({k: np.asarray(v) for k, v in inputs.items()})
        for node in self.model.graph.node:
            args = [values[name] for name in node.input]
            attrs = {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}
            values[node.output[0]] = run(node.op_type, args, attrs)
        return {o.name: values[o.name] for o in self.model.graph.output}


def compare(a, b, greater):
    if a.dtype.kind == "f" or b.dtype.kind == "f":
        margin[0] = min(margin[0], float(np.min(np.abs(a.astype(np.float64) - b.astype(np.float64)))))
    return a > b if greater else a < b


def run(op, args, attrs):
    if op == "ReduceMean" or op == "ReduceMax" or op == "ReduceSum":
        axes = tuple(attrs["axes"]) if "axes" in attrs else None
        f = {"ReduceMean": np.mean, "ReduceMax": np.max, "ReduceSum": np.sum}[op]
        return f(args[0], axis=axes, keepdims=bool(attrs.get("keepdims", 1))).astype(args[0].dtype)
    if op == "Slice":
        data, starts, ends, axes = args
        index = [slice(None)] * data.ndim
        for s, e, a in zip(starts, ends, axes):
            index[a] = slice(int(s), int(min(e, data.shape[a])))
        return data[tuple(index)]
    if op == "Reshape":
        return args[0].reshape([int(v) for v in args[1]])
    if op == "Concat":
        return np.concatenate(args, axis=attrs["axis"])
    if op == "Cast":
        return args[0].astype(DTYPES[attrs["to"]])
    if op == "Greater":
        return compare(args[0], args[1], True)
    if op == "Less":
        return compare(args[0], args[1], False)
    if op == "Equal":
        return args[0] == args[1]
    if op == "Not":
        return np.logical_not(args[0])
    if op == "And":
        return np.logical_and(args[0], args[1])
    if op == "Or":
        return np.logical_or(args[0], args[1])
    if op == "Where":
        return np.where(args[0], args[1], args[2])
    if op == "Add":
        return (args[0] + args[1]).astype(np.result_type(args[0], args[1]))
    if op == "Mul":
        return (args[0] * args[1]).astype(np.result_type(args[0], args[1]))
    if op == "Div":
        return (args[0] // args[1]).astype(args[0].dtype)
    if op == "Mod":
        return np.mod(args[0], args[1])
    if op == "Identity":
        return args[0]
    if op == "Pad":
        pads = [int(p) for p in args[1]]
        half = len(pads) // 2
        return np.pad(args[0], list(zip(pads[:half], pads[half:])))
    if op == "RandomUniform":
        return np.ones(attrs["shape"], dtype=np.float32)  # the reference never draws a failure
    raise ValueError("operator not in the reference: " + op)


def vocabulary(path):
    with open(path, encoding="utf-8") as f:
        return {int(k): v for k, v in json.load(f).items()}


def text(ids, vocab):
    joined = "".join(vocab.get(i, "") for i in ids).replace("\u2581", " ")
    return joined.strip(" \t")


SIZES = {"160ms": (2560, 1280, 2, 16, 40), "320ms": (10080, 5120, 4, 9, 80), "1280ms": (20480, 20480, 16, 16, 80)}


def eou(folder, size, audio, options):
    chunk, shift, valid, pre, frame_ms = SIZES[size]
    fused = options.get("fused") == "1"
    debounce = int(options.get("debounce", "1280"))
    new_utterance = options.get("new_utterance") == "1"
    mode = options.get("mode", "normal")
    encoder = Model(os.path.join(folder, "streaming_encoder.mlmodelc"))
    decoder = Model(os.path.join(folder, "decoder.mlmodelc"))
    joint = Model(os.path.join(folder, "joint_decision.mlmodelc"))
    fused_model = Model(os.path.join(folder, "decoder_joint_decision_fused.mlmodelc")) if fused else None
    vocab = vocabulary(os.path.join(folder, "vocab.json"))

    def fresh_caches():
        return {"pre_cache": np.zeros((1, 128, pre), np.float32),
                "cache_last_channel": np.zeros((17, 1, 70, 512), np.float32),
                "cache_last_time": np.zeros((17, 1, 512, 8), np.float32),
                "cache_last_channel_len": np.zeros(1, np.int32)}

    def fresh_state():
        return [np.zeros((1, 1, 640), np.float32), np.zeros((1, 1, 640), np.float32), 1026]

    caches, state = fresh_caches(), fresh_state()
    s = {"ids": [], "times": [], "pieces": [], "eou": [], "partials": [], "eouTexts": [], "windows": 0,
         "position": 0, "detected": False, "wait": None}

    def step(frame):
        h, c, last = state
        targets = np.array([[last]], np.int32)
        if fused_model:
            out = fused_model(targets=targets, h_in=h, c_in=c, encoder_step=frame)
            return int(out["token_id"][0]), out["h_out"], out["c_out"]
        d = decoder(targets=targets, target_length=np.array([1], np.int32), h_in=h, c_in=c)
        vector = d["decoder"][:, :, -1:]
        j = joint(encoder_step=frame, decoder_step=vector)
        return int(j["token_id"][0]), d["h_out"], d["c_out"]

    def window(samples):
        nonlocal caches, state
        if mode == "zero-caches":
            caches = dict(fresh_caches(), pre_cache=caches["pre_cache"])
        if mode == "zero-pre-cache":
            caches["pre_cache"] = np.zeros((1, 128, pre), np.float32)
        if mode == "reset-decoder":
            state = fresh_state()
        mel = log_mel(samples)[np.newaxis]
        out = encoder(audio_signal=mel, audio_length=np.array([mel.shape[2]], np.int32), **caches)
        caches = {"pre_cache": out["new_pre_cache"], "cache_last_channel": out["new_cache_last_channel"],
                  "cache_last_time": out["new_cache_last_time"], "cache_last_channel_len": out["new_cache_last_channel_len"]}
        encoded = out["encoded_output"]
        ids, frames, eou_seen = [], [], False
        for t in range(min(valid, encoded.shape[2])):
            frame = encoded[:, :, t:t + 1]
            emitted = 0
            while emitted < 2:
                token, h, c = step(frame)
                if token == 1024:
                    eou_seen = True
                    break
                if token == 1026:
                    break
                ids.append(token)
                frames.append(t)
                state = [h, c, token]
                emitted += 1
            if eou_seen:
                break
        s["ids"] += ids
        s["pieces"] += [vocab.get(i, f"<id:{i}>") for i in ids]
        s["times"] += [(s["windows"] * valid + f) * frame_ms for f in frames]
        if ids:
            s["partials"].append(text(s["ids"], vocab))
        s["position"] += shift
        if ids:
            s["wait"] = None
            if new_utterance:
                s["detected"] = False
        elif not s["detected"] and (s["wait"] is not None or eou_seen):
            if s["wait"] is None:
                s["wait"] = s["position"]
            if (s["position"] - s["wait"]) * 1000 // 16000 >= debounce:
                s["detected"] = True
                s["eou"].append(s["position"] * 1000 // 16000)
                s["eouTexts"].append(text(s["ids"], vocab))
                if new_utterance:
                    s["ids"], s["times"], s["pieces"] = [], [], []
        s["windows"] += 1

    buffer = np.asarray(audio, dtype=np.float32)
    while len(buffer) >= chunk:
        window(buffer[:chunk])
        buffer = buffer[shift:]
    result = {"ids": list(s["ids"]), "times": list(s["times"]), "pieces": list(s["pieces"]), "eou": list(s["eou"]),
              "windows": s["windows"]}
    if len(buffer):
        window(np.concatenate([buffer, np.zeros(chunk - len(buffer), np.float32)])[:chunk])
    result.update({"partials": s["partials"], "eouTexts": s["eouTexts"], "final": text(s["ids"], vocab)})
    return result


def nemotron(folder, audio, options):
    mode = options.get("mode", "normal")
    meta_path = os.path.join(folder, "metadata.json")
    meta = {"chunk_mel_frames": 224, "total_mel_frames": 233, "pre_encode_cache": 9}
    if os.path.exists(meta_path):
        with open(meta_path, encoding="utf-8") as f:
            meta = json.load(f)
    chunk_frames, total, pre = meta["chunk_mel_frames"], meta["total_mel_frames"], meta["pre_encode_cache"]
    chunk = chunk_frames * 160
    encoder = Model(os.path.join(folder, "encoder", "encoder_int8.mlmodelc"))
    fused_path = os.path.join(folder, "decoder_joint.mlmodelc")
    fused = Model(fused_path) if os.path.exists(fused_path) else None
    decoder = Model(os.path.join(folder, "decoder.mlmodelc"))
    joint = Model(os.path.join(folder, "joint.mlmodelc"))
    vocab = vocabulary(os.path.join(folder, "tokenizer.json"))

    def fresh_caches():
        return {"cache_channel": np.zeros((1, 24, 70, 1024), np.float32), "cache_time": np.zeros((1, 24, 1024, 8), np.float32),
                "cache_len": np.ones(1, np.int32)}

    def fresh_state():
        return [np.zeros((2, 1, 640), np.float32), np.zeros((2, 1, 640), np.float32), 1024]

    caches, state, mel_cache = fresh_caches(), fresh_state(), None
    s = {"ids": [], "starts": [], "partials": [], "base": 0}

    def process(samples):
        nonlocal caches, state, mel_cache
        if mode == "zero-caches":
            caches = fresh_caches()
        if mode == "zero-mel-cache":
            mel_cache = None
        if mode == "reset-decoder":
            state = fresh_state()
        mel = log_mel(samples)
        x = np.zeros((1, 128, total), np.float32)
        if mel_cache is not None:
            x[0, :, :mel_cache.shape[1]] = mel_cache
        n = min(total - pre, mel.shape[1])
        x[0, :, pre:pre + n] = mel[:, :n]
        out = encoder(mel=x, mel_length=np.array([total], np.int32), **caches)
        caches = {"cache_channel": out["cache_channel_out"], "cache_time": out["cache_time_out"], "cache_len": out["cache_len_out"]}
        mel_cache = mel[:, mel.shape[1] - min(mel.shape[1], pre):]
        encoded = out["encoded"]
        h, c, token = state
        new = []
        for t in range(encoded.shape[2]):
            frame = encoded[:, :, t:t + 1]
            symbols = 0
            while symbols < 10:
                inputs = {"token": np.array([[token]], np.int32), "token_length": np.array([1], np.int32), "h_in": h, "c_in": c}
                if fused:
                    o = fused(encoder=frame, **inputs)
                    logits, h2, c2 = o["logits"], o["h_out"], o["c_out"]
                else:
                    d = decoder(**inputs)
                    logits = joint(encoder=frame, decoder=d["decoder_out"][:, :, :1])["logits"]
                    h2, c2 = d["h_out"], d["c_out"]
                flat = logits.reshape(-1)
                k = int(np.argmax(flat))
                margin[0] = min(margin[0], float(flat[k] - np.max(np.delete(flat, k))))
                if k == 1024:
                    break
                new.append(k)
                s["starts"].append(round((s["base"] + t) * 0.08, 6))
                h, c, token = h2, c2, k
                symbols += 1
        s["base"] += encoded.shape[2]
        state = [h, c, token]
        s["ids"] += new
        if new:
            s["partials"].append(text(s["ids"], vocab))

    buffer = np.asarray(audio, dtype=np.float32)
    chunks = 0
    while len(buffer) >= chunk:
        process(buffer[:chunk])
        buffer = buffer[chunk:]
        chunks += 1
    result = {"ids": list(s["ids"]), "starts": list(s["starts"]), "chunks": chunks}
    if len(buffer):
        process(np.concatenate([buffer, np.zeros(chunk - len(buffer), np.float32)]))
    result.update({"partials": s["partials"], "final": text(s["ids"], vocab), "finalStarts": s["starts"]})
    return result


def main(arguments):
    kind = arguments[0]
    if kind == "eou":
        folder, size, audio_path = arguments[1:4]
        options = dict(a.split("=", 1) for a in arguments[4:])
        result = eou(folder, size, np.fromfile(audio_path, dtype=np.float32), options)
    else:
        folder, audio_path = arguments[1:3]
        options = dict(a.split("=", 1) for a in arguments[3:])
        result = nemotron(folder, np.fromfile(audio_path, dtype=np.float32), options)
    result["margin"] = margin[0]
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv[1:])
