"""Writes stand-in Chatterbox repositories: tiny ONNX graphs with the published names, shapes,
types, layer counts and state sizes, their model descriptions, the tables, the default voice and
the tokenizer files.

usage: make_chatterbox_pack.py ROOT [--kind multilingual|nano|probe] [--prompt-tokens P]
                               [--cond-rows C] [--nano-eos-at E] [--reuse-tables FILE]
                               [--variant short-logits|no-align|short-mel|eos-first|long-logits]

ROOT is the cache root: the repository goes to ROOT/chatterbox-multilingual or ROOT/chatterbox-nano
(with both capacities' flow and vocoder), the probe model to ROOT/probe.mlmodelc.

What the graphs compute (chatterbox_twin.py repeats it in numpy):
- prefill: logits[b] = base + s_b * ramp with s_b = inputs_embeds[b, L - 4, 0] (multilingual; Nano:
  inputs_embeds[0, L - 2, 0]), so they follow the text and input_len; kv_k / kv_v carry
  (layer + 1) / 2 + position / 64 and (layer + 1) / 4 + position / 128 at every element;
  multilingual align_attn puts 1.5, 1.5, 0 (heads) on the first text column.
- decode: reads kv_k_0 at cur_len - 1 and kv_v_<last> at position 5 back from its state;
  r = (x + last) + fixed with x = inputs_embeds[0, 0, 0]; logits[b] = base2 + (r * scale_b) * ramp2
  (multilingual scale 1, 0.5; as float16), Nano adds (cur_len - E) * 8 to the stop logit; writes x at
  cur_len into every state buffer. The step index comes in through speech position column 1023,
  so the multilingual attention peak walks the text (one column per two steps) and stays on its
  last column.
- flow: mel[c, f] = z[c, f] + tokens[f // 2] / 8192.
- variants (multilingual): prefill logits of 2 x 8000 values, no align_attn, a mel of 999 frames,
  a prefill whose stop logit stands far above the rest; (Nano) prefill logits of 7000 values, the
  largest at 6900, past the speech embedding rows.
- vocoder: audio[s] = (mel[0, s // 480] + noise[0, s] * 0.125) + phase_vec[1] * 0.0625.
"""
import json
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FLOAT, HALF, INT32, INT64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.INT32, TensorProto.INT64

MULTILINGUAL = {"hidden": 1024, "layers": 30, "heads": 16, "context": 1024, "prefill": 256, "vocab": 8194, "batch": 2,
                "text_rows": 2454, "speech_rows": 8194}
NANO = {"hidden": 768, "layers": 12, "heads": 12, "context": 1536, "prefill": 512, "vocab": 6563, "batch": 1,
        "text_rows": 50276, "speech_rows": 6563}
LANGUAGES = ["ar", "da", "de", "el", "en", "es", "fi", "fr", "hi", "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"]


# ---- the values both this script and the twin compute ----

def text_emb(rows, cols):
    i = np.arange(rows)[:, None]
    j = np.arange(cols)[None, :]
    return (((i * 7 + j) % 32 - 16) / 64.0).astype(np.float32)


def text_pos(rows, cols):
    k = np.arange(rows)[:, None]
    j = np.arange(cols)[None, :]
    return (((k * 3 + j) % 16) / 128.0).astype(np.float32)


def speech_emb(rows, cols):
    t = np.arange(rows)[:, None]
    j = np.arange(cols)[None, :]
    table = (((t * 5 + j) % 64 - 32) / 128.0).astype(np.float32)
    table[:, cols - 1] = 0.0
    return table


def speech_pos(rows, cols):
    k = np.arange(rows)[:, None]
    j = np.arange(cols)[None, :]
    table = (((k + j) % 8) / 256.0).astype(np.float32)
    table[:, cols - 1] = np.arange(rows, dtype=np.float32)
    return table


