"""Writes a stand-in PocketTTS language pack: tiny ONNX graphs with the published names and
shapes, their model descriptions, and the constants folder.

usage: make_pocket_tts_pack.py LANGUAGE_ROOT [--layers N] [--eos-at P] [--voice-positions S]
                               [--state-model]

The graphs are small but keep what the engine depends on:
- flowlm_step: the end logit is position0 - P, so end of speech shows once the cache passes
  P - 4; the transformer output repeats the step's sequence (NaN replaced by bos_emb) plus
  position0 / 100;
- flow_decoder_fused: latent_final = latent_init + transformer_out[:32] / 2, so the noise reaches
  the latent;
- mimi_decoder: audio repeats the latent plus sum(conv0_prev) / 1000, and conv0_prev grows by the
  latent every frame, so the audio depends on the carried state;
- cond_prefill: positions advance by valid_len; caches pass through.
--state-model adds pocket_state.mlmodelc: "prefill" and "generate" functions over k_cache<i> and
v_cache<i> state buffers [512, 1024] float16, written at "position".
"""
import json
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FLOAT = TensorProto.FLOAT
CACHE = [2, 1, 512, 16, 64]


def save(folder, graph, description, program="model.onnx"):
    os.makedirs(folder, exist_ok=True)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, program))
    with open(os.path.join(folder, "coremldata.bin"), "w", encoding="utf-8") as out:
        json.dump(description, out, indent=1)


def feature(name, shape, optional=False):
    entry = {"name": name, "type": "multiArray", "dataType": "float32", "shape": shape}
    if optional:
        entry["optional"] = True
    return entry


def const(name, values, dims=None):
    array = np.array(values, dtype=np.float32) if dims is None else np.array(values, dtype=np.int64).reshape(dims)
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name + "_value"))


def cache_ports(layers):
    inputs, outputs, nodes, described_in, described_out = [], [], [], [], []
    for i in range(layers):
        inputs += [helper.make_tensor_value_info(f"cache{i}", FLOAT, CACHE),
                   helper.make_tensor_value_info(f"position{i}", FLOAT, [1])]
        described_in += [feature(f"cache{i}", CACHE), feature(f"position{i}", [1])]
        cache_out = f"new_cache_{2 * i + 1}_cache"
        outputs += [helper.make_tensor_value_info(cache_out, FLOAT, CACHE),
                    helper.make_tensor_value_info(f"new_position_{i}", FLOAT, [1])]
        described_out += [feature(cache_out, CACHE), feature(f"new_position_{i}", [1])]
        nodes.append(helper.make_node("Identity", [f"cache{i}"], [cache_out]))
    # Listed backwards: discovery orders them by the numbers in their names.
    return inputs, outputs, nodes, described_in, list(reversed(described_out))


def cond_prefill(root, layers):
    inputs, outputs, nodes, din, dout = cache_ports(layers)
    inputs = [helper.make_tensor_value_info("conditioning", FLOAT, [1, 256, 1024]),
              helper.make_tensor_value_info("valid_len", FLOAT, [1])] + inputs
    for i in range(layers):
        nodes.append(helper.make_node("Add", [f"position{i}", "valid_len"], [f"new_position_{i}"]))
    graph = helper.make_graph(nodes, "cond_prefill", inputs, outputs)
    save(os.path.join(root, "cond_prefill.mlmodelc"), graph,
         {"inputs": [feature("conditioning", [1, 256, 1024]), feature("valid_len", [1])] + din, "outputs": dout})


