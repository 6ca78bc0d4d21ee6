"""Writes an ONNX graph given in the ONNX text syntax, checked, for the tests.

usage: make_onnx_graph.py GRAPH_TEXT_FILE MODEL_ONNX
A text without its own <ir_version, opset_import> header gets IR 8 and the default opset 17;
unnamed nodes are named after their first output.
With --external-data, initializers are stored in "weights.bin" beside the model.
"""
import sys

import onnx
import onnx.checker
import onnx.numpy_helper
import onnx.parser


def main(arguments):
    external = "--external-data" in arguments
    paths = [argument for argument in arguments if not argument.startswith("--")]
    text_path, model_path = paths
    with open(text_path, encoding="utf-8") as text_file:
        text = text_file.read()
    if not text.lstrip().startswith("<"):
        text = '<ir_version: 8, opset_import: ["" : 17]>\n' + text
    model = onnx.parser.parse_model(text)
    # Nodes are named after their first output, so the runtime's messages say which one failed.
    for node in model.graph.node:
        if not node.name:
            node.name = node.output[0]
    onnx.checker.check_model(model, full_check=True)
    if external:
        # Only tensors held as raw bytes move out of the graph file.
        for index, tensor in enumerate(model.graph.initializer):
            model.graph.initializer[index].CopyFrom(
                onnx.numpy_helper.from_array(onnx.numpy_helper.to_array(tensor), tensor.name))
        onnx.save_model(model, model_path, save_as_external_data=True, all_tensors_to_one_file=True,
                        location="weights.bin", size_threshold=0)
    else:
        onnx.save_model(model, model_path)


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except Exception as failure:  # the caller reads standard output only
        print(f"{type(failure).__name__}: {failure}")
        sys.exit(1)