def base_logits(vocab, salt):
    i = np.arange(vocab)
    base = (((i * 37 + salt) % 64) / 16.0).astype(np.float32)
    base[6561:] = -8.0
    return base


def ramp(vocab, period):
    return (((np.arange(vocab) % period) - period // 2) / 8.0).astype(np.float32)


def kv_pattern(layers, context, kind):
    layer = np.arange(layers, dtype=np.float32)[:, None]
    position = np.arange(context, dtype=np.float32)[None, :]
    if kind == "k":
        return (layer + 1) / 2 + position / 64
    return (layer + 1) / 4 + position / 128


def voice(prompt_tokens, cond_rows, hidden):
    tokens = ((np.arange(prompt_tokens) * 97) % 6561).astype(np.int32)
    frames = np.arange(2 * prompt_tokens)[:, None]
    bands = np.arange(80)[None, :]
    feat = (((frames + bands) % 10) / 16.0).astype(np.float32)
    return {"t3_cond_emb": np.full((1, cond_rows, hidden), 0.125, dtype=np.float32), "prompt_token": tokens,
            "prompt_feat": feat.reshape(1, 2 * prompt_tokens, 80), "embedding": np.full((1, 192), 0.5, dtype=np.float32)}


# ---- files ----

def save(folder, nodes, inputs, outputs, description, initializers=()):
    os.makedirs(folder, exist_ok=True)
    graph = helper.make_graph(nodes, os.path.basename(folder), inputs, outputs, initializer=list(initializers))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, "model.onnx"))
    with open(os.path.join(folder, "coremldata.bin"), "w", encoding="utf-8") as out:
        json.dump(description, out, indent=1)


def feature(name, shape, data_type="float32"):
    return {"name": name, "type": "multiArray", "dataType": data_type, "shape": shape}


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array), name + "_value"))


def ints(name, values):
    return const(name, np.array(values, dtype=np.int64))


def safetensors(path, tensors):
    header, data = {}, bytearray()
    for name, array in tensors.items():
        if array.dtype == np.int32:
            dtype, raw = "I32", array.astype("<i4").tobytes()
        else:
            dtype, raw = "F16", array.astype("<f2").tobytes()
        header[name] = {"dtype": dtype, "shape": list(array.shape), "data_offsets": [len(data), len(data) + len(raw)]}
        data += raw
    text = json.dumps(header).encode("utf-8")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(struct.pack("<Q", len(text)) + text + bytes(data))


# ---- graphs ----

