"""Writes a stand-in LuxTts repository: tiny ONNX graphs with the published names, shapes and
types, their model descriptions, "tokens.txt" and "config.json".

usage: make_luxtts_pack.py REPO_FOLDER [--variants gpu,ane] [--tokens N] [--vocoder-samples real]

The graphs are linear, so luxtts_twin.py follows a whole synthesis in closed form:
- TextEncoder: token_embeds[n, c] = (tokens[n] + 1) * scale[c] + padding_mask[n];
- FmDecoder: v = A*x + B*text_condition + C*speech_condition + D*t + E*guidance_scale
  + H*padding_mask (broadcast over channels);
- Vocoder282 / Vocoder555: audio = the channel-major mel, flattened, times 1e-3 (with
  --vocoder-samples real, for the benchmark: 512 samples per frame from a fixed projection).
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import luxtts_twin as twin  # noqa: E402

FLOAT = TensorProto.FLOAT


def save(folder, graph, inputs, outputs):
    os.makedirs(folder, exist_ok=True)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, "model.onnx"))
    with open(os.path.join(folder, "coremldata.bin"), "w", encoding="utf-8") as out:
        json.dump({"inputs": inputs, "outputs": outputs}, out, indent=1)


def feature(name, shape, data_type="float32"):
    return {"name": name, "type": "multiArray", "dataType": data_type, "shape": shape}


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array), name + "_value"))


def text_encoder(folder):
    nodes = [
        const("one", np.array(1.0, dtype=np.float32)),
        const("scale", twin.ENCODER_SCALE.astype(np.float32)),
        const("axis2", np.array([2], dtype=np.int64)),
        helper.make_node("Cast", ["tokens"], ["tokens_f"], to=FLOAT),
        helper.make_node("Add", ["tokens_f", "one"], ["shifted"]),
        helper.make_node("Unsqueeze", ["shifted", "axis2"], ["column"]),
        helper.make_node("Mul", ["column", "scale"], ["scaled"]),
        helper.make_node("Unsqueeze", ["padding_mask", "axis2"], ["mask_column"]),
        helper.make_node("Add", ["scaled", "mask_column"], ["token_embeds"]),
    ]
    graph = helper.make_graph(nodes, "text_encoder",
                              [helper.make_tensor_value_info("tokens", TensorProto.INT32, [1, 256]),
                               helper.make_tensor_value_info("padding_mask", FLOAT, [1, 256])],
                              [helper.make_tensor_value_info("token_embeds", FLOAT, [1, 256, 100])])
    save(folder, graph, [feature("tokens", [1, 256], "int32"), feature("padding_mask", [1, 256])],
         [feature("token_embeds", [1, 256, 100])])


def fm_decoder(folder):
    a, b, c, d, e, h = twin.DECODER
    nodes = [const(name, np.array(value, dtype=np.float32)) for name, value in
             (("a", a), ("b", b), ("c", c), ("d", d), ("e", e), ("h", h))]
    nodes += [
        const("axis2", np.array([2], dtype=np.int64)),
        helper.make_node("Mul", ["x", "a"], ["ax"]),
        helper.make_node("Mul", ["text_condition", "b"], ["btc"]),
        helper.make_node("Mul", ["speech_condition", "c"], ["csc"]),
        helper.make_node("Mul", ["t", "d"], ["dt"]),
        helper.make_node("Mul", ["guidance_scale", "e"], ["eg"]),
        helper.make_node("Unsqueeze", ["padding_mask", "axis2"], ["mask_column"]),
        helper.make_node("Mul", ["mask_column", "h"], ["hm"]),
        helper.make_node("Add", ["ax", "btc"], ["s1"]),
        helper.make_node("Add", ["s1", "csc"], ["s2"]),
        helper.make_node("Add", ["s2", "dt"], ["s3"]),
        helper.make_node("Add", ["s3", "eg"], ["s4"]),
        helper.make_node("Add", ["s4", "hm"], ["v"]),
    ]
    frames = [1, 1024, 100]
    names = [("t", [1]), ("x", frames), ("text_condition", frames), ("speech_condition", frames),
             ("guidance_scale", [1]), ("padding_mask", [1, 1024])]
    graph = helper.make_graph(nodes, "fm_decoder", [helper.make_tensor_value_info(n, FLOAT, s) for n, s in names],
                              [helper.make_tensor_value_info("v", FLOAT, frames)])
    save(folder, graph, [feature(n, s) for n, s in names], [feature("v", frames)])


def vocoder(folder, bucket, real_samples=False):
    if real_samples:
        # 512 samples per frame as the real vocoders give: a fixed projection of each frame.
        projection = np.random.default_rng(bucket).standard_normal((100, 512)).astype(np.float32) * 0.01
        nodes = [
            const("gain", np.array(twin.VOCODER_GAIN, dtype=np.float32)),
            const("projection", projection),
            const("flat", np.array([1, 512 * bucket], dtype=np.int64)),
            helper.make_node("Mul", ["mel", "gain"], ["scaled"]),
            helper.make_node("Transpose", ["scaled"], ["frames"], perm=[0, 2, 1]),
            helper.make_node("MatMul", ["frames", "projection"], ["blocks"]),
            helper.make_node("Reshape", ["blocks", "flat"], ["audio"]),
        ]
        graph = helper.make_graph(nodes, f"vocoder{bucket}", [helper.make_tensor_value_info("mel", FLOAT, [1, 100, bucket])],
                                  [helper.make_tensor_value_info("audio", FLOAT, [1, 512 * bucket])])
        save(folder, graph, [feature("mel", [1, 100, bucket])], [feature("audio", [1, 512 * bucket])])
        return
    nodes = [
        const("gain", np.array(twin.VOCODER_GAIN, dtype=np.float32)),
        const("flat", np.array([1, 100 * bucket], dtype=np.int64)),
        helper.make_node("Mul", ["mel", "gain"], ["scaled"]),
        helper.make_node("Reshape", ["scaled", "flat"], ["audio"]),
    ]
    graph = helper.make_graph(nodes, f"vocoder{bucket}", [helper.make_tensor_value_info("mel", FLOAT, [1, 100, bucket])],
                              [helper.make_tensor_value_info("audio", FLOAT, [1, 100 * bucket])])
    save(folder, graph, [feature("mel", [1, 100, bucket])], [feature("audio", [1, 100 * bucket])])


def main():
    root = sys.argv[1]
    variants = ["gpu"]
    tokens = 64
    real_samples = False
    args = sys.argv[2:]
    while args:
        flag, value = args[0], args[1]
        args = args[2:]
        if flag == "--variants":
            variants = value.split(",")
        elif flag == "--tokens":
            tokens = int(value)
        elif flag == "--vocoder-samples":
            real_samples = value == "real"
    for variant in variants:
        text_encoder(os.path.join(root, variant, "TextEncoder.mlmodelc"))
        fm_decoder(os.path.join(root, variant, "FmDecoder.mlmodelc"))
    for bucket in (282, 555):
        vocoder(os.path.join(root, "vocoder", f"Vocoder{bucket}.mlmodelc"), bucket, real_samples)
    with open(os.path.join(root, "tokens.txt"), "w", encoding="utf-8") as out:
        out.write("_\t0\n")
        for i in range(1, tokens):
            out.write(f"{chr(0x61 + (i - 1) % 26) if i <= 26 else chr(0x250 + i)}\t{i}\n")
    with open(os.path.join(root, "config.json"), "w", encoding="utf-8") as out:
        out.write("{}\n")


if __name__ == "__main__":
    main()
