"""Runs the streaming test model sets in one Python loop: what the recognisers must produce.

usage: streaming_reference.py eou SET_FOLDER SIZE AUDIO_F32 key=value ...
       streaming_reference.py nemotron SET_FOLDER AUDIO_F32 key=value ...
       streaming_reference.py multilingual SET_FOLDER AUDIO_F32 key=value ...
Keys: fused=0|1 (eou), debounce=MS (eou), new_utterance=0|1 (eou), mode=normal|zero-caches|
zero-pre-cache|reset-decoder; multilingual: prompt=ID, finish=SAMPLE,SAMPLE,... (where finish() was
called), vad=RMS, hangover=N, rescue=RMS (0: off), zero=ITEM (a carried item zeroed every chunk). Prints one JSON object. python3-onnx has no evaluator, so the
graphs' few operators are evaluated here with numpy; the features come from the log-mel reference.
"""
import importlib.util
import json
import re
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
        if args[0].dtype.kind == "f":
            return (args[0] / args[1]).astype(args[0].dtype)
        return (args[0] // args[1]).astype(args[0].dtype)
    if op == "Mod":
        return np.mod(args[0], args[1])
    if op == "Identity":
        return args[0]
    if op == "Pad":
        pads = [int(p) for p in args[1]]
        half = len(pads) // 2
        return np.pad(args[0], list(zip(pads[:half], pads[half:])))
    if op == "Sub":
        return (args[0] - args[1]).astype(np.result_type(args[0], args[1]))
    if op == "Floor":
        return np.floor(args[0])
    if op == "Round":
        return np.round(args[0])
    if op == "Tanh":
        return np.tanh(args[0])
    if op == "Atanh":
        return np.arctanh(args[0])
    if op == "Sigmoid":
        return (1.0 / (1.0 + np.exp(-args[0].astype(np.float64)))).astype(np.float32)
    if op == "MatMul":
        return np.matmul(args[0], args[1]).astype(np.float32)
    if op == "Gather":
        return np.take(args[0], args[1].astype(np.int64), axis=attrs.get("axis", 0))
    if op == "Transpose":
        return np.transpose(args[0], attrs["perm"])
    if op == "ArgMax":
        top = np.sort(args[0], axis=attrs["axis"])
        gap = np.take(top, -1, axis=attrs["axis"]) - np.take(top, -2, axis=attrs["axis"])
        loud = gap[np.take(top, -1, axis=attrs["axis"]) > -6.0]
        if loud.size:  # a tone's band against its neighbour; quiet frames are masked out by the graph
            margin[0] = min(margin[0], float(np.min(loud)))
        return np.expand_dims(np.argmax(args[0], axis=attrs["axis"]), attrs["axis"]).astype(np.int64)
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


def multilingual(folder, audio, options):
    with open(os.path.join(folder, "metadata.json"), encoding="utf-8") as f:
        meta = json.load(f)
    chunk = meta["chunk_mel_frames"] * 160
    total, pre, blank = meta["total_mel_frames"], meta["pre_encode_cache"], meta["blank_idx"]
    tags = set(meta["lang_tag_token_ids"])
    bare = os.path.join(os.path.dirname(folder), "bare")
    encoder = Model(os.path.join(folder, "encoder.mlmodelc"))
    decoder = Model(os.path.join(bare, "decoder.mlmodelc"))
    joint = Model(os.path.join(bare, "joint.mlmodelc"))
    vocab = vocabulary(os.path.join(folder, "tokenizer.json"))
    prompt = int(options.get("prompt", meta["default_prompt_id"]))
    vad, hangover = float(options.get("vad", "0")), int(options.get("hangover", "2"))
    rescue_rms = float(options.get("rescue", "0.0025"))
    zero = options.get("zero", "")
    finishes = [int(x) for x in options.get("finish", "").split(",") if x]

    def fresh():
        return {"cache_channel": np.zeros(meta["cache_channel_shape"], np.float32),
                "cache_time": np.zeros(meta["cache_time_shape"], np.float32), "cache_len": np.ones(1, np.int32),
                "mel": None, "h": np.zeros((1, 1, 640), np.float32), "c": np.zeros((1, 1, 640), np.float32),
                "token": blank}

    m = fresh()
    s = {"ids": [], "timings": [], "partials": [], "lang": None, "base": 0, "low": 0, "skips": 0, "processed": 0,
         "callback": True, "spans": 0, "rescues": 0, "lines": []}

    def decode_text(ids):
        return re.sub(" {2,}", " ", text([i for i in ids if i not in tags], vocab))

    def piece_text(i):
        return vocab.get(i, "")

    def lexical(t):
        return any(ch.isalnum() for ch in t)

    def process(samples):
        nonlocal m
        if vad > 0:
            rms = float(np.sqrt(np.mean(np.square(samples.astype(np.float64))))) if len(samples) else 0.0
            if len(samples) == 0 or rms < vad:
                s["low"] += 1
                if s["low"] >= hangover:
                    s["skips"] += 1
                    s["base"] += len(samples) // 1280
                    return
            else:
                s["low"] = 0
        if zero == "cache_channel":
            m["cache_channel"] = np.zeros_like(m["cache_channel"])
        if zero == "cache_time":
            m["cache_time"] = np.zeros_like(m["cache_time"])
        if zero == "cache_len":
            m["cache_len"] = np.zeros(1, np.int32)
        if zero == "mel_cache":
            m["mel"] = None
        if zero == "h":
            m["h"] = np.zeros_like(m["h"])
        if zero == "c":
            m["c"] = np.zeros_like(m["c"])
        if zero == "token":
            m["token"] = 0
        mel = log_mel(samples)
        x = np.zeros((1, 128, total), np.float32)
        if m["mel"] is not None:
            x[0, :, :m["mel"].shape[1]] = m["mel"]
        n = min(total - pre, mel.shape[1])
        x[0, :, pre:pre + n] = mel[:, :n]
        out = encoder(mel=x, mel_length=np.array([total], np.int32), cache_channel=m["cache_channel"],
                      cache_time=m["cache_time"], cache_len=m["cache_len"], prompt_id=np.array([prompt], np.int32))
        m["cache_channel"], m["cache_time"], m["cache_len"] = out["cache_channel_out"], out["cache_time_out"], out["cache_len_out"]
        m["mel"] = mel[:, mel.shape[1] - min(mel.shape[1], pre):]
        encoded = out["encoded"]
        h, c, token = m["h"], m["c"], m["token"]
        new = 0
        for t in range(encoded.shape[2]):
            frame = encoded[:, :, t:t + 1]
            for _ in range(10):
                d = decoder(token=np.array([[token]], np.int32), token_length=np.array([1], np.int32), h_in=h, c_in=c)
                flat = joint(encoder=frame, decoder=d["decoder_out"][:, :, :1])["logits"].reshape(-1)
                k = int(np.argmax(flat))
                if k == blank:
                    break
                s["ids"].append(k)
                new += 1
                if k in tags:
                    if s["lang"] is None and k in vocab:
                        s["lang"] = vocab[k][1:-1]
                else:
                    start = (s["base"] + t) * 0.08
                    s["timings"].append([piece_text(k), k, start, start + 0.08])
                h, c, token = d["h_out"], d["c_out"], k
        m["h"], m["c"], m["token"] = h, c, token
        if new and s["callback"]:
            s["partials"].append(decode_text(s["ids"]))
        s["base"] += encoded.shape[2]
        s["processed"] += 1

    r = {"cursor": 0, "open": False, "start": 0, "last": 0, "windows": 0, "pre": 0, "silent": 0, "audio": [],
         "overflow": False, "tail": np.zeros(0, np.float32)}

    def rescue_decode(span, span_start, span_end):
        nonlocal m
        saved_m, saved = dict(m), {k: s[k] for k in ("base", "processed", "low")}
        s["callback"] = False
        m = fresh()
        s["base"] = max(span_start, 0)
        extended = np.concatenate([span, np.zeros((-len(span)) % chunk + chunk, np.float32)])
        n_ids, n_t = len(s["ids"]), len(s["timings"])
        for at in range(0, len(extended), chunk):
            process(extended[at:at + chunk])
        ids = [i for i in s["ids"][n_ids:] if i not in tags]
        end = span_end * 0.08
        times = [[p, k, end, end + 0.08] if a > end else [p, k, a, b] for p, k, a, b in s["timings"][n_t:]]
        del s["ids"][n_ids:]
        del s["timings"][n_t:]
        if any(lexical(piece_text(i)) for i in ids):
            anchor = times[0][2] if times else max(span_start, 0) * 0.08
            j = next((x for x, tm in enumerate(s["timings"]) if tm[2] > anchor), len(s["timings"]))
            count, pos = 0, len(s["ids"])
            for x, i in enumerate(s["ids"]):
                if i in tags:
                    continue
                if count == j:
                    pos = x
                    break
                count += 1
            s["ids"][pos:pos] = ids
            s["timings"][j:j] = times
            s["rescues"] += 1
            s["partials"].append(decode_text(s["ids"]))
        m = saved_m
        s.update(saved)
        s["callback"] = True

    def close_span():
        audio_, start, last, windows, pre_frames, over = r["audio"], r["start"], r["last"], r["windows"], r["pre"], r["overflow"]
        r.update({"open": False, "audio": [], "windows": 0, "silent": 0, "overflow": False, "tail": np.zeros(0, np.float32)})
        if over or windows < 2:
            return
        lo, hi = (start - 1) * 0.08, (last + 5) * 0.08
        if any(lo <= tm[2] <= hi and lexical(tm[0]) for tm in s["timings"]):
            return
        s["spans"] += 1
        rescue_decode(np.concatenate(audio_) if audio_ else np.zeros(0, np.float32), start - pre_frames, last + 1)

    def track(samples, start_frame):
        if len(samples) < 1280:
            return
        for i in range(len(samples) // 1280):
            w = samples[i * 1280:(i + 1) * 1280]
            loud = float(np.sqrt(np.mean(np.square(w.astype(np.float64))))) >= rescue_rms
            frame = start_frame + i
            if r["open"]:
                if loud:
                    r["silent"], r["last"] = 0, frame
                    r["windows"] += 1
                else:
                    r["silent"] += 1
            elif loud:
                r.update({"open": True, "start": frame, "last": frame, "windows": 1, "silent": 0,
                          "audio": [r["tail"].copy()], "pre": len(r["tail"]) // 1280, "overflow": False})
            if r["open"]:
                if not r["overflow"]:
                    r["audio"].append(w)
                    if sum(len(a) for a in r["audio"]) > 240000:
                        r["overflow"], r["audio"] = True, []
            else:
                r["tail"] = np.concatenate([r["tail"], w])[-3840:]
            if r["open"] and r["silent"] >= 2:
                close_span()

    def decode_chunk(samples):
        if rescue_rms > 0:
            start = r["cursor"]
            process(samples)
            r["cursor"] += len(samples) // 1280
            track(samples, start)
        else:
            process(samples)

    utterances = []

    def finish(rest):
        if len(rest):
            decode_chunk(np.concatenate([rest, np.zeros(chunk - len(rest), np.float32)]))
        if rescue_rms > 0 and r["open"]:
            close_span()
        decoded = decode_text(s["ids"])
        lang = s["lang"]
        if lang is None:
            lang = next((vocab[i][1:-1] for i in s["ids"] if i in tags and i in vocab), None)
            s["lang"] = lang
        utterances.append({"text": decoded, "ids": list(s["ids"]), "timings": [list(t) for t in s["timings"]],
                           "language": lang})
        s["ids"], s["timings"] = [], []

    buffer = np.asarray(audio, dtype=np.float32)
    at = 0
    pending = np.zeros(0, np.float32)
    for point in finishes + [len(buffer)]:
        pending = np.concatenate([pending, buffer[at:point]])
        at = point
        while len(pending) >= chunk:
            decode_chunk(pending[:chunk])
            pending = pending[chunk:]
        finish(pending)
        pending = np.zeros(0, np.float32)
    return {"utterances": utterances, "partials": s["partials"], "language": s["lang"],
            "cacheChannel": m["cache_channel"].reshape(-1).tolist(), "cacheTime": m["cache_time"].reshape(-1).tolist(),
            "cacheLen": int(m["cache_len"][0]), "h": m["h"].reshape(-1)[:8].tolist(), "c": m["c"].reshape(-1)[:8].tolist(),
            "lastToken": int(m["token"]), "base": s["base"], "processed": s["processed"], "vadSkips": s["skips"],
            "detectedSpans": s["spans"], "rescues": s["rescues"]}


def main(arguments):
    kind = arguments[0]
    if kind == "eou":
        folder, size, audio_path = arguments[1:4]
        options = dict(a.split("=", 1) for a in arguments[4:])
        result = eou(folder, size, np.fromfile(audio_path, dtype=np.float32), options)
    else:
        folder, audio_path = arguments[1:3]
        options = dict(a.split("=", 1) for a in arguments[3:])
        run_kind = multilingual if kind == "multilingual" else nemotron
        result = run_kind(folder, np.fromfile(audio_path, dtype=np.float32), options)
    result["margin"] = margin[0]
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv[1:])