def prefill(folder, sizes, cond_rows, nano, variant=""):
    hidden, layers, heads, context, length, vocab, batch = (sizes[k] for k in
                                                             ("hidden", "layers", "heads", "context", "prefill", "vocab", "batch"))
    back = 2 if nano else 4
    logits_width = {"short-logits": 8000, "long-logits": 7000}.get(variant, vocab)
    prefill_base = base_logits(logits_width, 3)
    if variant == "long-logits":
        prefill_base[6900] = 100.0
    if variant == "eos-first":
        prefill_base[6562] = 100.0
    nodes = [
        helper.make_node("Cast", ["input_len"], ["len64"], to=INT64),
        ints("back", [back]), ints("zero", [0]), ints("one", [1]), ints("batch", [batch]),
        helper.make_node("Sub", ["len64", "back"], ["row"]),
        helper.make_node("Add", ["row", "one"], ["row_end"]),
        helper.make_node("Concat", ["zero", "row", "zero"], ["starts"], axis=0),
        helper.make_node("Concat", ["batch", "row_end", "one"], ["ends"], axis=0),
        helper.make_node("Slice", ["inputs_embeds", "starts", "ends"], ["s"]),
        const("base", prefill_base[:logits_width].reshape(1, 1, logits_width)),
        const("ramp", ramp(logits_width, 7).reshape(1, 1, logits_width)),
        helper.make_node("Mul", ["s", "ramp"], ["lift"]),
        helper.make_node("Add", ["base", "lift"], ["logits"]),
    ]
    full = [layers, batch, heads, context, 64]
    for kind in ("k", "v"):
        pattern = kv_pattern(layers, context, kind).reshape(layers, 1, 1, context, 1)
        nodes += [const(f"pattern_{kind}", pattern.astype(np.float32)),
                  helper.make_node("Cast", [f"pattern_{kind}"], [f"pattern16_{kind}"], to=HALF),
                  ints(f"full_{kind}", full),
                  helper.make_node("Expand", [f"pattern16_{kind}", f"full_{kind}"], [f"kv_{kind}"])]
    outputs = [helper.make_tensor_value_info("logits", FLOAT, [batch, 1, logits_width]),
               helper.make_tensor_value_info("kv_k", HALF, full), helper.make_tensor_value_info("kv_v", HALF, full)]
    described = [feature("logits", [batch, 1, logits_width]), feature("kv_k", full, "float16"), feature("kv_v", full, "float16")]
    if not nano and variant != "no-align":
        attention = np.zeros((3, 2, context), dtype=np.float32)
        attention[0, :, cond_rows] = 1.5
        attention[1, :, cond_rows] = 1.5
        nodes += [const("attention", attention), helper.make_node("Identity", ["attention"], ["align_attn"])]
        outputs.append(helper.make_tensor_value_info("align_attn", FLOAT, [3, 2, context]))
        described.append(feature("align_attn", [3, 2, context]))
    inputs = [helper.make_tensor_value_info("inputs_embeds", FLOAT, [batch, length, hidden]),
              helper.make_tensor_value_info("input_len", INT32, [1])]
    save(folder, nodes, inputs, outputs,
         {"inputs": [feature("inputs_embeds", [batch, length, hidden]), feature("input_len", [1], "int32")], "outputs": described})


