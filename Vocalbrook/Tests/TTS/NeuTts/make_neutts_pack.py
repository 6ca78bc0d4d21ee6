"""Writes a stand-in NeuTts repository folder: tiny ONNX graphs with the published names, shapes
and state layout, their model descriptions, tokenizer.json and the four speaker references.

usage: make_neutts_pack.py REPO_DIR [--vocab V] [--end-at E] [--kv-type T] [--kv-layers N]
                           [--logits-type T] [--no-kv-v] [--nan-logits] [--no-references]
                           [--hop H]

The graphs are small but keep what the engine depends on (ids: speech_0 = 1000, end = 903):
- prefill: P = input_len, S = sum(input_ids); logits_last puts 10 on speech_0 + (5P + S) mod
  65536; kv_k block L holds P + L everywhere, kv_v block L holds 3L + 1;
- decode (stateful, 56 float16 buffers kv_k_L / kv_v_L [1, 4, 2048, 128], rows written at
  cur_len): with token t at c, s = kv_k_0[0] + kv_v_27[0] + kv_k_1[slot c - 1]; logits put 10 on
  speech_0 + (7t + 13c + s) mod 65536; every buffer gets t mod 1000 in slot c;
- both: the end token's logit is 100 once the position (P, or c) reaches E, else -100; every
  other logit is 0;
- codec: audio echoes the codes as floats, each repeated --hop times (default 1), [1, 1, n * hop].
"""
import argparse
import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SPEECH0 = 1000
END = 903
LAYERS = 28
CACHE = [1, 4, 2048, 128]
CODEBOOK = 65536
SPECIALS = {"<|TEXT_PROMPT_START|>": 900, "<|TEXT_PROMPT_END|>": 901, "<|SPEECH_GENERATION_START|>": 902,
            "<|SPEECH_GENERATION_END|>": END, "<|ANGRY|>": 904, "<|DISGUSTED|>": 905, "<|FEARFUL|>": 906,
            "<|HAPPY|>": 907, "<|SAD|>": 908, "<|SURPRISED|>": 909, "<|speech_0|>": SPEECH0}
TYPES = {"float32": TensorProto.FLOAT, "float16": TensorProto.FLOAT16, "int32": TensorProto.INT32}
REFERENCES = {"lumen": ([12, 7, 65535, 0], "Hello there."), "reef": ([1, 2, 3], "Reef speaking."),
              "cobalt": ([], "Cobalt."), "tundra": ([40000] * 5, "Cold \u2019wind\u2019.")}


def byte_chars():
    printable = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    table, extra = {}, 256
    for b in range(256):
        if b in printable:
            table[b] = chr(b)
        else:
            table[b] = chr(extra)
            extra += 1
    return [table[b] for b in range(256)]


def tokenizer_json():
    vocab = {c: i for i, c in enumerate(byte_chars())}
    merged = ["he", "hel", "hell", "hello", "\u0120w", "\u0120wo"]
    for i, token in enumerate(merged):
        vocab[token] = 256 + i
    merges = ["h e", ["he", "l"], "hel l", ["hell", "o"], "\u0120 w", ["\u0120w", "o"]]
    added = [{"id": i, "content": t, "special": True} for t, i in SPECIALS.items()]
    return {"version": "1.0", "added_tokens": added, "model": {"type": "BPE", "vocab": vocab, "merges": merges}}


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array), name + "_value"))


def i64(values):
    return np.array(values, dtype=np.int64)


def save(folder, nodes, inputs, outputs, description, name):
    os.makedirs(folder, exist_ok=True)
    graph = helper.make_graph(nodes, name, inputs, outputs)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, "model.onnx"))
    with open(os.path.join(folder, "coremldata.bin"), "w", encoding="utf-8") as out:
        json.dump(description, out, indent=1)


def feature(name, shape, data_type="float32"):
    return {"name": name, "type": "multiArray", "dataType": data_type, "shape": shape}


