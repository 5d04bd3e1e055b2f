#!/usr/bin/env python3
"""Writes the seed corpus of the surnel fuzzer (fuzz/corpus/).

Each seed is one call in the byte layout that fuzz_call.h decodes; the
seeds cover the wrong calls the gateway rejects and valid calls on small
scan pairs with the awkward values the fuzzer mutates from.

    fuzz/make_corpus.py [OUTPUT_DIR]
"""
import math
import os
import random
import re
import struct
import sys

# Indices into fuzzcall::palette().
P = {
    "0": 0, "-0": 1, "1": 2, "-1": 3, "0.5": 4, "2": 5, "3": 6, "nan": 7,
    "inf": 8, "-inf": 9, "1e300": 10, "-1e300": 11, "1e-300": 12,
    "-1e-300": 13, "max": 14, "min": 15, "denorm": 16, "tol": 17,
    "-tol": 18, "1e154": 19, "1e-160": 20, "pi": 21, "2pi": 22, "-2pi": 23,
    "2.9": 24, "-2.9": 25, "intmax": 26, "2^31": 27, "-2^31": 28,
    "-2^31-1": 29, "1e10": 30, "-1e10": 31, "0.1": 32, "1+eps": 33,
    "1-eps": 34, "100": 35,
}
DOUBLE, SINGLE, OTHER, SPARSE, COMPLEX = 0, 1, 2, 4, 8


def value(v):
    """One element: a palette name, or any float as raw bytes."""
    if isinstance(v, str):
        return bytes([P[v]])
    return bytes([255]) + struct.pack("<d", float(v))


def array(rows, cols, flags, elements):
    """An array other than 3-row, or a 3-row one given element by element
    (column mode 0)."""
    out = bytes([rows, cols, flags])
    if rows == 3:
        for c in range(cols):
            out += bytes([0]) + b"".join(value(e) for e in elements[3 * c:3 * c + 3])
    else:
        out += b"".join(value(e) for e in elements)
    return out


def points(columns, flags=DOUBLE):
    """A 3-row array from column descriptions: ('xyz', x, y, z),
    ('dup', k), ('axis', z), ('radius', azimuth_byte, z)."""
    out = bytes([3, len(columns), flags])
    for col in columns:
        kind = col[0]
        if kind == "xyz":
            out += bytes([0]) + b"".join(value(e) for e in col[1:])
        elif kind == "dup":
            out += bytes([1, col[1]])
        elif kind == "axis":
            out += bytes([2]) + value(col[1])
        elif kind == "radius":
            out += bytes([3, col[1]]) + value(col[2])
    return out


def scalar(v, flags=DOUBLE):
    return array(1, 1, flags, [v])


def call(nlhs, inputs, fail=0):
    """The call; fail = k makes its k-th host allocation fail."""
    out = bytes([nlhs + 4 * len(inputs)]) + b"".join(inputs)
    return out + bytes([fail]) if fail else out


