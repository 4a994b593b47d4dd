#!/usr/bin/python3
"""Writes the look models glam.onnx (Bold Glamour) and old.onnx (Old age) into a folder.

Both are fixed image filters, not trained networks. Each takes "image", float [1, 3, 256, 256]
(planes R, G, B, 0..1: the face cut out square, its eye corners level and 2.7 eye-corner
distances across the square, the crop the engine makes) and gives "out", float [3, 256, 256],
the retouched face in the same layout; the engine lays the difference back onto the face.

- glam.onnx: edge-preserving skin smoothing (a guided filter led by the luma), an even skin
  tone (blotches of colour pulled to the colour around them), a little more light in the
  middle tones and warmth. Its second input "masculine", float [1] (0 or 1), makes the
  smoothing lighter and the warmth cooler.
- old.onnx: the colours less saturated, the skin greyer and paler, the face's own fine lines
  and shadows deepened, and the lines and spots of age drawn where they fall on a face in this
  crop: forehead, frown, crow's feet, under the eyes, beside the nose and mouth.

Arguments: the output folder and the face mesh topology (face_mesh_topology.json), whose
texture positions place the lines of age on the crop.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SIDE = 256
# The crop's scale: 256 pixels are 2.7 eye-corner distances; the eye corners' midpoint lies
# 0.35 of that distance above the centre.
EYE_SPAN = SIDE / 2.7


class Graph:
    def __init__(self):
        self.nodes, self.initialisers, self.count = [], [], 0

    def name(self, stem):
        self.count += 1
        return f"{stem}_{self.count}"

    def const(self, values, stem="c", dtype=np.float32):
        name = self.name(stem)
        self.initialisers.append(numpy_helper.from_array(np.asarray(values, dtype=dtype), name))
        return name

    def reshape(self, x, shape, out=None):
        shape = self.const(np.array(shape), "shape", np.int64)
        name = out or self.name("reshape")
        self.nodes.append(helper.make_node("Reshape", [x, shape], [name]))
        return name

    def op(self, kind, inputs, **attributes):
        out = self.name(kind.lower())
        self.nodes.append(helper.make_node(kind, inputs, [out], **attributes))
        return out

    def add(self, a, b): return self.op("Add", [a, b])
    def sub(self, a, b): return self.op("Sub", [a, b])
    def mul(self, a, b): return self.op("Mul", [a, b])
    def div(self, a, b): return self.op("Div", [a, b])

    def scaled(self, a, k): return self.mul(a, self.const(k))

    def luma(self, x):
        return self.op("Conv", [x, self.const(np.array([0.299, 0.587, 0.114]).reshape(1, 3, 1, 1))])

    def box(self, x, radius):
        """The mean over a (2 radius + 1) square, borders by the cells inside only."""
        k = 2 * radius + 1
        rows = self.op("AveragePool", [x], kernel_shape=[1, k], pads=[0, radius, 0, radius], count_include_pad=0)
        return self.op("AveragePool", [rows], kernel_shape=[k, 1], pads=[radius, 0, radius, 0], count_include_pad=0)

    def down(self, x, factor):
        """The mean of each factor × factor block."""
        return self.op("AveragePool", [x], kernel_shape=[factor, factor], strides=[factor, factor])

    def up(self, x, factor):
        """Back to full size, bilinear, pixel centres kept."""
        scales = self.const(np.array([1, 1, factor, factor]), "scales")
        return self.op("Resize", [x, "", scales], mode="linear", coordinate_transformation_mode="half_pixel")

    def clip01(self, x):
        return self.op("Clip", [x, self.const(0.0), self.const(1.0)])

    def model(self, inputs, result):
        self.reshape(result, [3, SIDE, SIDE], "out")
        graph = helper.make_graph(self.nodes, "look", inputs,
                                  [helper.make_tensor_value_info("out", TensorProto.FLOAT, [3, SIDE, SIDE])],
                                  self.initialisers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="quillvane")
        model.ir_version = 8
        onnx.checker.check_model(model)
        return model


def image_input():
    return helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, SIDE, SIDE])


def glamour():
    g = Graph()
    x = "image"
    masculine = g.reshape("masculine", [1, 1, 1, 1])

    # A guided filter led by the luma: flat where the skin varies little, the edges of the
    # features kept. Its coefficients are made at a quarter of the size and laid back over
    # the whole picture, so the filter costs little whatever its reach.
    guide = g.luma(x)
    smallGuide, smallPicture = g.down(guide, 4), g.down(x, 4)
    radius, eps = 2, 0.0022
    meanGuide = g.box(smallGuide, radius)
    meanPicture = g.box(smallPicture, radius)
    variance = g.sub(g.box(g.mul(smallGuide, smallGuide), radius), g.mul(meanGuide, meanGuide))
    covariance = g.sub(g.box(g.mul(smallGuide, smallPicture), radius), g.mul(meanGuide, meanPicture))
    a = g.div(covariance, g.add(variance, g.const(eps)))
    b = g.sub(meanPicture, g.mul(a, meanGuide))
    smooth = g.add(g.mul(g.up(g.box(a, radius), 4), guide), g.up(g.box(b, radius), 4))
    # Smoothing 0.85 of the way, 0.5 for a masculine face.
    amount = g.add(g.const(0.85), g.scaled(masculine, -0.35))
    skin = g.add(x, g.mul(g.sub(smooth, x), amount))

    # Even tone: the colour (not the light) of each place pulled towards the colour around it.
    around = g.up(g.box(smallPicture, 3), 4)
    chroma = g.sub(skin, g.luma(skin))
    chromaAround = g.sub(around, g.luma(around))
    even = g.add(skin, g.scaled(g.sub(chromaAround, chroma), 0.45))

    # More light in the middle tones, then warmth (less of it for a masculine face).
    clipped = g.clip01(even)
    lifted = g.add(clipped, g.scaled(g.mul(clipped, g.sub(g.const(1.0), clipped)), 0.28))
    feminineGain = np.array([1.04, 1.0, 0.95]).reshape(1, 3, 1, 1)
    masculineGain = np.array([1.015, 1.0, 0.985]).reshape(1, 3, 1, 1)
    gain = g.add(g.const(feminineGain), g.mul(masculine, g.const(masculineGain - feminineGain)))
    warm = g.add(g.mul(lifted, gain), g.const(np.array([0.012, 0.004, 0.0]).reshape(1, 3, 1, 1)))
    return g.model([image_input(), helper.make_tensor_value_info("masculine", TensorProto.FLOAT, [1])], g.clip01(warm))


class Layout:
    """Crop pixels of the mesh points, from the texture positions of the canonical face."""

    def __init__(self, topology):
        uv = json.load(open(topology))["uv"]
        first, second = uv[33], uv[263]
        span = second[0] - first[0]
        scale = EYE_SPAN / span
        eyeLine = SIDE / 2 - 0.35 * EYE_SPAN
        self.points = [np.array([SIDE / 2 + (u - 0.5) * scale, eyeLine + (first[1] - v) * scale]) for u, v in uv]
        self.d = EYE_SPAN

    def __getitem__(self, index):
        return self.points[index]


def draw_lines(lines, width):
    """The darkness of thin lines (each a list of points and a weight) with a soft profile of
    `width` pixels, and the light just above them that makes them read as folds."""
    ys, xs = np.mgrid[0:SIDE, 0:SIDE].astype(np.float32) + 0.5
    dark = np.zeros((SIDE, SIDE), np.float32)
    light = np.zeros((SIDE, SIDE), np.float32)
    for points, weight in lines:
        # A dense polyline: the distance to the nearest of many short pieces.
        fine = []
        for a, b in zip(points[:-1], points[1:]):
            for t in np.linspace(0, 1, 12, endpoint=False):
                fine.append(a + (b - a) * t)
        fine.append(points[-1])
        fine = np.array(fine)
        count = len(fine)
        distance = np.full((SIDE, SIDE), 1e9, np.float32)
        along = np.zeros((SIDE, SIDE), np.float32)
        for i, p in enumerate(fine):
            d = np.hypot(xs - p[0], ys - p[1])
            nearer = d < distance
            distance = np.where(nearer, d, distance)
            along = np.where(nearer, i / max(1, count - 1), along)
        # Thin at both ends.
        taper = np.maximum(np.sin(np.pi * np.clip(along, 0, 1)), 0) ** 0.6
        dark = np.maximum(dark, weight * taper * np.exp(-(distance / width) ** 2))
        above = np.zeros_like(distance)
        above[:-2, :] = (weight * taper * np.exp(-(distance / (width * 1.6)) ** 2))[2:, :]
        light = np.maximum(light, above)
    return dark, np.clip(light - dark, 0, 1)


def curve(*points):
    """A smooth curve through the points (quadratic pieces through the midpoints)."""
    points = [np.asarray(p, np.float32) for p in points]
    if len(points) < 3:
        return points
    out = [points[0]]
    for i in range(1, len(points) - 1):
        a = (points[i - 1] + points[i]) / 2 if i > 1 else points[0]
        c = (points[i] + points[i + 1]) / 2 if i < len(points) - 2 else points[-1]
        for t in np.linspace(0, 1, 8)[1:]:
            out.append((1 - t) ** 2 * a + 2 * (1 - t) * t * points[i] + t * t * c)
    return out


def age_lines(layout):
    p, d = layout, layout.d
    lines = []
    # Forehead: three long arcs between the brows and the top of the face.
    top, brow = p[10], (p[105] + p[334]) / 2
    for f, weight, wave in ((0.22, 0.55, 1.0), (0.42, 0.7, -1.2), (0.62, 0.45, 0.8)):
        y = brow[1] + (top[1] - brow[1]) * f
        half = 0.5 * d * (1.05 - 0.25 * f)
        lines.append((curve([128 - half, y + 0.06 * d], [128 - half / 2, y - 0.01 * d + wave],
                            [128, y - 0.025 * d], [128 + half / 2, y - 0.01 * d - wave],
                            [128 + half, y + 0.06 * d]), weight))
    # Frown lines between the brows.
    for s in (-1, 1):
        x = 128 + s * 0.07 * d
        lines.append((curve([x + s * 0.01 * d, p[9][1] - 0.07 * d], [x, p[9][1] - 0.01 * d], [x - s * 0.01 * d, p[9][1] + 0.06 * d]), 0.5))
    # Crow's feet: a fan beyond each outer eye corner.
    for corner, s in ((p[33], -1), (p[263], 1)):
        for angle, length, weight in ((-0.45, 0.2, 0.7), (-0.1, 0.24, 0.85), (0.3, 0.2, 0.75)):
            start = corner + np.array([s * 0.05 * d, 0])
            direction = np.array([s * np.cos(angle), np.sin(angle)])
            lines.append((curve(start, start + direction * length * d * 0.5 + np.array([0, 0.01 * d]), start + direction * length * d), weight))
    # Under the eyes: two arcs below each lower lid.
    for lid in ((33, 7, 163, 144, 145, 153, 154, 155, 133), (263, 249, 390, 373, 374, 380, 381, 382, 362)):
        points = [p[i] for i in lid]
        for drop, weight in ((0.08, 0.8), (0.16, 0.6)):
            lines.append((curve(*[q + np.array([0, drop * d * (1.2 - 0.4 * abs(i - 4) / 4)]) for i, q in enumerate(points[1:-1])]), weight))
    # Beside the nose down to the mouth corners, then down towards the jaw.
    for wing, corner, s in ((p[129], p[61], -1), (p[358], p[291], 1)):
        start = wing + np.array([s * 0.05 * d, -0.02 * d])
        end = corner + np.array([s * 0.07 * d, 0.04 * d])
        bend = (start + end) / 2 + np.array([s * 0.07 * d, 0])
        lines.append((curve(start, bend, end), 1.0))
        lines.append((curve(corner + np.array([s * 0.03 * d, 0.05 * d]), corner + np.array([s * 0.05 * d, 0.12 * d]),
                            corner + np.array([s * 0.06 * d, 0.19 * d])), 0.5))
    return lines


def age_spots(layout):
    """A few soft brown spots on the cheeks and the forehead."""
    p, d = layout, layout.d
    rng = np.random.default_rng(7)
    ys, xs = np.mgrid[0:SIDE, 0:SIDE].astype(np.float32) + 0.5
    spots = np.zeros((SIDE, SIDE), np.float32)
    places = [p[50], p[280], p[50], p[280], p[151], p[205], p[425], p[151]]
    for centre in places:
        c = centre + rng.normal(0, 0.09 * d, 2)
        r = 0.02 * d + rng.random() * 0.02 * d
        spots = np.maximum(spots, (0.5 + 0.5 * rng.random()) * np.exp(-((xs - c[0]) ** 2 + (ys - c[1]) ** 2) / (r * r)))
    return spots


def old_age(layout):
    g = Graph()
    x = "image"
    y = g.luma(x)
    # The face's own fine lines (darker than just around them) and its shadows, deepened.
    fine = g.op("Min", [g.sub(y, g.box(y, 2)), g.const(0.0)])
    small = g.down(y, 4)
    shadows = g.up(g.op("Min", [g.sub(g.box(small, 1), g.box(small, 5)), g.const(0.0)]), 4)
    deepen = g.add(g.scaled(fine, 0.7), g.scaled(shadows, 0.6))
    # Less colour, greyer and paler skin with a cool cast.
    grey = g.add(y, g.scaled(g.sub(x, y), 0.55))
    pale = g.add(g.scaled(grey, 0.93), g.const(np.array([0.04, 0.042, 0.045]).reshape(1, 3, 1, 1)))
    aged = g.add(pale, deepen)
    # The lines of age: darker in the fold, lighter just above it, and the spots browner.
    dark, light = draw_lines(age_lines(layout), 1.5)
    spots = age_spots(layout)
    aged = g.mul(aged, g.const((1 - 0.28 * dark).reshape(1, 1, SIDE, SIDE)))
    aged = g.add(aged, g.const((0.05 * light).reshape(1, 1, SIDE, SIDE)))
    spotColour = np.array([0.03, 0.05, 0.07]).reshape(3, 1, 1) * spots.reshape(1, SIDE, SIDE)
    aged = g.sub(aged, g.const(spotColour.reshape(1, 3, SIDE, SIDE)))
    return g.model([image_input()], g.clip01(aged))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: look_models.py OUTPUT_FOLDER face_mesh_topology.json")
    folder, topology = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    onnx.save(glamour(), os.path.join(folder, "glam.onnx"))
    onnx.save(old_age(Layout(topology)), os.path.join(folder, "old.onnx"))


if __name__ == "__main__":
    main()