def logit_nodes(prefix, code, position, vocab, end_at, shape, nan):
    """Nodes turning an int64 code [1] and position [1] into logits named prefix + 'logits'."""
    return [const(prefix + "range", np.arange(vocab, dtype=np.int64)),
            const(prefix + "codebook", i64([CODEBOOK])), const(prefix + "speech0", i64([SPEECH0])),
            helper.make_node("Mod", [code, prefix + "codebook"], [prefix + "code"]),
            helper.make_node("Add", [prefix + "code", prefix + "speech0"], [prefix + "target"]),
            helper.make_node("Equal", [prefix + "range", prefix + "target"], [prefix + "hit"]),
            const(prefix + "ten", np.array([10.0], dtype=np.float32)), const(prefix + "zero", np.array([0.0], dtype=np.float32)),
            helper.make_node("Where", [prefix + "hit", prefix + "ten", prefix + "zero"], [prefix + "plain"]),
            const(prefix + "end", i64([END])), const(prefix + "end_at", i64([end_at])),
            helper.make_node("Equal", [prefix + "range", prefix + "end"], [prefix + "is_end"]),
            helper.make_node("GreaterOrEqual", [position, prefix + "end_at"], [prefix + "ending"]),
            const(prefix + "high", np.array([100.0], dtype=np.float32)), const(prefix + "low", np.array([-100.0], dtype=np.float32)),
            helper.make_node("Where", [prefix + "ending", prefix + "high", prefix + "low"], [prefix + "end_value"]),
            helper.make_node("Where", [prefix + "is_end", prefix + "end_value", prefix + "plain"], [prefix + "flat"]),
            const(prefix + "nan", np.array([np.nan if nan else 1.0], dtype=np.float32)),
            helper.make_node("Mul", [prefix + "flat", prefix + "nan"], [prefix + "scaled"]),
            const(prefix + "shape", i64(shape)),
            helper.make_node("Reshape", [prefix + "scaled", prefix + "shape"], [prefix + "logits"])]


def prefill(root, args):
    layers = args.kv_layers
    nodes = [helper.make_node("Cast", ["input_len"], ["p"], to=TensorProto.INT64),
             helper.make_node("Cast", ["input_ids"], ["ids64"], to=TensorProto.INT64),
             helper.make_node("ReduceSum", ["ids64"], ["id_sum"], keepdims=0),
             const("five", i64([5])),
             helper.make_node("Mul", ["p", "five"], ["p5"]),
             helper.make_node("Add", ["p5", "id_sum"], ["code_raw"])]
    nodes += logit_nodes("l_", "code_raw", "p", args.vocab, args.end_at, [1, args.vocab], False)
    nodes += [helper.make_node("Identity", ["l_logits"], ["logits_last"]),
              helper.make_node("Cast", ["input_len"], ["pf"], to=TensorProto.FLOAT),
              const("layer_k", np.arange(layers, dtype=np.float32).reshape(layers, 1, 1, 1, 1)),
              helper.make_node("Add", ["layer_k", "pf"], ["k_blocks"]),
              const("kv_shape", i64([layers] + CACHE)),
              helper.make_node("Expand", ["k_blocks", "kv_shape"], ["kv_k"])]
    outputs = [helper.make_tensor_value_info("logits_last", TensorProto.FLOAT, [1, args.vocab]),
               helper.make_tensor_value_info("kv_k", TensorProto.FLOAT, [layers] + CACHE)]
    described = [feature("logits_last", [1, args.vocab], args.logits_type), feature("kv_k", [layers] + CACHE, args.kv_type)]
    if not args.no_kv_v:
        nodes += [const("layer_v", (3 * np.arange(layers, dtype=np.float32) + 1).reshape(layers, 1, 1, 1, 1)),
                  helper.make_node("Expand", ["layer_v", "kv_shape"], ["kv_v"])]
        outputs.append(helper.make_tensor_value_info("kv_v", TensorProto.FLOAT, [layers] + CACHE))
        described.append(feature("kv_v", [layers] + CACHE, args.kv_type))
    inputs = [helper.make_tensor_value_info("input_ids", TensorProto.INT32, [1, 768]),
              helper.make_tensor_value_info("input_len", TensorProto.INT32, [1])]
    save(os.path.join(root, "LM-Prefill-T768-M2048-fp16.mlmodelc"), nodes, inputs, outputs,
         {"inputs": [feature("input_ids", [1, 768], "int32"), feature("input_len", [1], "int32")], "outputs": described}, "prefill")


