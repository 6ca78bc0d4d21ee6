"""Writes the tiny streaming recogniser model sets the streaming tests and the benchmark load.

usage: make_streaming_graphs.py OUTPUT_FOLDER

Every model keeps the feature names, types and shapes the recognisers read. The graphs are small
but their tokens depend on everything a recogniser must carry: the encoder caches, the pre-cache
or mel cache, and the prediction network's state. Loudness decisions compare a mean log-mel level
with -10 (digital silence sits at ln(2^-24) = -16.6); token values are integer arithmetic on
counters, so once the loudness bits agree every token agrees exactly.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

F32, I32, I64, BOOL = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64, TensorProto.BOOL
F16 = TensorProto.FLOAT16  # only in descriptions: the model layer converts the graph's float32
LOUD = -10.0
EOU_ID, EOU_BLANK = 1024, 1026


class Graph:
    def __init__(self):
        self.nodes, self.inits, self.count = [], [], 0

    def name(self, hint):
        self.count += 1
        return f"{hint}_{self.count}"

    def const(self, value, dtype=np.float32, hint="c"):
        name = self.name(hint)
        self.inits.append(numpy_helper.from_array(np.array(value, dtype=dtype), name))
        return name

    def op(self, op_type, inputs, out=None, **attrs):
        out = out or self.name(op_type.lower())
        self.nodes.append(helper.make_node(op_type, inputs, [out], name=out, **attrs))
        return out

    def slice(self, x, starts, ends, axes, out=None):
        return self.op("Slice", [x, self.const(starts, np.int64), self.const(ends, np.int64), self.const(axes, np.int64)], out)

    def reshape(self, x, shape, out=None):
        return self.op("Reshape", [x, self.const(shape, np.int64)], out)

    def mean(self, x, axes, keepdims=1, out=None):
        return self.op("ReduceMean", [x], out, axes=axes, keepdims=keepdims)

    def to_int(self, x):
        return self.op("Cast", [x], to=I64)

    def to_float(self, x):
        return self.op("Cast", [x], to=F32)

    def save(self, folder, inputs, outputs, description):
        graph = helper.make_graph(self.nodes, "g", [helper.make_tensor_value_info(*i[:3]) for i in inputs],
                                  [helper.make_tensor_value_info(*o[:3]) for o in outputs], self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
        model.ir_version = 8
        onnx.checker.check_model(model, full_check=True)
        os.makedirs(folder, exist_ok=True)
        onnx.save_model(model, os.path.join(folder, "model.onnx"))
        def feature(entry):
            kind = {F32: "float32", I32: "int32", F16: "float16"}[entry[3] if len(entry) > 3 else entry[1]]
            return {"name": entry[0], "type": "multiArray", "dataType": kind,
                    "shape": [s if isinstance(s, int) else -1 for s in entry[2]]}
        document = {"inputs": [feature(i) for i in inputs], "outputs": [feature(o) for o in outputs],
                    "metadata": {"shortDescription": description}}
        with open(os.path.join(folder, "coremldata.bin"), "w", encoding="utf-8") as out:
            json.dump(document, out, indent=1)


def scalar_at(g, x, index, rank):
    """Element `index` of x as a [1, 1, 1] float."""
    return g.reshape(g.slice(x, list(index), [i + 1 for i in index], list(range(rank))), [1, 1, 1])


def replace_first(g, state, value, width, layers):
    """state [layers, 1, width] with element (0, 0, 0) replaced by value [1, 1, 1]."""
    row = g.op("Concat", [value, g.slice(state, [0, 0, 1], [1, 1, width], [0, 1, 2])], axis=2)
    if layers == 1:
        return row
    return g.op("Concat", [row, g.slice(state, [1], [layers], [0])], axis=0)


def flaky(g, token):
    """Fails the run now and then (a seeded random draw), else passes `token` on unchanged."""
    draw = g.op("RandomUniform", [], dtype=F32, shape=[1], seed=7.0)
    bad = g.op("Less", [draw, g.const([0.12])])
    shape = g.op("Where", [bad, g.const([2], np.int64), g.const([1], np.int64)])
    junk = g.op("Reshape", [g.const([1.0]), shape])
    zero = g.to_int(g.op("Mul", [g.op("ReduceSum", [junk], keepdims=1), g.const([0.0])]))
    return g.op("Add", [token, zero])


# ---- end-of-utterance model ----

EOU_SIZES = {"160ms": (17, 16, 2), "320ms": (64, 9, 4), "1280ms": (129, 16, 16)}  # mel frames, pre-cache, valid frames


def eou_encoder(folder, frames, pre, valid):
    g = Graph()
    t_out = valid + 1  # one frame more than the window owns: it must not be decoded
    group = frames // t_out
    fm = g.mean("audio_signal", [1])
    e = g.mean(g.reshape(g.slice(fm, [0], [t_out * group], [2]), [1, 1, t_out, group]), [3], keepdims=0)
    pcm = g.mean("pre_cache", [1, 2])
    count = scalar_at(g, "cache_last_channel", (0, 0, 0, 0), 4)
    windows = scalar_at(g, "cache_last_time", (0, 0, 0, 0), 4)
    loud = g.to_float(g.op("Greater", [e, g.const(LOUD)]))
    any_loud = g.op("ReduceMax", [loud], axes=[2], keepdims=1)
    g.op("Add", ["cache_last_channel", g.reshape(any_loud, [1, 1, 1, 1])], out="new_cache_last_channel")
    g.op("Add", ["cache_last_time", g.const([1.0])], out="new_cache_last_time")
    g.op("Add", ["cache_last_channel_len", g.const([1], np.int32)], out="new_cache_last_channel_len")
    g.slice("audio_signal", [frames - pre], [frames], [2], out="new_pre_cache")
    ones = g.const(np.ones((1, 1, t_out)))
    ramp = g.const(np.arange(t_out, dtype=np.float32).reshape(1, 1, t_out))
    rows = [e, g.op("Mul", [ones, count]), g.op("Mul", [ones, pcm]), ramp, g.op("Mul", [ones, windows])]
    g.op("Concat", rows, out="encoded_output", axis=1)
    g.save(folder,
           [("audio_signal", F32, [1, 128, frames]), ("audio_length", I32, [1]), ("pre_cache", F32, [1, 128, pre]),
            ("cache_last_channel", F32, [17, 1, 70, 512]), ("cache_last_time", F32, [17, 1, 512, 8]),
            ("cache_last_channel_len", I32, [1])],
           [("encoded_output", F32, [1, 5, t_out]), ("new_pre_cache", F32, [1, 128, pre]),
            ("new_cache_last_channel", F32, [17, 1, 70, 512]), ("new_cache_last_time", F32, [17, 1, 512, 8]),
            ("new_cache_last_channel_len", I32, [1])],
           "end-of-utterance streaming encoder test model")


def eou_prediction(g, steps):
    """The prediction network: n = tokens consumed (h[0] + 1), t = the token; output [1, 640, steps]."""
    n = g.op("Add", [scalar_at(g, "h_in", (0, 0, 0), 3), g.const(1.0)])
    t = g.reshape(g.to_float("targets"), [1, 1, 1])
    g.nodes.append(helper.make_node("Identity", [replace_first(g, "h_in", n, 640, 1)], ["h_out"], name="h_out"))
    g.nodes.append(helper.make_node("Identity", [replace_first(g, "c_in", t, 640, 1)], ["c_out"], name="c_out"))
    real = g.op("Concat", [n, t, g.const(np.zeros((1, 638, 1)))], axis=1)
    if steps == 1:
        return real
    garbage = g.const(np.full((1, 640, steps - 1), 999.0))
    return g.op("Concat", [garbage, real], axis=2)


def eou_decision(g, step, dec, offset, failing=False):
    e, c, pcm, k, w = (scalar_at(g, step, (0, i, 0), 3) for i in range(5))
    n, t = scalar_at(g, dec, (0, 0, 0), 3), scalar_at(g, dec, (0, 1, 0), 3)
    loud = g.op("Greater", [e, g.const(LOUD)])
    q = g.to_int(g.to_float(g.op("Greater", [pcm, g.const(LOUD)])))
    ci, ki, ni, wi = (g.to_int(x) for x in (c, k, n, w))
    total = g.op("Add", [g.op("Mul", [ci, g.const(7, np.int64)]), g.op("Mul", [ki, g.const(3, np.int64)])])
    total = g.op("Add", [total, ni])
    total = g.op("Add", [total, g.op("Mul", [q, g.const(5, np.int64)])])
    total = g.op("Add", [total, g.op("Mul", [wi, g.const(11, np.int64)])])
    token = g.op("Add", [g.op("Mod", [total, g.const(50, np.int64)]), g.const(10 + offset, np.int64)])
    emit = g.op("Not", [g.op("Equal", [g.op("Mod", [g.op("Add", [ni, ki]), g.const(3, np.int64)]), g.const(0, np.int64)])])
    speech = g.op("Where", [emit, token, g.const(EOU_BLANK, np.int64)])
    spoke = g.op("Less", [t, g.const(float(EOU_ID))])
    silent = g.op("Where", [spoke, g.const(EOU_ID, np.int64), g.const(EOU_BLANK, np.int64)])
    chosen = g.op("Where", [loud, speech, silent])
    if failing:
        chosen = flaky(g, chosen)
    return g.op("Cast", [g.reshape(chosen, [1])], out="token_id", to=I32)


def eou_set(folder, size, failing=False, fused_without_c_out=False):
    frames, pre, valid = EOU_SIZES[size]
    eou_encoder(os.path.join(folder, "streaming_encoder.mlmodelc"), frames, pre, valid)
    steps = 3 if size == "160ms" else 1  # a multi-step output: only its last step feeds the joint
    g = Graph()
    eou_prediction(g, steps)
    g.nodes[-1].output[0] = "decoder"
    g.save(os.path.join(folder, "decoder.mlmodelc"),
           [("targets", I32, [1, 1]), ("target_length", I32, [1]), ("h_in", F32, [1, 1, 640]), ("c_in", F32, [1, 1, 640])],
           [("decoder", F32, [1, 640, steps]), ("h_out", F32, [1, 1, 640]), ("c_out", F32, [1, 1, 640])],
           "end-of-utterance prediction network test model")
    g = Graph()
    eou_decision(g, "encoder_step", "decoder_step", 0, failing)
    g.save(os.path.join(folder, "joint_decision.mlmodelc"),
           [("encoder_step", F32, [1, 5, 1]), ("decoder_step", F32, [1, 640, 1])], [("token_id", I32, [1])],
           "end-of-utterance joint test model")
    # The fused model picks tokens one higher, so a test sees which path decoded.
    g = Graph()
    dec = eou_prediction(g, 1)
    eou_decision(g, "encoder_step", dec, 1)
    outputs = [("token_id", I32, [1]), ("h_out", F32, [1, 1, 640]), ("c_out", F32, [1, 1, 640])]
    g.save(os.path.join(folder, "decoder_joint_decision_fused.mlmodelc"),
           [("targets", I32, [1, 1]), ("h_in", F32, [1, 1, 640]), ("c_in", F32, [1, 1, 640]), ("encoder_step", F32, [1, 5, 1])],
           outputs[:2] if fused_without_c_out else outputs, "end-of-utterance fused test model")
    vocab = {str(i): ("\u2581w" if i % 2 == 0 else "x") + str(i) for i in range(10, 61) if i != 23}
    vocab.update({"1024": "<EOU>", "1025": "<pad>", "1026": "<blank>"})
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as out:
        json.dump(vocab, out, ensure_ascii=False)


# ---- English Nemotron ----

def nemotron_encoder(folder, chunk_frames, pre, zero=False):
    g = Graph()
    total = pre + chunk_frames
    t_out = chunk_frames // 8
    fm = g.mean("mel", [1])
    e = g.mean(g.reshape(g.slice(fm, [pre], [pre + 8 * t_out], [2]), [1, 1, t_out, 8]), [3], keepdims=0)
    mc = g.mean(g.slice(fm, [0], [pre], [2]), [2])
    count = scalar_at(g, "cache_channel", (0, 0, 0, 0), 4)
    chunks = scalar_at(g, "cache_time", (0, 0, 0, 0), 4)
    length = g.reshape(g.to_float("cache_len"), [1, 1, 1])
    loud = g.to_float(g.op("Greater", [e, g.const(LOUD)]))
    g.op("Add", ["cache_channel", g.reshape(g.op("ReduceSum", [loud], keepdims=1), [1, 1, 1, 1])], out="cache_channel_out")
    g.op("Add", ["cache_time", g.const([1.0])], out="cache_time_out")
    g.op("Add", ["cache_len", g.const([1], np.int32)], out="cache_len_out")
    ones = g.const(np.ones((1, 1, t_out)))
    ramp = g.const(np.arange(t_out, dtype=np.float32).reshape(1, 1, t_out))
    rows = [e, g.op("Mul", [ones, count]), g.op("Mul", [ones, mc]), ramp, g.op("Mul", [ones, chunks]),
            g.op("Mul", [ones, length])]
    encoded = g.op("Concat", rows, axis=1)
    g.op("Mul", [encoded, g.const(0.0 if zero else 1.0)], out="encoded")
    g.save(folder,
           [("mel", F32, [1, 128, total]), ("mel_length", I32, [1]), ("cache_channel", F32, [1, 24, 70, 1024]),
            ("cache_time", F32, [1, 24, 1024, 8]), ("cache_len", I32, [1])],
           [("encoded", F32, [1, 6, t_out]), ("cache_channel_out", F32, [1, 24, 70, 1024]),
            ("cache_time_out", F32, [1, 24, 1024, 8]), ("cache_len_out", I32, [1])],
           "Nemotron streaming encoder test model")


def nemotron_prediction(g):
    n = g.op("Add", [scalar_at(g, "h_in", (0, 0, 0), 3), g.const(1.0)])
    t = g.reshape(g.to_float("token"), [1, 1, 1])
    g.nodes.append(helper.make_node("Identity", [replace_first(g, "h_in", n, 640, 2)], ["h_out"], name="h_out"))
    g.nodes.append(helper.make_node("Identity", [replace_first(g, "c_in", t, 640, 2)], ["c_out"], name="c_out"))
    return g.op("Concat", [n, t, g.const(np.zeros((1, 638, 1)))], axis=1)


def nemotron_logits(g, step, dec, offset, failing=False):
    e, c, mc, k, w, length = (scalar_at(g, step, (0, i, 0), 3) for i in range(6))
    n, t = scalar_at(g, dec, (0, 0, 0), 3), scalar_at(g, dec, (0, 1, 0), 3)
    loud = g.op("Greater", [e, g.const(LOUD)])
    q = g.to_int(g.to_float(g.op("Greater", [mc, g.const(LOUD)])))
    ci, ki, ni, wi, li, ti = (g.to_int(x) for x in (c, k, n, w, length, t))
    total = ni
    for value, factor in ((ci, 7), (ki, 3), (q, 5), (wi, 13), (li, 3), (ti, 1)):
        total = g.op("Add", [total, g.op("Mul", [value, g.const(factor, np.int64)])])
    token = g.op("Add", [g.op("Mod", [total, g.const(60, np.int64)]), g.const(1 + offset, np.int64)])
    rest = g.op("Not", [g.op("Equal", [g.op("Mod", [g.op("Add", [ni, ki]), g.const(4, np.int64)]), g.const(0, np.int64)])])
    always = g.op("Equal", [ki, g.const(1, np.int64)])  # frame 1 of a chunk never gives the blank
    emit = g.op("And", [loud, g.op("Or", [rest, always])])
    chosen = g.op("Where", [emit, token, g.const(1024, np.int64)])
    if failing:
        chosen = flaky(g, chosen)
    hot = g.to_float(g.op("Equal", [g.const(np.arange(1025), np.int64), g.reshape(chosen, [1])]))
    return g.reshape(g.op("Mul", [hot, g.const(10.0)]), [1, 1, 1, 1025], out="logits")


def nemotron_set(folder, chunk_frames, chunk_ms, metadata, fused=False, failing=False, zero=False):
    pre = 9
    nemotron_encoder(os.path.join(folder, "encoder", "encoder_int8.mlmodelc"), chunk_frames, pre, zero)
    g = Graph()
    real = nemotron_prediction(g)
    g.op("Concat", [real, g.const(np.full((1, 640, 1), 999.0))], out="decoder_out", axis=2)
    state = [("h_in", F32, [2, 1, 640]), ("c_in", F32, [2, 1, 640])]
    g.save(os.path.join(folder, "decoder.mlmodelc"), [("token", I32, [1, 1]), ("token_length", I32, [1])] + state,
           [("decoder_out", F32, [1, 640, 2]), ("h_out", F32, [2, 1, 640]), ("c_out", F32, [2, 1, 640])],
           "Nemotron decoder test model")
    # With a fused model in the set the separate joint must not run: it would pick other tokens.
    g = Graph()
    nemotron_logits(g, "encoder", "decoder", 2 if fused else 0, failing)
    g.save(os.path.join(folder, "joint.mlmodelc"), [("encoder", F32, [1, 6, 1]), ("decoder", F32, [1, 640, 1])],
           [("logits", F32, [1, 1, 1, 1025])], "Nemotron joint test model")
    if fused:
        g = Graph()
        dec = nemotron_prediction(g)
        nemotron_logits(g, "encoder", dec, 0)
        g.save(os.path.join(folder, "decoder_joint.mlmodelc"),
               [("token", I32, [1, 1]), ("token_length", I32, [1])] + state + [("encoder", F32, [1, 6, 1])],
               [("logits", F32, [1, 1, 1, 1025]), ("h_out", F32, [2, 1, 640]), ("c_out", F32, [2, 1, 640])],
               "Nemotron fused decoder-joint test model")
    if metadata:
        with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as out:
            json.dump({"chunk_mel_frames": chunk_frames, "chunk_ms": chunk_ms, "total_mel_frames": chunk_frames + pre,
                       "pre_encode_cache": pre}, out)
    vocab = {str(i): ("\u2581n" if i % 3 == 0 else "e") + str(i) for i in range(0, 61) if i != 37}
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as out:
        json.dump(vocab, out, ensure_ascii=False)


# ---- Parakeet Unified ----

def unified_set(folder):
    for name, mel_frames in (("parakeet_unified_encoder_streaming_70_2_2_int8.mlmodelc", 593),
                             ("parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc", 769),
                             ("parakeet_unified_encoder_int8.mlmodelc", 1501)):
        g = Graph()
        frames = (mel_frames + 7) // 8
        fm = g.mean("mel", [1])
        padded = g.op("Pad", [fm, g.const([0, 0, 0, 0, 0, frames * 8 - mel_frames], np.int64)])
        level = g.mean(g.reshape(padded, [1, 1, frames, 8]), [3], keepdims=0)
        ramp = g.const(np.arange(frames, dtype=np.float32).reshape(1, 1, frames))
        g.op("Concat", [level, ramp, g.op("Mul", [level, g.const(0.0)]), g.op("Mul", [level, g.const(0.0)])],
             out="encoder", axis=1)
        g.op("Div", ["mel_length", g.const([8], np.int32)], out="encoder_length")
        g.save(os.path.join(folder, name), [("mel", F32, [1, 128, mel_frames]), ("mel_length", I32, [1])],
               [("encoder", F32, [1, 4, frames]), ("encoder_length", I32, [1])], "Unified encoder test model")
    g = Graph()
    n = g.op("Add", [scalar_at(g, "h_in", (0, 0, 0), 3), g.const(1.0)])
    t = g.reshape(g.to_float("targets"), [1, 1, 1])
    g.nodes.append(helper.make_node("Identity", [replace_first(g, "h_in", n, 640, 2)], ["h_out"], name="h_out"))
    g.nodes.append(helper.make_node("Identity", [replace_first(g, "c_in", t, 640, 2)], ["c_out"], name="c_out"))
    g.op("Concat", [n, t, g.const(np.zeros((1, 638, 1)))], out="decoder", axis=1)
    g.save(os.path.join(folder, "parakeet_unified_decoder.mlmodelc"),
           [("targets", I32, [1, 1]), ("target_length", I32, [1]), ("h_in", F32, [2, 1, 640]), ("c_in", F32, [2, 1, 640])],
           [("decoder", F32, [1, 640, 1]), ("h_out", F32, [2, 1, 640]), ("c_out", F32, [2, 1, 640])],
           "Unified decoder test model")
    # Every other frame gives one token, chosen by the tokens so far: frames are decoded exactly
    # once each, and in order, or the ids come out different.
    g = Graph()
    k = g.to_int(scalar_at(g, "encoder_step", (0, 1, 0), 3))
    n = g.to_int(scalar_at(g, "decoder_step", (0, 0, 0), 3))
    t = g.to_int(scalar_at(g, "decoder_step", (0, 1, 0), 3))
    fresh = g.op("Not", [g.op("Equal", [g.op("Mod", [g.op("Add", [n, k]), g.const(2, np.int64)]), g.const(0, np.int64)])])
    first = g.op("Equal", [t, g.const(1024, np.int64)])
    emit = g.op("Or", [fresh, first])
    token = g.op("Add", [g.op("Mod", [g.op("Add", [n, g.op("Mul", [k, g.const(3, np.int64)])]), g.const(40, np.int64)]),
                         g.const(1, np.int64)])
    chosen = g.op("Where", [emit, token, g.const(1024, np.int64)])
    g.op("Cast", [g.reshape(chosen, [1])], out="token_id", to=I32)
    g.op("Add", [g.op("Mul", [g.reshape(g.to_float(chosen), [1]), g.const([0.001])]), g.const([0.5])], out="token_prob")
    g.save(os.path.join(folder, "parakeet_unified_joint_decision_single_step.mlmodelc"),
           [("encoder_step", F32, [1, 4, 1]), ("decoder_step", F32, [1, 640, 1])],
           [("token_id", I32, [1]), ("token_prob", F32, [1])], "Unified joint decision test model")
    vocab = {str(i): ("\u2581u" if i % 3 == 0 else "v") + str(i) for i in range(1, 41) if i != 13}
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as out:
        json.dump(vocab, out, ensure_ascii=False)
    with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as out:
        json.dump({}, out)


# ---- multilingual Nemotron ----
# A "tone in audio" model: each 80 ms encoder frame carries the loudest mel band of its audio,
# mixed with the carried caches, the mel cache, the prompt and the frame's place; a one-layer LSTM
# prediction network carries the last token (unit 0), a decaying history of token parities
# (unit 1, cell decay 0.25) and the previous step's unit 0 (unit 2, through the recurrent weights).
# Every step layout and the batched joint compute one joint function from the same weights.

ML_VOCAB, ML_BLANK, ML_TAGS = 64, 64, (61, 62, 63)
ML_D, ML_P, ML_CHUNK, ML_PRE = 8, 640, 224, 9
ML_TEN, ML_BLANK_BAND, ML_TIE = 86, 73, 89  # bands: always emits; blank once the stream is 2 chunks old; tied logits
ML_LOUD = -6.0  # the loudest band's mean over an 80 ms frame; a tone reaches 1.7 and more
ML_CACHE_CHANNEL, ML_CACHE_TIME = [1, 2, 4, 8], [1, 2, 8, 2]
ML_PROMPTS = {"auto": 101, "en": 1, "de": 5, "fr": 6, "ja": 7, "pt-BR": 9}
ML_FAIL_STEP, ML_FAIL_ENCODER = 200, 300  # prompt ids from here mark failing graphs (tokens read the id mod 100)


def ml_mod(g, x, m):
    """x mod m for a non-negative float x."""
    return g.op("Sub", [x, g.op("Mul", [g.op("Floor", [g.op("Div", [x, g.const(float(m))])]), g.const(float(m))])])


def ml_fail_when(g, condition, value):
    """`value` unchanged, or a run that fails (a reshape of one element into two) when condition holds."""
    any_true = g.op("ReduceMax", [g.reshape(g.to_float(condition), [-1])], keepdims=1)
    shape = g.op("Where", [g.op("Greater", [any_true, g.const([0.5])]), g.const([2], np.int64), g.const([1], np.int64)])
    junk = g.op("Reshape", [g.const([1.0]), shape])
    zero = g.op("Mul", [g.op("ReduceSum", [junk], keepdims=1), g.const([0.0])])
    return g.op("Add", [value, zero])


def ml_encoder(folder, projected=True, half=False, width=ML_P):
    g = Graph()
    total, t_out = ML_PRE + ML_CHUNK, ML_CHUNK // 8
    bands = g.mean(g.reshape(g.slice("mel", [ML_PRE], [ML_PRE + 8 * t_out], [2]), [1, 128, t_out, 8]), [3], keepdims=0)
    level = g.op("ReduceMax", [bands], axes=[1], keepdims=1)
    loud = g.to_float(g.op("Greater", [level, g.const(ML_LOUD)]))
    band = g.op("Mul", [g.to_float(g.op("ArgMax", [bands], axis=1, keepdims=1)), loud])
    ch = scalar_at(g, "cache_channel", (0, 0, 0, 0), 4)
    tm = scalar_at(g, "cache_time", (0, 0, 0, 0), 4)
    ln = ml_mod(g, g.reshape(g.to_float("cache_len"), [1, 1, 1]), 97)
    mc = g.to_float(g.op("Greater", [g.mean(g.slice("mel", [0], [ML_PRE], [2]), [1, 2]), g.const(LOUD)]))
    prompt = g.reshape(g.to_float("prompt_id"), [1, 1, 1])
    odd = g.op("Equal", [ml_mod(g, tm, 2), g.const(1.0)])
    marked = g.op("Not", [g.op("Less", [prompt, g.const(ML_FAIL_ENCODER - 0.5)])])
    band = ml_fail_when(g, g.op("And", [odd, marked]), band)
    ones = g.const(np.ones((1, 1, t_out)))
    ramp = g.const(np.arange(t_out, dtype=np.float32).reshape(1, 1, t_out))
    rows = [band, loud] + [g.op("Mul", [ones, x]) for x in (ch, tm, ln, mc)] + [ramp, g.op("Mul", [ones, prompt])]
    g.op("Concat", rows, out="encoded", axis=1)
    g.op("Add", ["cache_channel", g.reshape(g.op("ReduceSum", [loud], keepdims=1), [1, 1, 1, 1])], out="channel_sum")
    ml_cache = ml_mod(g, "channel_sum", 97)
    g.op("Identity", [ml_cache], out="cache_channel_out")
    g.op("Identity", [ml_mod(g, g.op("Add", ["cache_time", g.const([1.0])]), 97)], out="cache_time_out")
    g.op("Add", ["cache_len", g.const([1], np.int32)], out="cache_len_out")
    outputs = [("encoded", F32, [1, ML_D, t_out])]
    if projected:
        frames = g.op("Transpose", ["encoded"], perm=[0, 2, 1])
        g.op("Concat", [frames, g.const(np.zeros((1, t_out, width - ML_D)))], out="encoder_proj", axis=2)
        outputs.append(("encoder_proj", F32, [1, t_out, width], F16) if half else ("encoder_proj", F32, [1, t_out, width]))
    outputs += [("cache_channel_out", F32, ML_CACHE_CHANNEL), ("cache_time_out", F32, ML_CACHE_TIME),
                ("cache_len_out", I32, [1])]
    g.save(folder, [("mel", F32, [1, 128, total]), ("mel_length", I32, [1]), ("cache_channel", F32, ML_CACHE_CHANNEL),
                    ("cache_time", F32, ML_CACHE_TIME), ("cache_len", I32, [1]), ("prompt_id", I32, [1])],
           outputs, "multilingual streaming encoder test model")


def ml_embedding(vocab):
    table = np.zeros((vocab + 1, 3), np.float32)
    for k in range(vocab + 1):
        table[k] = [0.05 * ((k % 16) + 1), np.arctanh(0.1) * (k % 2), 0.0]
    return table


def ml_lstm(g, vocab, wide=False):
    """One LSTM step over units 0–2 of a 640-wide state; returns the new h as [1, 640]."""
    k = g.reshape(g.to_int("token"), [1])
    x = g.op("Gather", [g.const(ml_embedding(max(vocab, ML_VOCAB))), k], axis=0)
    h3 = g.reshape(g.slice("h_in", [0, 0, 0], [1, 1, 3], [0, 1, 2]), [1, 3])
    c3 = g.reshape(g.slice("c_in", [0, 0, 0], [1, 1, 3], [0, 1, 2]), [1, 3])
    recurrent = g.const(np.array([[0, 0, 1], [0, 0, 0], [0, 0, 0]], np.float32))
    pre = g.op("Add", [g.op("Mul", [x, g.const([[1.0, 1.0, 0.0]])]), g.op("MatMul", [h3, recurrent])])
    if wide:  # the real network's cost: a full 640-wide recurrent product, weighted by zero
        full = g.op("MatMul", [g.reshape("h_in", [1, ML_P]), g.const(np.full((ML_P, 4 * ML_P), 0.001, np.float32))])
        pre = g.op("Add", [pre, g.op("Mul", [g.slice(full, [0], [3], [1]), g.const(0.0)])])
    gate = g.op("Tanh", [pre])
    i = g.op("Sigmoid", [g.const([[30.0, 30.0, 30.0]])])
    f = g.op("Sigmoid", [g.const([[-30.0, -np.log(3.0), -30.0]])])
    o = g.op("Sigmoid", [g.const([[30.0, 30.0, 30.0]])])
    c = g.op("Add", [g.op("Mul", [f, c3]), g.op("Mul", [i, gate])])
    h = g.op("Mul", [o, g.op("Tanh", [c])])
    rest = g.const(np.zeros((1, ML_P - 3)))
    hw = g.op("Concat", [h, rest], axis=1)
    g.reshape(hw, [1, 1, ML_P], out="h_out")
    g.reshape(g.op("Concat", [c, rest], axis=1), [1, 1, ML_P], out="c_out")
    return hw


def ml_joint(g, p, d, frames, vocab, out, wide=False, half=False):
    """The joint over `frames` projected frames p [frames, 640] and a decoder vector d [1, 640]:
    logits [1, frames, 1, vocab + 1], 10 for the chosen token, 6 (10 on the tie band) for a runner-up."""
    col = lambda x, j: g.slice(x, [j], [j + 1], [1])
    band, loud, ch, tm, ln, mc, t, prompt = (col(p, j) for j in range(ML_D))
    atanh = lambda x: g.op("Atanh", [x])
    q0 = g.op("Sub", [g.op("Round", [g.op("Div", [atanh(atanh(col(d, 0))), g.const(0.05)])]), g.const(1.0)])
    q1 = g.op("Floor", [g.op("Add", [g.op("Mul", [atanh(col(d, 1)), g.const(160.0)]), g.const(0.5)])])
    q2 = g.op("Sub", [g.op("Round", [g.op("Div", [atanh(atanh(atanh(atanh(col(d, 2))))), g.const(0.05)])]), g.const(1.0)])
    pm = ml_mod(g, prompt, 100)
    s = g.const(1000.0)
    for value, factor in ((band, 3), (ch, 7), (tm, 5), (ln, 11), (mc, 13), (t, 2), (pm, 17), (q0, 19), (q1, 23), (q2, 29)):
        s = g.op("Add", [s, g.op("Mul", [value, g.const(float(factor))])])
    s = g.to_int(s)
    i64 = lambda v: g.const(v, np.int64)
    imod = lambda x, m: g.op("Mod", [x, i64(m)])
    rule = g.op("Not", [g.op("Equal", [imod(g.to_int(g.op("Add", [g.op("Add", [q1, t]), q0])), 3), i64(0)])])
    isband = lambda b: g.op("Equal", [band, g.const(float(b))])
    early = g.op("Less", [tm, g.const(1.5)])
    blanking = isband(ML_BLANK_BAND)  # (Where on booleans has no CPU kernel)
    speech = g.op("Or", [g.op("And", [blanking, g.op("And", [early, rule])]), g.op("And", [g.op("Not", [blanking]), rule])])
    emit = g.op("And", [g.op("Greater", [loud, g.const(0.5)]), g.op("Or", [isband(ML_TEN), speech])])
    text = g.op("Add", [imod(s, 60), i64(1)])
    tag = g.op("Add", [imod(g.to_int(pm), 3), i64(ML_TAGS[0])])
    word = g.op("Where", [g.op("Equal", [imod(s, 13), i64(0)]), tag, text])
    chosen = g.op("Where", [emit, word, i64(vocab)])
    runner = g.op("Add", [imod(g.op("Mul", [s, i64(7)]), 60), i64(1)])
    runner = g.op("Where", [g.op("Equal", [runner, chosen]), g.op("Add", [imod(runner, 60), i64(1)]), runner])
    ids = i64(np.arange(vocab + 1).reshape(1, vocab + 1))
    hot = lambda x: g.to_float(g.op("Equal", [ids, x]))
    second = g.op("Where", [isband(ML_TIE), g.const(10.0), g.const(6.0)])
    logits = g.op("Add", [g.op("Mul", [hot(chosen), g.const(10.0)]), g.op("Mul", [hot(runner), second])])
    if wide:  # the real joint's cost: a 640 × vocabulary product, weighted by zero
        product = g.op("MatMul", [p, g.const(np.full((ML_P, vocab + 1), 0.001, np.float32))])
        logits = g.op("Add", [logits, g.op("Mul", [product, g.const(0.0)])])
    marked = g.op("And", [g.op("Greater", [prompt, g.const(ML_FAIL_STEP - 0.5)]),
                          g.op("Less", [prompt, g.const(ML_FAIL_ENCODER - 0.5)])])
    failing = g.op("And", [marked, g.op("And", [g.op("Equal", [tm, g.const(0.0)]), g.op("Equal", [t, g.const(5.0)])])])
    logits = ml_fail_when(g, failing, logits)
    return g.reshape(logits, [1, frames, 1, vocab + 1], out=out)


def ml_frame(g, name):
    """The raw encoder frame [1, 8, 1] projected to [1, 640]: the identity on its 8 features."""
    return g.op("Concat", [g.reshape(name, [1, ML_D]), g.const(np.zeros((1, ML_P - ML_D)))], axis=1)


ML_STATE = [("h_in", F32, [1, 1, ML_P]), ("c_in", F32, [1, 1, ML_P])]
ML_TOKEN = [("token", I32, [1, 1]), ("token_length", I32, [1])]
ML_STATE_OUT = [("h_out", F32, [1, 1, ML_P]), ("c_out", F32, [1, 1, ML_P])]


def ml_step_model(folder, kind, vocab, wide=False):
    g = Graph()
    d = ml_lstm(g, vocab, wide)
    if kind == "noencproj":
        p = g.reshape("encoder_proj", [1, ML_P])
        ml_joint(g, p, d, 1, vocab, "logits", wide)
        step_in = [("encoder_proj", F32, [1, 1, ML_P])]
    else:
        p = ml_frame(g, "encoder")
        step_in = [("encoder", F32, [1, ML_D, 1])]
        if kind == "argmax":
            logits = ml_joint(g, p, d, 1, vocab, None, wide)
            g.op("Cast", [g.reshape(g.op("ArgMax", [g.reshape(logits, [vocab + 1])], axis=0, keepdims=1), [1])],
                 out="token_id", to=I32)
        else:
            ml_joint(g, p, d, 1, vocab, "logits", wide)
    head = [("token_id", I32, [1])] if kind == "argmax" else [("logits", F32, [1, 1, 1, vocab + 1])]
    g.save(folder, ML_TOKEN + ML_STATE + step_in, head + ML_STATE_OUT, "multilingual " + kind + " step test model")


def ml_decoder(folder, vocab, wide=False):
    g = Graph()
    h = ml_lstm(g, vocab, wide)
    column = g.reshape(h, [1, ML_P, 1])
    g.op("Concat", [column, g.const(np.full((1, ML_P, 1), 999.0))], out="decoder_out", axis=2)
    g.save(folder, ML_TOKEN + ML_STATE, [("decoder_out", F32, [1, ML_P, 2])] + ML_STATE_OUT,
           "multilingual decoder test model")


def ml_bare_joint(folder, vocab, wide=False):
    g = Graph()
    ml_joint(g, ml_frame(g, "encoder"), g.reshape("decoder", [1, ML_P]), 1, vocab, "logits", wide)
    g.save(folder, [("encoder", F32, [1, ML_D, 1]), ("decoder", F32, [1, ML_P, 1])],
           [("logits", F32, [1, 1, 1, vocab + 1])], "multilingual joint test model")


def ml_batched_joint(folder, k, vocab, wide=False, half=False):
    g = Graph()
    ml_joint(g, g.reshape("encoder_proj", [k, ML_P]), g.reshape("decoder", [1, ML_P]), k, vocab, "logits", wide)
    logits = ("logits", F32, [1, k, 1, vocab + 1], F16) if half else ("logits", F32, [1, k, 1, vocab + 1])
    g.save(folder, [("encoder_proj", F32, [1, k, ML_P]), ("decoder", F32, [1, ML_P, 1])], [logits],
           "multilingual batched joint test model")


def ml_set(folder, models, k=8, half=False, projected=True, vocab=ML_VOCAB, wide=False, packages=(), graph_vocab=None,
           proj_width=ML_P):
    """models: any of decoder, joint, argmax, noencproj, merged, batched; `packages` are written as
    .mlpackage instead of .mlmodelc."""
    def place(name):
        return os.path.join(folder, name + (".mlpackage" if name in packages else ".mlmodelc"))
    ml_encoder(place("encoder"), projected, half, proj_width)
    steps = graph_vocab or vocab  # a smaller graph vocabulary gives logits too short for the metadata's
    if "decoder" in models:
        ml_decoder(place("decoder"), steps, wide)
    if "joint" in models:
        ml_bare_joint(place("joint"), steps, wide)
    for kind, name in (("argmax", "decoder_joint_argmax"), ("noencproj", "decoder_joint_noencproj"),
                       ("merged", "decoder_joint")):
        if kind in models:
            ml_step_model(place(name), kind, steps, wide)
    if "batched" in models:
        ml_batched_joint(place("joint_noencproj_batched"), k, vocab, wide, half)
    metadata = {"sample_rate": 16000, "mel_features": 128, "chunk_mel_frames": ML_CHUNK, "chunk_ms": 2240,
                "pre_encode_cache": ML_PRE, "total_mel_frames": ML_CHUNK + ML_PRE, "vocab_size": vocab,
                "blank_idx": vocab, "encoder_dim": ML_D, "decoder_hidden": ML_P, "decoder_layers": 1,
                "cache_channel_shape": ML_CACHE_CHANNEL, "cache_time_shape": ML_CACHE_TIME, "num_prompts": 128,
                "default_prompt_id": 101, "prompt_dictionary": ML_PROMPTS, "lang_tag_token_ids": list(ML_TAGS)}
    with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as out:
        json.dump(metadata, out)
    pieces = {}
    for i in range(1, 61):
        pieces[str(i)] = "\u2581w" + str(i) if i % 3 == 0 else "x" + str(i)
    pieces.update({"0": "<unk>", "5": ",", "60": "\u2581", str(vocab): "<blank>"})
    del pieces["37"]
    for tag, code in zip(ML_TAGS, ("de", "fr", "ja")):
        pieces[str(tag)] = "<" + code + ">"
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as out:
        json.dump(pieces, out, ensure_ascii=False)


def ml_sets(out):
    base = os.path.join(out, "multilingual")
    ml_set(os.path.join(base, "b3"), {"noencproj"})
    ml_set(os.path.join(base, "b2"), {"argmax"})
    ml_set(os.path.join(base, "b1"), {"merged"})
    ml_set(os.path.join(base, "bare"), {"decoder", "joint"})
    ml_set(os.path.join(base, "spec8"), {"decoder", "joint", "noencproj", "batched"}, k=8)
    ml_set(os.path.join(base, "spec4"), {"decoder", "joint", "argmax", "batched"}, k=4)
    ml_set(os.path.join(base, "half"), {"decoder", "joint", "batched"}, k=8, half=True)
    ml_set(os.path.join(base, "b2-merged-package"), {"argmax", "merged"}, packages=("decoder_joint",))
    ml_set(os.path.join(base, "packages"), {"merged"}, packages=("encoder", "decoder_joint"))
    ml_set(os.path.join(base, "no-proj"), {"decoder", "joint", "noencproj", "argmax", "batched"}, projected=False)
    ml_set(os.path.join(base, "short-logits"), {"merged"}, graph_vocab=40)
    ml_set(os.path.join(base, "no-joint"), {"decoder", "batched"})
    ml_set(os.path.join(base, "narrow-proj"), {"noencproj"}, proj_width=320)
    ml_set(os.path.join(base, "wide"), {"decoder", "joint", "noencproj", "batched"}, k=8, vocab=13087, wide=True)


def main(out):
    for size in EOU_SIZES:
        eou_set(os.path.join(out, "eou", size), size)
    eou_set(os.path.join(out, "eou-flaky", "320ms"), "320ms", failing=True)
    eou_set(os.path.join(out, "eou-no-c-out", "320ms"), "320ms", fused_without_c_out=True)
    nemotron_set(os.path.join(out, "nemotron", "560ms"), 56, 560, metadata=True)
    nemotron_set(os.path.join(out, "nemotron", "2240ms"), 224, 2240, metadata=False, fused=True)
    nemotron_set(os.path.join(out, "nemotron-flaky", "560ms"), 56, 560, metadata=True, failing=True)
    nemotron_set(os.path.join(out, "nemotron-zero", "560ms"), 56, 560, metadata=True, zero=True)
    unified_set(os.path.join(out, "unified"))
    ml_sets(out)
    with open(os.path.join(out, "stamp"), "w", encoding="utf-8") as stamp:
        stamp.write("ok\n")


if __name__ == "__main__":
    main(sys.argv[1])