def decode(folder, sizes, cond_rows, nano, eos_at):
    hidden, layers, heads, context, vocab, batch = (sizes[k] for k in ("hidden", "layers", "heads", "context", "vocab", "batch"))
    buffer = [batch, heads, context, 64]
    nodes = [
        helper.make_node("Cast", ["cur_len"], ["cur64"], to=INT64),
        ints("zero3", [0, 0, 0]), ints("one3", [1, 1, 1]),
        helper.make_node("Slice", ["inputs_embeds", "zero3", "one3"], ["x"]),  # [1, 1, 1]
        ints("zero", [0]), ints("one", [1]),
        helper.make_node("Sub", ["cur64", "one"], ["previous"]),
        helper.make_node("Concat", ["zero", "zero", "previous", "zero"], ["last_starts"], axis=0),
        helper.make_node("Concat", ["one", "one", "cur64", "one"], ["last_ends"], axis=0),
        helper.make_node("Slice", ["kv_k_0_in", "last_starts", "last_ends"], ["last16"]),
        ints("fixed_starts", [0, 0, 5, 0]), ints("fixed_ends", [1, 1, 6, 1]),
        helper.make_node("Slice", [f"kv_v_{layers - 1}_in", "fixed_starts", "fixed_ends"], ["fixed16"]),
        ints("scalar3", [1, 1, 1]),
        helper.make_node("Cast", ["last16"], ["last32"], to=FLOAT),
        helper.make_node("Reshape", ["last32", "scalar3"], ["last"]),
        helper.make_node("Cast", ["fixed16"], ["fixed32"], to=FLOAT),
        helper.make_node("Reshape", ["fixed32", "scalar3"], ["fixed"]),
        helper.make_node("Add", ["x", "last"], ["x_last"]),
        helper.make_node("Add", ["x_last", "fixed"], ["r"]),
        const("scale", np.array([1.0, 0.5][:batch], dtype=np.float32).reshape(batch, 1, 1)),
        helper.make_node("Mul", ["r", "scale"], ["r_scaled"]),
        const("ramp2", ramp(vocab, 5).reshape(1, 1, vocab)),
        const("base2", base_logits(vocab, 11).reshape(1, 1, vocab)),
        helper.make_node("Mul", ["r_scaled", "ramp2"], ["lift"]),
        helper.make_node("Add", ["base2", "lift"], ["logits32"]),
    ]
    if nano:
        eos = np.zeros((1, 1, vocab), dtype=np.float32)
        eos[0, 0, 6562] = 1.0
        nodes += [helper.make_node("Cast", ["cur_len"], ["cur32"], to=FLOAT),
                  const("eos_at", np.array([float(eos_at)], dtype=np.float32)),
                  const("eight", np.array([8.0], dtype=np.float32)), const("eos_mask", eos),
                  helper.make_node("Sub", ["cur32", "eos_at"], ["late"]),
                  helper.make_node("Mul", ["late", "eight"], ["late8"]),
                  helper.make_node("Mul", ["late8", "eos_mask"], ["eos_lift"]),
                  helper.make_node("Add", ["logits32", "eos_lift"], ["logits"])]
        logits_out = helper.make_tensor_value_info("logits", FLOAT, [batch, 1, vocab])
        logits_described = feature("logits", [batch, 1, vocab])
    else:
        nodes.append(helper.make_node("Cast", ["logits32"], ["logits"], to=HALF))
        logits_out = helper.make_tensor_value_info("logits", HALF, [batch, 1, vocab])
        logits_described = feature("logits", [batch, 1, vocab], "float16")
    outputs = [logits_out]
    described_out = [logits_described]
    if not nano:
        # The step index rides in column 1023 of the speech position row: k + 1.
        nodes += [ints("col_start", [0, 0, hidden - 1]), ints("col_end", [1, 1, hidden]),
                  helper.make_node("Slice", ["inputs_embeds", "col_start", "col_end"], ["kstep32"]),
                  helper.make_node("Cast", ["kstep32"], ["kstep3"], to=INT64),
                  ints("flat1", [1]), helper.make_node("Reshape", ["kstep3", "flat1"], ["kstep"]),
                  ints("two", [2]), ints("three", [3]), ints("cond", [cond_rows]),
                  helper.make_node("Sub", ["kstep", "one"], ["k"]),
                  helper.make_node("Sub", ["cur64", "k"], ["len"]),
                  helper.make_node("Sub", ["len", "three"], ["last_text"]),
                  helper.make_node("Div", ["kstep", "two"], ["walked"]),
                  helper.make_node("Add", ["cond", "walked"], ["walking"]),
                  helper.make_node("Min", ["walking", "last_text"], ["column"]),
                  const("range_start", np.array(0, dtype=np.int64)), const("range_end", np.array(context, dtype=np.int64)),
                  const("range_step", np.array(1, dtype=np.int64)),
                  helper.make_node("Range", ["range_start", "range_end", "range_step"], ["columns"]),
                  helper.make_node("Equal", ["columns", "column"], ["hit"]),
                  helper.make_node("Cast", ["hit"], ["hit32"], to=FLOAT),
                  ints("row_shape", [1, context]),
                  helper.make_node("Reshape", ["hit32", "row_shape"], ["hit_row"]),
                  const("heads", np.array([[1.5], [1.5], [0.0]], dtype=np.float32)),
                  helper.make_node("Mul", ["heads", "hit_row"], ["align_attn"])]
        outputs.append(helper.make_tensor_value_info("align_attn", FLOAT, [3, context]))
        described_out.append(feature("align_attn", [3, context]))
    update = [batch, heads, 1, 64]
    nodes += [helper.make_node("Cast", ["x"], ["x16"], to=HALF), ints("scalar4", [1, 1, 1, 1]),
              helper.make_node("Reshape", ["x16", "scalar4"], ["x16_4"]), ints("update_shape", update),
              helper.make_node("Expand", ["x16_4", "update_shape"], ["row16"])]
    inputs = [helper.make_tensor_value_info("inputs_embeds", FLOAT, [batch, 1, hidden]),
              helper.make_tensor_value_info("cur_len", INT32, [1])]
    states = []
    for layer in range(layers):
        for kind in ("k", "v"):
            name = f"kv_{kind}_{layer}"
            inputs.append(helper.make_tensor_value_info(name + "_in", HALF, buffer))
            outputs.append(helper.make_tensor_value_info(name + "_new", HALF, update))
            nodes.append(helper.make_node("Identity", ["row16"], [name + "_new"]))
            states.append({"name": name, "dataType": "float16", "shape": buffer, "input": name + "_in", "output": name + "_new",
                           "offsetInput": "cur_len", "axis": 2})
    save(folder, nodes, inputs, outputs,
         {"inputs": [feature("inputs_embeds", [batch, 1, hidden]), feature("cur_len", [1], "int32")], "outputs": described_out,
          "states": states})


