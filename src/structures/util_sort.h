// Sorting one per-point array and carrying parallel arrays along.
//
// A permutation is n unsigned positions: entry i names the position, before
// sorting, of the value now at i. Every block here comes from the thread's
// run context (base/run_context.h; in a MEX call, the host allocator) and
// goes back to it.
#pragma once

namespace reg {
namespace structures {

// Sorts values[0..n) ascending in place (not stable: ties come out in
// whatever order qsort leaves them) and returns the permutation it applied,
// a block of the run context the caller releases with release_block (in a
// MEX call: mxFree).
unsigned int* sort_index(double* values, unsigned int n);
unsigned int* sort_index(unsigned int* values, unsigned int n);

// Gathers values into permutation order: new values[i] = old values[perm[i]].
// Takes and releases a temporary block of its own.
void sorted_by_index(double* values, unsigned int* perm, unsigned int n);
void sorted_by_index(int* values, unsigned int* perm, unsigned int n);

// The same gather through the caller's scratch array of at least n doubles,
// which must not overlap values; afterwards scratch holds the result too.
void sorted_by_index2(double* values, unsigned int* perm, unsigned int n, double* scratch);

// qsort comparisons of (value, position) records by value alone: 1, -1 or
// 0 (0 also for any comparison that involves NaN).
int compare_value_index(const void* a, const void* b);
int compare_value_index_uint(const void* a, const void* b);

}  // namespace structures

// The index sorting is also known by its own name, reg::util.
namespace util {
using structures::compare_value_index;
using structures::compare_value_index_uint;
using structures::sort_index;
using structures::sorted_by_index;
using structures::sorted_by_index2;
}  // namespace util

}  // namespace reg
