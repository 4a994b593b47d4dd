#!/usr/bin/python3
"""Writes tiny stand-ins for face_detector.onnx and face_mesh.onnx into each folder given.

Each model takes the real model's input and gives its outputs as constants, read from the
folder's raw little-endian float32 files: detector_out0.raw (896 x 16), detector_out1.raw
(896), mesh_out0.raw (478 x 3) and mesh_out1.raw (1). So the tests know exactly what the
decoding must make of them.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def constant_model(input_name, input_shape, outputs):
    nodes, initialisers, graph_outputs = [], [], []
    for name, shape, values in outputs:
        table = name + "_table"
        initialisers.append(numpy_helper.from_array(values.reshape(shape), table))
        nodes.append(helper.make_node("Identity", [table], [name]))
        graph_outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, shape))
    graph = helper.make_graph(nodes, "fixture", [helper.make_tensor_value_info(input_name, TensorProto.FLOAT, input_shape)],
                              graph_outputs, initialisers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def read(folder, name, count):
    values = np.fromfile(os.path.join(folder, name), dtype="<f4")
    if values.size != count:
        sys.exit(f"{name} in {folder} holds {values.size} floats, not {count}")
    return values


for folder in sys.argv[1:]:
    detector = constant_model("image", [1, 3, 128, 128], [
        ("out0", [896, 16], read(folder, "detector_out0.raw", 896 * 16)),
        ("out1", [896], read(folder, "detector_out1.raw", 896)),
    ])
    onnx.save(detector, os.path.join(folder, "face_detector.onnx"))
    mesh = constant_model("image", [1, 3, 256, 256], [
        ("out0", [478, 3], read(folder, "mesh_out0.raw", 478 * 3)),
        ("out1", [1], read(folder, "mesh_out1.raw", 1)),
    ])
    onnx.save(mesh, os.path.join(folder, "face_mesh.onnx"))
