#!/usr/bin/env python3
"""Writes the seed corpus of the surnel_translation fuzzer
(fuzz/translation_corpus/).

Each seed is one call in the byte layout that surnel_translation_fuzzer.cpp
decodes (two count bytes, X and Y as the inputs of surnel, the settings
record field by field in the order of kSettingFields, then the byte of the
failing host allocation and that of the Ctrl-C check): valid searches on
small scan pairs and the wrong calls the gateway rejects. The record's
fields are read from src/translation_fields.h, the list the
gateway reads them by.

    fuzz/make_translation_corpus.py [OUTPUT_DIR]
"""
import random

from make_corpus import (COMPLEX, DOUBLE, SINGLE, array, not_a_record, points, record,
                         scalar, scan_pair, setting_fields, write_corpus)

FIELDS = setting_fields("translation_fields.h")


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

    def settings(box_=box, th=0.1, resolution=0.1, gap="0", threads="2", seconds="inf",
                 verbose="0", **more):
        values = {"th": th if th is None else scalar(th), "TranslationBounds": box_,
                  "Resolution": scalar(resolution),
                  "Gap": scalar(gap), "Threads": scalar(threads), "TimeLimit": scalar(seconds),
                  "Verbose": scalar(verbose)}
        values.update(more)
        return {k: v for k, v in values.items() if v is not None}

    def search(nlhs=4, fail=0, interrupt=0, unknown=None, **kw):
        return call(nlhs, [x, y, record(FIELDS, settings(**kw), unknown)], fail, interrupt)

    yield "valid_12", search()
    yield "valid_one_output", search(nlhs=0)
    yield "valid_verbose", search(verbose="1", threads="1")
    yield "valid_gap", search(gap="3", resolution=0.05)
    yield "valid_fixed_z", search(box_=bounds([(-1, 1), (-2, 2), (0, 0)]))
    yield "valid_all_fixed", search(box_=bounds([(0.5, 0.5), (0, 0), (0, 0)]))
    yield "valid_time_limit_zero", search(seconds="0")
    yield "valid_huge_gap", search(gap="intmax")
    yield "valid_runner_up", search(RunnerUp=array(1, 2, DOUBLE, [0.5, 5]))
    yield "valid_defaults", call(4, [x, y, record(FIELDS, {"th": scalar(0.1),
                                                           "TranslationBounds": box})])
    yield "settings_alone", call(0, [record(FIELDS, settings())])
    yield "settings_alone_one_output", call(1, [record(FIELDS, settings())])
    yield "interrupt_first_check", search(interrupt=1)
    yield "interrupt_later_check", search(interrupt=5, resolution=0.01)
    yield "first_host_allocation_fails", search(fail=1)
    yield "third_host_allocation_fails", search(fail=3)
    x40, y40 = scan_pair(rng, 40, 2.0, 0.05)
    yield "valid_40", call(4, [x40, y40, record(FIELDS, settings(th=0.2, resolution=0.05,
                                                                   threads="3", seconds=0.05))])
    yield "five_outputs", search(nlhs=5)
    yield "two_inputs", call(1, [x, y])
    yield "settings_a_scalar", call(1, [x, y, not_a_record(scalar(1))])
    yield "unknown_field", search(unknown=scalar(1))
    yield "no_th", search(th=None)
    yield "no_bounds", search(box_=None)
    yield "single_points", call(1, [points([("xyz", "1", "0", "0")], SINGLE), y,
                                    record(FIELDS, settings())])
    yield "complex_bounds", search(box_=array(3, 2, COMPLEX, ["0"] * 6))
    yield "reversed_bounds", search(box_=bounds([(1, -1), (0, 0), (0, 0)]))
    yield "nan_bounds", search(box_=bounds([("nan", 1), (0, 0), (0, 0)]))
    yield "huge_bounds", search(box_=bounds([("-1e300", "1e300"), (0, 0), (0, 0)]))
    yield "too_fine", search(resolution="1e-300")
    yield "threads_zero", search(threads="0")
    yield "threads_fraction", search(threads="0.5")
    yield "negative_time", search(seconds="-1")
    yield "verbose_two", search(verbose="2")
    yield "nan_gap", search(gap="nan")
    yield "runner_up_180", search(RunnerUp=array(1, 2, DOUBLE, [1, 180]))
    yield "empty_first", call(4, [points([]), y, record(FIELDS, settings())])
    yield "empty_second", call(4, [x, points([]), record(FIELDS, settings())])
    yield "no_arguments", call(0, [])


def main():
    write_corpus(seeds(), "translation_corpus")


if __name__ == "__main__":
    main()
