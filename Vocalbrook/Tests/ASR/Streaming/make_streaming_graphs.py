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
        graph = helper.make_graph(self.nodes, "g", [helper.make_tensor_value_info(*i) for i in inputs],
                                  [helper.make_tensor_value_info(*o) for o in outputs], self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
        model.ir_version = 8
        onnx.checker.check_model(model, full_check=True)
        os.makedirs(folder, exist_ok=True)
        onnx.save_model(model, os.path.join(folder, "model.onnx"))
        def feature(entry):
            kind = {F32: "float32", I32: "int32"}[entry[1]]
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
    with open(os.path.join(out, "stamp"), "w", encoding="utf-8") as stamp:
        stamp.write("ok\n")


if __name__ == "__main__":
    main(sys.argv[1])
