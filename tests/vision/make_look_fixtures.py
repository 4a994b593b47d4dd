#!/usr/bin/python3
"""Writes stand-ins for the look models into the folders under the one given.

plus/glam.onnx gives "image" + 0.1 + 0.2 x "masculine"; plus/old.onnx gives "image" - 0.1;
broken/glam.onnx and broken/old.onnx give an output of another shape, so every run fails.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SIDE = 256


def model(offset, masculine, shape):
    inputs = [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, SIDE, SIDE])]
    initialisers = [numpy_helper.from_array(np.array([offset], np.float32), "offset"),
                    numpy_helper.from_array(np.array(shape, np.int64), "shape")]
    nodes = [helper.make_node("Add", ["image", "offset"], ["moved"])]
    last = "moved"
    if masculine:
        inputs.append(helper.make_tensor_value_info("masculine", TensorProto.FLOAT, [1]))
        initialisers.append(numpy_helper.from_array(np.array([0.2], np.float32), "step"))
        nodes += [helper.make_node("Mul", ["masculine", "step"], ["more"]),
                  helper.make_node("Add", ["moved", "more"], ["both"])]
        last = "both"
    nodes.append(helper.make_node("Reshape", [last, "shape"], ["out"]))
    graph = helper.make_graph(nodes, "look_fixture", inputs,
                              [helper.make_tensor_value_info("out", TensorProto.FLOAT, shape)], initialisers)
    result = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    result.ir_version = 8
    onnx.checker.check_model(result)
    return result


root = sys.argv[1]
for name, glam, old in (("plus", model(0.1, True, [3, SIDE, SIDE]), model(-0.1, False, [3, SIDE, SIDE])),
                        ("broken", model(0.1, False, [1, 3, SIDE, SIDE]), model(0.1, False, [1, 3, SIDE, SIDE]))):
    folder = os.path.join(root, name)
    os.makedirs(folder, exist_ok=True)
    onnx.save(glam, os.path.join(folder, "glam.onnx"))
    onnx.save(old, os.path.join(folder, "old.onnx"))
