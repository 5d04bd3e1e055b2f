#!/usr/bin/env python3
"""Writes the seed corpus of the surnel_refine fuzzer (fuzz/refine_corpus/).

Each seed is one call in the byte layout that surnel_refine_fuzzer.cpp
decodes (the count byte and the inputs as for surnel, the fifth a settings
record field by field in the order of src/refine_fields.h, then the byte of
the failing host allocation): valid refinements of a small scan pair and
the wrong calls the gateway rejects.

    fuzz/make_refine_corpus.py [OUTPUT_DIR]
"""
import random

from make_corpus import (DOUBLE, array, call, not_a_record, record, scalar, scan_pair,
                         setting_fields, write_corpus)

FIELDS = setting_fields("refine_fields.h")


def seeds():
    rng = random.Random(12)
    x, y = scan_pair(rng, 12, 0.7, 0.01)
    t = array(3, 1, DOUBLE, ["0", "0", "0"])

    def refine(nlhs=3, start=scalar(0.7), fail=0, unknown=None, **values):
        settings = {"th": scalar(0.2), "refine": scalar("1"), "hold": scalar("0")}
        settings.update(values)
        settings = {k: v for k, v in settings.items() if v is not None}
        return call(nlhs, [x, y, start, t, record(FIELDS, settings, unknown)], fail)

    yield "valid_call", refine()
    yield "valid_not_refined", refine(refine=scalar("0"))
    yield "valid_whole_rotation", refine(refine=scalar("2"))
    yield "valid_rotation_start", refine(start=array(3, 3, DOUBLE, ["1", "0", "0", "0", "1", "0",
                                                                   "0", "0", "1"]))
    yield "valid_z_held", refine(hold=array(1, 3, DOUBLE, ["0", "0", "1"]))
    yield "valid_defaults", refine(refine=None, hold=None)
    yield "valid_two_threads", refine(threads=scalar("2"))
    yield "threads_zero", refine(threads=scalar("0"))
    yield "first_host_allocation_fails", refine(fail=1)
    yield "no_th", refine(th=None)
    yield "unknown_field", refine(unknown=scalar("1"))
    yield "refine_three", refine(refine=scalar("3"))
    yield "settings_a_scalar", call(3, [x, y, scalar(0.7), t, not_a_record(scalar("1"))])
    yield "four_inputs", call(1, [x, y, scalar(0.7), t])


def main():
    write_corpus(seeds(), "refine_corpus")


if __name__ == "__main__":
    main()