def setting_fields(header):
    """The fields of a gateway's settings record, in its order, as the
    header src/<header> lists them (kSettingFields)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", header)
    with open(path) as f:
        text = f.read()
    names = re.search(r"kSettingFields\[\] = \{([^}]*)\}", text).group(1)
    return re.findall(r'"(\w+)"', names)


def record(fields, values, unknown=None):
    """A settings record as fuzzcall::next_record reads one: the fields
    (the gateway's list) in values (name -> an encoded input), the others
    left out; unknown (an encoded input) adds a field the gateway does not
    know."""
    strays = set(values) - set(fields)
    assert not strays, strays
    out = bytes([2 if unknown is not None else 0])
    for name in fields:
        out += bytes([1]) + values[name] if name in values else bytes([0])
    return out + (unknown if unknown is not None else b"")


def not_a_record(value):
    """A plain input where a settings record belongs."""
    return bytes([1]) + value


def scan_pair(rng, n, angle, noise):
    ys = [[rng.uniform(-5, 5) for _ in range(3)] for _ in range(n)]
    c, s = math.cos(angle), math.sin(angle)
    xs = [[c * p[0] + s * p[1] + rng.uniform(-noise, noise),
           -s * p[0] + c * p[1] + rng.uniform(-noise, noise), p[2]] for p in ys]
    return (points([("xyz", *p) for p in xs]), points([("xyz", *p) for p in ys]))


def seeds():
    rng = random.Random(9)
    x, y = scan_pair(rng, 6, 0.7, 0.01)
    yield "plain_small", call(2, [x, y, scalar(0.1), scalar("0"), scalar("0"), scalar("0")])
    yield "ml_small", call(2, [x, y, scalar(0.1), scalar("0"), scalar("0"), scalar("1")])
    x, y = scan_pair(rng, 40, 2.0, 0.05)
    yield "plain_40", call(2, [x, y, scalar(0.2), scalar("0"), scalar("0"), scalar("-0")])
    yield "ml_40_nan_flag", call(2, [x, y, scalar(0.2), scalar("2.9"), scalar("0"),
                                     scalar("nan")])
    yield "negative_gap", call(2, [x, y, scalar(0.3), scalar("-2.9"), scalar("-2^31-1"),
                                   scalar("1")])
    yield "one_output_five_inputs", call(1, [x, y, scalar(0.1), scalar("0"), scalar("0")])
    yield "three_outputs", call(3, [x, y, scalar(0.1), scalar("0"), scalar("0"), scalar("0")])
    yield "seven_inputs", call(2, [x, y] + [scalar("0")] * 5)
    yield "two_rows_single", call(2, [array(2, 3, SINGLE, ["1"] * 6), y, scalar(0.1),
                                      scalar("0"), scalar("0"), scalar("0")])
    yield "second_single", call(2, [x, points([("xyz", "1", "0", "0")], SINGLE),
                                    scalar(0.1), scalar("0"), scalar("0"), scalar("0")])
    yield "sparse_complex", call(2, [points([("xyz", "1", "0", "0")], SPARSE),
                                     points([("xyz", "1", "0", "0")], COMPLEX), scalar(0.1),
                                     scalar("0"), scalar("0"), scalar("0")])
    yield "empty_first", call(2, [points([]), y, scalar(1), scalar("0"), scalar("0"),
                                  scalar("0")])
    yield "empty_second", call(2, [x, points([]), scalar(1), scalar("0"), scalar("0"),
                                   scalar("1")])
    yield "empty_scalars", call(2, [x, y, array(1, 0, DOUBLE, []), array(0, 1, DOUBLE, []),
                                    scalar("0", OTHER), scalar("0", COMPLEX)])
    yield "non_finite_points", call(2, [points([("xyz", "nan", "0", "0"),
                                                ("xyz", "inf", "-inf", "0")]),
                                        y, scalar(1), scalar("0"), scalar("0"), scalar("0")])
    axis = points([("axis", "0"), ("axis", "1"), ("dup", 0), ("xyz", "1", "0", "0"),
                   ("radius", 64, "0"), ("radius", 128, "0"), ("radius", 200, "1")])
    yield "axis_duplicates_radii", call(2, [axis, axis, scalar(1), scalar("0"), scalar("0"),
                                            scalar("0")])
    yield "axis_duplicates_radii_ml", call(2, [axis, axis, scalar("tol"), scalar("0"),
                                               scalar("-1"), scalar("1")])
    big = points([("xyz", "1e154", "1e154", "0"), ("xyz", "1e300", "-1e300", "1e300"),
                  ("xyz", "max", "0", "0"), ("xyz", "1e-300", "denorm", "min"),
                  ("radius", 17, "0")])
    yield "huge_and_tiny", call(2, [big, big, scalar("1e300"), scalar("0"), scalar("0"),
                                    scalar("0")])
    yield "infinite_threshold", call(2, [x, y, scalar("inf"), scalar("0"), scalar("0"),
                                         scalar("1")])
    yield "negative_threshold", call(2, [x, y, scalar("-1"), scalar("0"), scalar("0"),
                                         scalar("0")])
    yield "zero_threshold", call(2, [axis, axis, scalar("0"), scalar("0"), scalar("0"),
                                     scalar("1")])
    yield "bounds_at_int_limits", call(2, [x, y, scalar(0.2), scalar("intmax"),
                                           scalar("-2^31"), scalar("0")])
    yield "bounds_past_int_limits", call(2, [x, y, scalar(0.2), scalar("-2^31-1"),
                                             scalar("2^31"), scalar("1")])
    yield "nan_threshold", call(2, [x, y, scalar("nan"), scalar("0"), scalar("0"),
                                    scalar("0")])
    yield "nan_bounds", call(2, [x, y, scalar(0.1), scalar("nan"), scalar("nan"),
                                 scalar("0")])
    yield "no_arguments", call(0, [])
    for k in (1, 4, 9, 30):
        yield "out_of_memory_%d" % k, call(2, [x, y, scalar(0.2), scalar("0"), scalar("0"),
                                               scalar(str(k % 2))], fail=k)


def write_corpus(named_seeds, default_dir):
    """Writes each (name, bytes) seed to the directory given on the command
    line, or to default_dir beside this script."""
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__),
                                                              default_dir)
    os.makedirs(out, exist_ok=True)
    for name, data in named_seeds:
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


def main():
    write_corpus(seeds(), "corpus")


if __name__ == "__main__":
    main()