def flowlm_step(root, layers, eos_at):
    inputs, outputs, nodes, din, dout = cache_ports(layers)
    inputs = [helper.make_tensor_value_info("sequence", FLOAT, [1, 1, 32]),
              helper.make_tensor_value_info("bos_emb", FLOAT, [32])] + inputs
    outputs = [helper.make_tensor_value_info("transformer_out", FLOAT, [1, 1, 1024]),
               helper.make_tensor_value_info("eos_logit", FLOAT, [1, 1, 1])] + outputs
    nodes += [
        const("shape_seq", [1, 1, 32], [3]), const("shape_logit", [1, 1, 1], [3]), const("tiles", [1, 1, 32], [3]),
        const("hundred", [100.0]), const("eos_at", [float(eos_at)]),
        helper.make_node("Reshape", ["bos_emb", "shape_seq"], ["bos3"]),
        helper.make_node("IsNaN", ["sequence"], ["missing"]),
        helper.make_node("Where", ["missing", "bos3", "sequence"], ["seq"]),
        helper.make_node("Tile", ["seq", "tiles"], ["wide"]),
        helper.make_node("Div", ["position0", "hundred"], ["lift"]),
        helper.make_node("Add", ["wide", "lift"], ["transformer_out"]),
        helper.make_node("Sub", ["position0", "eos_at"], ["eos_flat"]),
        helper.make_node("Reshape", ["eos_flat", "shape_logit"], ["eos_logit"]),
        const("one", [1.0]),
    ]
    for i in range(layers):
        nodes.append(helper.make_node("Add", [f"position{i}", "one"], [f"new_position_{i}"]))
    graph = helper.make_graph(nodes, "flowlm_step", inputs, outputs)
    save(os.path.join(root, "flowlm_step.mlmodelc"), graph,
         {"inputs": [feature("sequence", [1, 1, 32]), feature("bos_emb", [32])] + din,
          "outputs": [feature("transformer_out", [1, 1, 1024]), feature("eos_logit", [1, 1, 1])] + dout})


def flow_decoder(root):
    nodes = [const("starts", [0], [1]), const("ends", [32], [1]), const("axes", [1], [1]), const("half", [0.5]),
             helper.make_node("Slice", ["transformer_out", "starts", "ends", "axes"], ["head"]),
             helper.make_node("Mul", ["head", "half"], ["scaled"]),
             helper.make_node("Add", ["latent_init", "scaled"], ["latent_final"])]
    graph = helper.make_graph(nodes, "flow_decoder_fused",
                              [helper.make_tensor_value_info("transformer_out", FLOAT, [1, 1024]),
                               helper.make_tensor_value_info("latent_init", FLOAT, [1, 32])],
                              [helper.make_tensor_value_info("latent_final", FLOAT, [1, 32])])
    save(os.path.join(root, "flow_decoder_fused.mlmodelc"), graph,
         {"inputs": [feature("transformer_out", [1, 1024]), feature("latent_init", [1, 32])],
          "outputs": [feature("latent_final", [1, 32])]})


def mimi_decoder(root):
    nodes = [const("column", [1, 32, 1], [3]), const("tiles", [1, 60], [2]), const("audio_shape", [1, 1, 1920], [3]),
             const("thousandth", [0.001]), const("one", [1.0]),
             helper.make_node("Reshape", ["latent", "column"], ["latent_col"]),
             helper.make_node("Add", ["conv0_prev", "latent_col"], ["out_2"]),
             helper.make_node("Add", ["upsample_partial", "latent_col"], ["out_7"]),
             helper.make_node("Add", ["attn0_offset", "one"], ["attn0_offset_next"]),
             helper.make_node("ReduceSum", ["conv0_prev"], ["carried"], keepdims=0),
             helper.make_node("Mul", ["carried", "thousandth"], ["carried_small"]),
             helper.make_node("Tile", ["latent", "tiles"], ["repeated"]),
             helper.make_node("Add", ["repeated", "carried_small"], ["audio_flat"]),
             helper.make_node("Reshape", ["audio_flat", "audio_shape"], ["audio"])]
    graph = helper.make_graph(nodes, "mimi_decoder",
                              [helper.make_tensor_value_info("latent", FLOAT, [1, 32]),
                               helper.make_tensor_value_info("upsample_partial", FLOAT, [1, 32, 2]),
                               helper.make_tensor_value_info("conv0_prev", FLOAT, [1, 32, 4]),
                               helper.make_tensor_value_info("attn0_offset", FLOAT, [1])],
                              [helper.make_tensor_value_info("audio", FLOAT, [1, 1, 1920]),
                               helper.make_tensor_value_info("out_2", FLOAT, [1, 32, 4]),
                               helper.make_tensor_value_info("out_7", FLOAT, [1, 32, 2]),
                               helper.make_tensor_value_info("attn0_offset_next", FLOAT, [1])])
    save(os.path.join(root, "mimi_decoder.mlmodelc"), graph,
         {"inputs": [feature("latent", [1, 32]), feature("upsample_partial", [1, 32, 2]), feature("conv0_prev", [1, 32, 4]),
                     feature("attn0_offset", [1]), feature("extra_state", [3], optional=True)],
          "outputs": [feature("audio", [1, 1, 1920]), feature("out_2", [1, 32, 4]), feature("out_7", [1, 32, 2]),
                      feature("attn0_offset", [1])],
          "graphNames": {"attn0_offset": "attn0_offset_next"}})
    # The graph's own name for the offset's update differs; the description maps it back.


