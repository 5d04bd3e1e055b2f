#!/usr/bin/env python3
"""Writes the seed corpus of the surnel_translation fuzzer
(fuzz/translation_corpus/).

Each seed is one call in the byte layout that surnel_translation_fuzzer.cpp
decodes (two count bytes, then the inputs as for surnel, then the byte of
the failing host allocation and that of the Ctrl-C check): valid searches
on small scan pairs and the wrong calls the gateway rejects.

    fuzz/make_translation_corpus.py [OUTPUT_DIR]
"""
import random

from make_corpus import (COMPLEX, DOUBLE, SINGLE, array, points, scalar, scan_pair,
                         write_corpus)


def call(nlhs, inputs, fail=0, interrupt=0):
    return bytes([nlhs, len(inputs)]) + b"".join(inputs) + bytes([fail, interrupt])


def bounds(rows):
    """3 x 2 [min max] per axis, stored column by column."""
    return array(3, 2, DOUBLE, [rows[0][0], rows[1][0], rows[2][0],
                                rows[0][1], rows[1][1], rows[2][1]])


def seeds():
    rng = random.Random(11)
    x, y = scan_pair(rng, 12, 0.7, 0.01)
    box = bounds([(-1, 1), (-1, 1), (-0.5, 0.5)])

    def search(box_=box, th=0.1, resolution=0.1, gap="0", threads="2", seconds="inf",
               verbose="0", nlhs=10, **kw):
        return call(nlhs, [x, y, scalar(th), box_, scalar(resolution), scalar(gap),
                           scalar(threads), scalar(seconds), scalar(verbose)], **kw)

    yield "valid_12", search()
    yield "valid_one_output", search(nlhs=0)
    yield "valid_verbose", search(verbose="1", threads="1")
    yield "valid_gap", search(gap="3", resolution=0.05)
    yield "valid_fixed_z", search(box_=bounds([(-1, 1), (-2, 2), (0, 0)]))
    yield "valid_all_fixed", search(box_=bounds([(0.5, 0.5), (0, 0), (0, 0)]))
    yield "valid_time_limit_zero", search(seconds="0")
    yield "valid_huge_gap", search(gap="intmax")
    yield "interrupt_first_check", search(interrupt=1)
    yield "interrupt_later_check", search(interrupt=5, resolution=0.01)
    yield "first_host_allocation_fails", search(fail=1)
    yield "third_host_allocation_fails", search(fail=3)
    x40, y40 = scan_pair(rng, 40, 2.0, 0.05)
    yield "valid_40", call(10, [x40, y40, scalar(0.2), box, scalar(0.05), scalar("0"),
                                scalar("3"), scalar(0.05), scalar("0")])
    yield "eleven_outputs", search(nlhs=11)
    yield "eight_inputs", call(1, [x, y, scalar(0.1), box, scalar(0.1), scalar("0"),
                                   scalar("1"), scalar("inf")])
    yield "single_points", call(1, [points([("xyz", "1", "0", "0")], SINGLE), y,
                                    scalar(0.1), box, scalar(0.1), scalar("0"), scalar("1"),
                                    scalar("inf"), scalar("0")])
    yield "complex_bounds", call(1, [x, y, scalar(0.1), array(3, 2, COMPLEX, ["0"] * 6),
                                     scalar(0.1), scalar("0"), scalar("1"), scalar("inf"),
                                     scalar("0")])
    yield "reversed_bounds", search(box_=bounds([(1, -1), (0, 0), (0, 0)]))
    yield "nan_bounds", search(box_=bounds([("nan", 1), (0, 0), (0, 0)]))
    yield "huge_bounds", search(box_=bounds([("-1e300", "1e300"), (0, 0), (0, 0)]))
    yield "too_fine", search(resolution="1e-300")
    yield "threads_zero", search(threads="0")
    yield "threads_fraction", search(threads="0.5")
    yield "negative_time", search(seconds="-1")
    yield "verbose_two", search(verbose="2")
    yield "nan_gap", search(gap="nan")
    yield "empty_first", call(10, [points([]), y, scalar(0.1), box, scalar(0.1), scalar("0"),
                                   scalar("1"), scalar("inf"), scalar("0")])
    yield "empty_second", call(10, [x, points([]), scalar(0.1), box, scalar(0.1),
                                    scalar("0"), scalar("1"), scalar("inf"), scalar("0")])
    yield "no_arguments", call(0, [])


def main():
    write_corpus(seeds(), "translation_corpus")


if __name__ == "__main__":
    main()