def flow(folder, bucket, frames, variant=""):
    nodes = [helper.make_node("Cast", ["tokens"], ["tokens32"], to=FLOAT),
             ints("column", [1, 1, bucket, 1]), helper.make_node("Reshape", ["tokens32", "column"], ["tokens4"]),
             ints("pairs", [1, 1, bucket, 2]), helper.make_node("Expand", ["tokens4", "pairs"], ["paired"]),
             ints("framed", [1, 1, frames]), helper.make_node("Reshape", ["paired", "framed"], ["per_frame"]),
             const("scale", np.array([1.0 / 8192], dtype=np.float32)),
             helper.make_node("Mul", ["per_frame", "scale"], ["lift"]),
             helper.make_node("Add", ["z", "lift"], ["mel_full"])]
    out_frames = frames - 1 if variant == "short-mel" else frames
    nodes += [ints("mel_starts", [0, 0, 0]), ints("mel_ends", [1, 80, out_frames]),
              helper.make_node("Slice", ["mel_full", "mel_starts", "mel_ends"], ["mel"])]
    inputs = [helper.make_tensor_value_info("tokens", INT32, [1, bucket]), helper.make_tensor_value_info("token_len", INT32, [1]),
              helper.make_tensor_value_info("prompt_len", INT32, [1]),
              helper.make_tensor_value_info("prompt_feat", FLOAT, [1, frames, 80]),
              helper.make_tensor_value_info("embedding", FLOAT, [1, 192]), helper.make_tensor_value_info("z", FLOAT, [1, 80, frames])]
    save(folder, nodes, inputs, [helper.make_tensor_value_info("mel", FLOAT, [1, 80, out_frames])],
         {"inputs": [feature("tokens", [1, bucket], "int32"), feature("token_len", [1], "int32"),
                     feature("prompt_len", [1], "int32"), feature("prompt_feat", [1, frames, 80]), feature("embedding", [1, 192]),
                     feature("z", [1, 80, frames])],
          "outputs": [feature("mel", [1, 80, out_frames])]})