def mimi_encoder(folder):
    """conditioning[f, :] = the mean of the frame's 1,920 samples, 125 frames of 1,024 values."""
    nodes = [const("frames", [1, 125, 1920], [3]), const("tiles", [1, 1, 1024], [3]),
             helper.make_node("Reshape", ["audio", "frames"], ["framed"]),
             helper.make_node("ReduceMean", ["framed"], ["means"], axes=[2], keepdims=1),
             helper.make_node("Tile", ["means", "tiles"], ["conditioning"])]
    graph = helper.make_graph(nodes, "mimi_encoder", [helper.make_tensor_value_info("audio", FLOAT, [1, 1, 240000])],
                              [helper.make_tensor_value_info("conditioning", FLOAT, [1, 125, 1024])])
    save(folder, graph, {"inputs": [feature("audio", [1, 1, 240000])], "outputs": [feature("conditioning", [1, 125, 1024])]})


def state_model(root, layers, eos_at):
    folder = os.path.join(root, "pocket_state.mlmodelc")
    states = []
    prefill_nodes, generate_nodes = [], []
    prefill_in = [helper.make_tensor_value_info("conditioning", FLOAT, [1, 256, 1024]),
                  helper.make_tensor_value_info("valid_len", FLOAT, [1]),
                  helper.make_tensor_value_info("position", FLOAT, [1])]
    generate_in = [helper.make_tensor_value_info("sequence", FLOAT, [1, 1, 32]),
                   helper.make_tensor_value_info("latent_init", FLOAT, [1, 32]),
                   helper.make_tensor_value_info("position", FLOAT, [1])]
    prefill_out, generate_out = [], []
    prefill_nodes += [const("zero_i", [0], [1]), const("one_i", [1], [1]), const("axis1", [1], [1]), const("ends256", [256], [1]),
                      const("row_shape", [256, 1024], [2])]
    # Each call writes one cache row, its first conditioning row, at position, and moves the
    # position on by valid_len.
    prefill_nodes += [helper.make_node("Slice", ["conditioning", "zero_i", "one_i", "axis1"], ["first_row"]),
                      const("flat_row", [1, 1024], [2]),
                      helper.make_node("Reshape", ["first_row", "flat_row"], ["row"]),
                      helper.make_node("Cast", ["row"], ["row16"], to=TensorProto.FLOAT16),
                      helper.make_node("Add", ["position", "valid_len"], ["new_position"])]
    generate_nodes += [const("one", [1.0]), const("eos_at", [float(eos_at)]), const("shape_latent", [1, 32], [2]),
                       helper.make_node("Reshape", ["sequence", "shape_latent"], ["seq2"]),
                       helper.make_node("IsNaN", ["seq2"], ["missing"]),
                       const("zeros32", [0.0] * 32),
                       helper.make_node("Where", ["missing", "zeros32", "seq2"], ["seq_clean"]),
                       helper.make_node("Add", ["latent_init", "seq_clean"], ["latent_final"]),
                       helper.make_node("Sub", ["position", "eos_at"], ["is_eos"]),
                       const("row_ones", [[1.0] * 1024]),
                       helper.make_node("Cast", ["row_ones"], ["row_ones16"], to=TensorProto.FLOAT16)]
    for i in range(layers):
        for kind in ("k", "v"):
            name = f"{kind}_cache{i}"
            states.append({"name": name, "dataType": "float16", "shape": [512, 1024], "input": name + "_in",
                           "output": name + "_new", "offsetInput": "position", "axis": 0})
            prefill_in.append(helper.make_tensor_value_info(name + "_in", TensorProto.FLOAT16, [512, 1024]))
            generate_in.append(helper.make_tensor_value_info(name + "_in", TensorProto.FLOAT16, [512, 1024]))
            prefill_out.append(helper.make_tensor_value_info(name + "_new", TensorProto.FLOAT16, [1, 1024]))
            generate_out.append(helper.make_tensor_value_info(name + "_new", TensorProto.FLOAT16, [1, 1024]))
            prefill_nodes.append(helper.make_node("Identity", ["row16"], [name + "_new"]))
            generate_nodes.append(helper.make_node("Identity", ["row_ones16"], [name + "_new"]))
    prefill_out.append(helper.make_tensor_value_info("new_position", FLOAT, [1]))
    generate_out += [helper.make_tensor_value_info("latent_final", FLOAT, [1, 32]),
                     helper.make_tensor_value_info("is_eos", FLOAT, [1])]
    os.makedirs(folder, exist_ok=True)
    for program, nodes, ins, outs in (("prefill.onnx", prefill_nodes, prefill_in, prefill_out),
                                      ("generate.onnx", generate_nodes, generate_in, generate_out)):
        model = helper.make_model(helper.make_graph(nodes, program, ins, outs),
                                  opset_imports=[helper.make_opsetid("", 17)], ir_version=8)
        onnx.checker.check_model(model)
        onnx.save(model, os.path.join(folder, program))
    description = {
        "states": states,
        "functions": [
            {"name": "prefill", "program": "prefill.onnx",
             "inputs": [feature("conditioning", [1, 256, 1024]), feature("valid_len", [1]), feature("position", [1])],
             "outputs": [feature("new_position", [1])]},
            {"name": "generate", "program": "generate.onnx",
             "inputs": [feature("sequence", [1, 1, 32]), feature("latent_init", [1, 32]), feature("position", [1])],
             "outputs": [feature("latent_final", [1, 32]), feature("is_eos", [1])]}],
    }
    with open(os.path.join(folder, "coremldata.bin"), "w", encoding="utf-8") as out:
        json.dump(description, out, indent=1)


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def tokenizer_model():
    pieces = ["\u2581"] + [chr(c) for c in range(ord("a"), ord("z") + 1)] + [chr(c) for c in range(ord("A"), ord("Z") + 1)] \
        + list(".,;:!?'\"0123456789")
    data = bytearray()
    for piece in pieces:
        text = piece.encode("utf-8")
        message = b"\x0a" + varint(len(text)) + text + b"\x15" + struct.pack("<f", -1.0)
        data += b"\x0a" + varint(len(message)) + message
    return bytes(data), len(pieces)