def decode(root, args):
    def first(buffer, name):
        return [helper.make_node("Slice", [buffer, "zeros4", "ones4"], [name + "_h"]),
                helper.make_node("Cast", [name + "_h"], [name + "_f"], to=TensorProto.FLOAT),
                helper.make_node("Reshape", [name + "_f", "one_shape"], [name])]

    nodes = [const("zeros4", i64([0, 0, 0, 0])), const("ones4", i64([1, 1, 1, 1])), const("one_shape", i64([1])),
             const("zero1", i64([0])), const("one1", i64([1])),
             helper.make_node("Cast", ["input_ids"], ["t2"], to=TensorProto.INT64),
             helper.make_node("Reshape", ["t2", "one_shape"], ["t"]),
             helper.make_node("Cast", ["cur_len"], ["c"], to=TensorProto.INT64),
             helper.make_node("Sub", ["c", "one1"], ["c_prev"]),
             helper.make_node("Concat", ["zero1", "zero1", "c_prev", "zero1"], ["prev_start"], axis=0),
             helper.make_node("Concat", ["one1", "one1", "c", "one1"], ["prev_end"], axis=0),
             helper.make_node("Slice", ["kv_k_1", "prev_start", "prev_end"], ["prev_h"]),
             helper.make_node("Cast", ["prev_h"], ["prev_f"], to=TensorProto.FLOAT),
             helper.make_node("Reshape", ["prev_f", "one_shape"], ["prev"])]
    nodes += first("kv_k_0", "a") + first("kv_v_27", "b")
    nodes += [helper.make_node("Add", ["a", "b"], ["ab"]), helper.make_node("Add", ["ab", "prev"], ["s_f"]),
              helper.make_node("Cast", ["s_f"], ["s"], to=TensorProto.INT64),
              const("seven", i64([7])), const("thirteen", i64([13])),
              helper.make_node("Mul", ["t", "seven"], ["t7"]), helper.make_node("Mul", ["c", "thirteen"], ["c13"]),
              helper.make_node("Add", ["t7", "c13"], ["tc"]), helper.make_node("Add", ["tc", "s"], ["code_raw"])]
    nodes += logit_nodes("d_", "code_raw", "c", args.vocab, args.end_at, [1, 1, args.vocab], args.nan_logits)
    nodes += [helper.make_node("Identity", ["d_logits"], ["logits"]),
              const("thousand", i64([1000])), helper.make_node("Mod", ["t", "thousand"], ["row_i"]),
              helper.make_node("Cast", ["row_i"], ["row_h"], to=TensorProto.FLOAT16),
              const("row_shape", i64([1, 4, 1, 128])),
              helper.make_node("Expand", ["row_h", "row_shape"], ["row"])]
    inputs = [helper.make_tensor_value_info("input_ids", TensorProto.INT32, [1, 1]),
              helper.make_tensor_value_info("cur_len", TensorProto.INT32, [1])]
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, 1, args.vocab])]
    states = []
    for kind in ("k", "v"):
        for layer in range(LAYERS):
            name = f"kv_{kind}_{layer}"
            inputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT16, CACHE))
            outputs.append(helper.make_tensor_value_info(name + "_new", TensorProto.FLOAT16, [1, 4, 1, 128]))
            nodes.append(helper.make_node("Identity", ["row"], [name + "_new"]))
            states.append({"name": name, "dataType": "float16", "shape": CACHE, "input": name, "output": name + "_new",
                           "offsetInput": "cur_len", "axis": 2})
    save(os.path.join(root, "LM-Decode-M2048-fp16-stateful.mlmodelc"), nodes, inputs, outputs,
         {"inputs": [feature("input_ids", [1, 1], "int32"), feature("cur_len", [1], "int32")],
          "outputs": [feature("logits", [1, 1, args.vocab], args.logits_type)], "states": states}, "decode")


def codec(root, hop):
    nodes = [helper.make_node("Cast", ["codes"], ["codes_f"], to=TensorProto.FLOAT),
             const("column_shape", i64([1, -1, 1])), const("hop_shape", i64([1, 1, hop])),
             helper.make_node("Reshape", ["codes_f", "column_shape"], ["column"]),
             helper.make_node("Expand", ["column", "hop_shape"], ["audio_flat"]),
             const("audio_shape", i64([1, 1, -1])),
             helper.make_node("Reshape", ["audio_flat", "audio_shape"], ["audio"])]
    save(os.path.join(root, "NeuCodec-Decoder-fp16.mlmodelc"), nodes,
         [helper.make_tensor_value_info("codes", TensorProto.INT32, [1, "n"])],
         [helper.make_tensor_value_info("audio", TensorProto.FLOAT, [1, 1, "n"])],
         {"inputs": [feature("codes", [1, -1], "int32")], "outputs": [feature("audio", [1, 1, -1])]}, "codec")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("repo")
    parser.add_argument("--vocab", type=int, default=SPEECH0 + CODEBOOK)
    parser.add_argument("--end-at", type=int, default=1 << 40)
    parser.add_argument("--kv-type", default="float32")
    parser.add_argument("--kv-layers", type=int, default=LAYERS)
    parser.add_argument("--logits-type", default="float32")
    parser.add_argument("--no-kv-v", action="store_true")
    parser.add_argument("--nan-logits", action="store_true")
    parser.add_argument("--no-references", action="store_true")
    parser.add_argument("--hop", type=int, default=1)
    args = parser.parse_args()
    os.makedirs(args.repo, exist_ok=True)
    prefill(args.repo, args)
    decode(args.repo, args)
    codec(args.repo, args.hop)
    with open(os.path.join(args.repo, "tokenizer.json"), "w", encoding="utf-8") as out:
        json.dump(tokenizer_json(), out, ensure_ascii=False)
    if not args.no_references:
        os.makedirs(os.path.join(args.repo, "samples"), exist_ok=True)
        for speaker, (codes, text) in REFERENCES.items():
            with open(os.path.join(args.repo, "samples", speaker + ".json"), "w", encoding="utf-8") as out:
                json.dump({"codes": codes, "text": text}, out, ensure_ascii=False)


if __name__ == "__main__":
    main()