def vocoder(folder, frames):
    samples = frames * 480
    nodes = [ints("s0", [0, 0, 0]), ints("e0", [1, 1, frames]),
             helper.make_node("Slice", ["mel", "s0", "e0"], ["band0"]),
             ints("col", [1, frames, 1]), helper.make_node("Reshape", ["band0", "col"], ["band_col"]),
             ints("wide", [1, frames, 480]), helper.make_node("Expand", ["band_col", "wide"], ["held"]),
             ints("flat", [1, samples]), helper.make_node("Reshape", ["held", "flat"], ["from_mel"]),
             ints("n_end", [1, 1, samples]), helper.make_node("Slice", ["noise", "s0", "n_end"], ["noise0"]),
             helper.make_node("Reshape", ["noise0", "flat"], ["noise_flat"]),
             const("eighth", np.array([0.125], dtype=np.float32)),
             helper.make_node("Mul", ["noise_flat", "eighth"], ["noise_part"]),
             ints("p_start", [0, 1, 0]), ints("p_end", [1, 2, 1]),
             helper.make_node("Slice", ["phase_vec", "p_start", "p_end"], ["phase1"]),
             ints("one_one", [1, 1]), helper.make_node("Reshape", ["phase1", "one_one"], ["phase11"]),
             const("sixteenth", np.array([0.0625], dtype=np.float32)),
             helper.make_node("Mul", ["phase11", "sixteenth"], ["phase_part"]),
             helper.make_node("Add", ["from_mel", "noise_part"], ["mel_noise"]),
             helper.make_node("Add", ["mel_noise", "phase_part"], ["audio"])]
    inputs = [helper.make_tensor_value_info("mel", FLOAT, [1, 80, frames]), helper.make_tensor_value_info("phase_vec", FLOAT, [1, 9, 1]),
              helper.make_tensor_value_info("noise", FLOAT, [1, 9, samples])]
    save(folder, nodes, inputs, [helper.make_tensor_value_info("audio", FLOAT, [1, samples])],
         {"inputs": [feature("mel", [1, 80, frames]), feature("phase_vec", [1, 9, 1]), feature("noise", [1, 9, samples])],
          "outputs": [feature("audio", [1, samples])]})


def probe(folder):
    """Six small state buffers for the seeding checks: layers 0 and 1 float16 [4, 2], layer 2 float32."""
    nodes = [helper.make_node("Identity", ["x"], ["y"])]
    inputs = [helper.make_tensor_value_info("x", FLOAT, [1])]
    outputs = [helper.make_tensor_value_info("y", FLOAT, [1])]
    states = []
    for layer in range(3):
        element = FLOAT if layer == 2 else HALF
        for kind in ("k", "v"):
            name = f"kv_{kind}_{layer}"
            inputs.append(helper.make_tensor_value_info(name + "_in", element, [4, 2]))
            outputs.append(helper.make_tensor_value_info(name + "_new", element, [4, 2]))
            nodes.append(helper.make_node("Identity", [name + "_in"], [name + "_new"]))
            states.append({"name": name, "dataType": "float32" if layer == 2 else "float16", "shape": [4, 2],
                           "input": name + "_in", "output": name + "_new"})
    save(folder, nodes, inputs, outputs, {"inputs": [feature("x", [1])], "outputs": [feature("y", [1])], "states": states})


def multilingual_tokenizer():
    vocab = {"[UNK]": 0, "[SPACE]": 3}
    added = [{"content": "[SPACE]", "id": 3}]
    for index, code in enumerate(LANGUAGES):
        vocab[f"[{code}]"] = 1000 + index
        added.append({"content": f"[{code}]", "id": 1000 + index})
    for index, letter in enumerate("abcdefghijklmnopqrstuvwxyz"):
        vocab[letter] = 10 + index
    for index, mark in enumerate(".,?!'-:;"):
        vocab[mark] = 40 + index
    vocab["th"] = 60
    return {"model": {"vocab": vocab, "merges": ["t h"]}, "added_tokens": added}


def nano_tokenizer(folder):
    os.makedirs(folder, exist_ok=True)
    byte_symbols = [chr(c) for c in range(ord("!"), ord("~") + 1)]
    vocab = {symbol: index for index, symbol in enumerate(byte_symbols)}
    vocab["\u0120"] = len(vocab)  # the GPT-2 symbol of a space
    vocab["th"] = 200
    vocab["\u0120t"] = 201
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as out:
        json.dump(vocab, out)
    with open(os.path.join(folder, "merges.txt"), "w", encoding="utf-8") as out:
        out.write("#version: 0.2\nt h\n\u0120 t\n")
    with open(os.path.join(folder, "added_tokens.json"), "w", encoding="utf-8") as out:
        json.dump({"<|endoftext|>": 50256}, out)


