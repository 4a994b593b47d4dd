#!/usr/bin/python3
"""Writes a stand-in for cat_landmarks.onnx into the folder given.

It takes the real model's input, "input" [1, 3, 224, 224], and gives nine points of a cat's
face as constants, "output" [1, 18]: x, y in fractions of the crop, eyes first, then the
nose. So the tests know where the tracker must put them.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

POINTS = [(0.35, 0.42), (0.65, 0.40), (0.5, 0.58), (0.2, 0.2), (0.8, 0.2), (0.5, 0.75), (0.3, 0.7), (0.7, 0.7),
          (0.5, 0.3)]

values = np.array(POINTS, dtype=np.float32).reshape(1, 18)
graph = helper.make_graph([helper.make_node("Identity", ["points"], ["output"])], "cat_landmarks",
                          [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 224, 224])],
                          [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 18])],
                          [numpy_helper.from_array(values, "points")])
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 8
onnx.checker.check_model(model)
onnx.save(model, os.path.join(sys.argv[1], "cat_landmarks.onnx"))
