"""Writes the tiny QUENVALE models the option scorer's tests load.

usage: make_quenvale_graphs.py OUTPUT_FOLDER

The models take the real inputs (context_ids [1,224], option_ids [1,32,96], option_mask [1,32],
all int32) and give the real outputs (logits and probabilities, float32 [1,32]). Option i's logit
is 0.5 times the number of its bytes equal to the context's first byte; probabilities are the
softmax over the live options (padded slots get exactly zero). Written out in numpy by
quenvale_reference.py.

Folders:
  Quenvale_fp16_options32.mlmodelc  the model as described
  Quenvale_leaky.mlmodelc           the same, but its probabilities ignore the mask, so padded
                                    slots receive mass
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

F32, I32 = TensorProto.FLOAT, TensorProto.INT32


def build(folder, leaky):
    inits = [numpy_helper.from_array(np.array([0, 0], np.int64), "first_start"),
             numpy_helper.from_array(np.array([1, 1], np.int64), "first_end"),
             numpy_helper.from_array(np.array([0, 1], np.int64), "first_axes"),
             numpy_helper.from_array(np.array([1, 1, 1], np.int64), "first_shape"),
             numpy_helper.from_array(np.array([2], np.int64), "axis2"),
             numpy_helper.from_array(np.array(0.5, np.float32), "half"),
             numpy_helper.from_array(np.array(1.0, np.float32), "one"),
             numpy_helper.from_array(np.array(1e9, np.float32), "big")]
    nodes = [
        helper.make_node("Slice", ["context_ids", "first_start", "first_end", "first_axes"], ["first"]),
        helper.make_node("Reshape", ["first", "first_shape"], ["first3"]),
        helper.make_node("Equal", ["option_ids", "first3"], ["same"]),
        helper.make_node("Cast", ["same"], ["same_f"], to=F32),
        helper.make_node("ReduceSum", ["same_f", "axis2"], ["hits"], keepdims=0),
        helper.make_node("Mul", ["hits", "half"], ["logits"]),
        helper.make_node("Cast", ["option_mask"], ["mask_f"], to=F32),
        helper.make_node("Sub", ["mask_f", "one"], ["off"]),
        helper.make_node("Mul", ["off", "big"], ["penalty"]),
        helper.make_node("Add", ["logits", "penalty"], ["masked"]),
        helper.make_node("Softmax", ["logits" if leaky else "masked"], ["probabilities"], axis=1),
    ]
    inputs = [("context_ids", I32, [1, 224]), ("option_ids", I32, [1, 32, 96]), ("option_mask", I32, [1, 32])]
    outputs = [("logits", F32, [1, 32]), ("probabilities", F32, [1, 32])]
    graph = helper.make_graph(nodes, "quenvale", [helper.make_tensor_value_info(*i) for i in inputs],
                              [helper.make_tensor_value_info(*o) for o in outputs], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    os.makedirs(folder, exist_ok=True)
    onnx.save_model(model, os.path.join(folder, "model.onnx"))
    kinds = {F32: "float32", I32: "int32"}
    document = {"inputs": [{"name": n, "type": "multiArray", "dataType": kinds[t], "shape": s} for n, t, s in inputs],
                "outputs": [{"name": n, "type": "multiArray", "dataType": kinds[t], "shape": s} for n, t, s in outputs],
                "metadata": {"shortDescription": "tiny QUENVALE stand-in"}}
    with open(os.path.join(folder, "coremldata.bin"), "w", encoding="utf-8") as out:
        json.dump(document, out, indent=1)


def main():
    root = sys.argv[1]
    build(os.path.join(root, "Quenvale_fp16_options32.mlmodelc"), leaky=False)
    build(os.path.join(root, "Quenvale_leaky.mlmodelc"), leaky=True)
    open(os.path.join(root, "stamp"), "w").close()


if __name__ == "__main__":
    main()