def multilingual(root, prompt_tokens, cond_rows, variant):
    repo = os.path.join(root, "chatterbox-multilingual")
    sizes = MULTILINGUAL
    hidden = sizes["hidden"]
    prefill(os.path.join(repo, "T3-Prefill-T256-M1024-fp16.mlmodelc"), sizes, cond_rows, False, variant)
    decode(os.path.join(repo, "T3-Decode-M1024-fp16-stateful.mlmodelc"), sizes, cond_rows, False, 0)
    flow(os.path.join(repo, "Flow-N500-fp16.mlmodelc"), 500, 1000, variant)
    vocoder(os.path.join(repo, "HiFT-T1000-fp16.mlmodelc"), 1000)
    safetensors(os.path.join(repo, "tables", "tables.safetensors"),
                {"text_emb": text_emb(sizes["text_rows"], hidden), "speech_emb": speech_emb(sizes["speech_rows"], hidden),
                 "text_pos_emb": text_pos(256, hidden), "speech_pos_emb": speech_pos(1024, hidden)})
    safetensors(os.path.join(repo, "tables", "voice-default.safetensors"), voice(prompt_tokens, cond_rows, hidden))
    os.makedirs(os.path.join(repo, "tokenizer"), exist_ok=True)
    with open(os.path.join(repo, "tokenizer", "grapheme_mtl_merged_expanded_v1.json"), "w", encoding="utf-8") as out:
        json.dump(multilingual_tokenizer(), out)


def nano(root, prompt_tokens, cond_rows, eos_at, reuse_tables, variant):
    repo = os.path.join(root, "chatterbox-nano")
    sizes = NANO
    hidden = sizes["hidden"]
    prefill(os.path.join(repo, "T3Nano-Prefill-T512-M1536-fp16.mlmodelc"), sizes, cond_rows, True, variant)
    decode(os.path.join(repo, "T3Nano-Decode-M1536-fp16-stateful.mlmodelc"), sizes, cond_rows, True, eos_at)
    flow(os.path.join(repo, "FlowMean-N500-fp16.mlmodelc"), 500, 1000)
    vocoder(os.path.join(repo, "HiFT-T1000-fp16.mlmodelc"), 1000)
    flow(os.path.join(repo, "FlowMean-N1000-fp16.mlmodelc"), 1000, 2000)
    vocoder(os.path.join(repo, "HiFT-T2000-fp16.mlmodelc"), 2000)
    tables = os.path.join(repo, "tables", "tables.safetensors")
    if reuse_tables:
        os.makedirs(os.path.dirname(tables), exist_ok=True)
        os.symlink(reuse_tables, tables)
    else:
        safetensors(tables, {"text_emb": text_emb(sizes["text_rows"], hidden), "speech_emb": speech_emb(sizes["speech_rows"], hidden)})
    safetensors(os.path.join(repo, "tables", "voice-default.safetensors"), voice(prompt_tokens, cond_rows, hidden))
    nano_tokenizer(os.path.join(repo, "tokenizer"))


def main(arguments):
    options = {"--kind": "multilingual", "--prompt-tokens": "20", "--cond-rows": "34", "--nano-eos-at": "80", "--reuse-tables": "",
               "--variant": ""}
    paths = []
    index = 0
    while index < len(arguments):
        if arguments[index] in options:
            options[arguments[index]] = arguments[index + 1]
            index += 2
        else:
            paths.append(arguments[index])
            index += 1
    (root,) = paths
    kind = options["--kind"]
    prompt_tokens, cond_rows = int(options["--prompt-tokens"]), int(options["--cond-rows"])
    if kind == "multilingual":
        multilingual(root, prompt_tokens, cond_rows, options["--variant"])
    elif kind == "nano":
        nano(root, prompt_tokens, cond_rows, int(options["--nano-eos-at"]), options["--reuse-tables"], options["--variant"])
    else:
        probe(os.path.join(root, "probe.mlmodelc"))


if __name__ == "__main__":
    main(sys.argv[1:])