def safetensors(tensors):
    header, data = {}, bytearray()
    for name, dtype, shape, raw in tensors:
        header[name] = {"dtype": dtype, "shape": shape, "data_offsets": [len(data), len(data) + len(raw)]}
        data += raw
    text = json.dumps(header).encode("utf-8")
    return struct.pack("<Q", len(text)) + text + bytes(data)


def constants(root, layers, voice_positions):
    folder = os.path.join(root, "constants_bin")
    os.makedirs(os.path.join(folder, "mimi_init_state"), exist_ok=True)
    model, count = tokenizer_model()
    with open(os.path.join(folder, "tokenizer.model"), "wb") as out:
        out.write(model)
    table = np.repeat((np.arange(count, dtype=np.float32) / 1000.0)[:, None], 1024, axis=1)
    table.astype("<f4").tofile(os.path.join(folder, "text_embed_table.bin"))
    np.full(32, 0.25, dtype="<f4").tofile(os.path.join(folder, "bos_emb.bin"))
    np.full(1024, 0.5, dtype="<f4").tofile(os.path.join(folder, "bos_before_voice.bin"))
    np.full(32 * 4, 0.5, dtype="<f4").tofile(os.path.join(folder, "mimi_init_state", "conv0_prev.bin"))
    tensors = []
    for i in range(layers):
        cache = np.full(2 * voice_positions * 1024, 0.125, dtype="<f4").tobytes()
        tensors += [(f"transformer.layers.{i}.self_attn/cache", "F32", [2, 1, voice_positions, 16, 64], cache),
                    (f"transformer.layers.{i}.self_attn/offset", "I64", [1], struct.pack("<q", voice_positions))]
    with open(os.path.join(folder, "alba.safetensors"), "wb") as out:
        out.write(safetensors(tensors))


def main(arguments):
    options = {"--layers": 6, "--eos-at": 40, "--voice-positions": 4}
    paths = []
    state = False
    index = 0
    while index < len(arguments):
        argument = arguments[index]
        if argument in options:
            options[argument] = int(arguments[index + 1])
            index += 2
            continue
        if argument == "--state-model":
            state = True
        else:
            paths.append(argument)
        index += 1
    (root,) = paths
    layers, eos_at = options["--layers"], options["--eos-at"]
    cond_prefill(root, layers)
    flowlm_step(root, layers, eos_at)
    flow_decoder(root)
    mimi_decoder(root)
    constants(root, layers, options["--voice-positions"])
    if state:
        state_model(root, layers, eos_at)
    # The shared encoder lives at the repository's top, two folders above the pack.
    mimi_encoder(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(root))), "mimi_encoderv2.mlmodelc"))


if __name__ == "__main__":
    main(sys.argv[1:])
