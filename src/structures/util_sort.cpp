/*
 * Sorts an array through records that pair each value with its starting position, so that one
 * qsort yields both the ordered values and the permutation. The sort_index overloads differ only
 * in record type and comparison. The permutation they return then drives the gathers, which bring
 * parallel arrays into the same order.
 */
#include "structures/util_sort.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/run_context.h"

namespace reg {
namespace structures {
namespace {

struct DoubleIndexRecord {
  double value;
  std::uint32_t position;
};

struct UintIndexRecord {
  std::uint32_t value;
  std::uint32_t position;
};

// compare must read the same Record type that is sorted here, since qsort passes it untyped
// pointers. Values {30, 10, 20} become {10, 20, 30} and the result is {1, 2, 0}.
template <class Record, class Value>
unsigned int* sort_records(Value* values, unsigned int n,
                           int (*compare)(const void*, const void*)) {
  Block<Record> records(n);
  for (unsigned int i = 0; i < n; ++i) records[i] = Record{values[i], i};
  if (n > 0) std::qsort(records.get(), n, sizeof(Record), compare);
  unsigned int* perm = allocate_block<unsigned int>(n);
  for (unsigned int i = 0; i < n; ++i) {
    perm[i] = records[i].position;
    values[i] = records[i].value;
  }
  return perm;
}

template <class T>
void gather(T* values, const unsigned int* perm, unsigned int n, T* scratch) {
  // Goes through scratch because writing in place would destroy entries still to be read: with
  // perm {1, 2, 0}, the last step needs the old values[0].
  for (unsigned int i = 0; i < n; ++i) scratch[i] = values[perm[i]];
  if (n > 0) std::memcpy(values, scratch, n * sizeof(T));
}

}  // namespace

int compare_value_index(const void* a, const void* b) {
  const double va = static_cast<const DoubleIndexRecord*>(a)->value;
  const double vb = static_cast<const DoubleIndexRecord*>(b)->value;
  if (va > vb) return 1;
  if (va < vb) return -1;
  return 0;
}

// Compares rather than subtracts: unsigned 1 - 2 would wrap to 4294967295.
int compare_value_index_uint(const void* a, const void* b) {
  const std::uint32_t va = static_cast<const UintIndexRecord*>(a)->value;
  const std::uint32_t vb = static_cast<const UintIndexRecord*>(b)->value;
  if (va > vb) return 1;
  if (va < vb) return -1;
  return 0;
}

unsigned int* sort_index(double* values, unsigned int n) {
  return sort_records<DoubleIndexRecord>(values, n, compare_value_index);
}

unsigned int* sort_index(unsigned int* values, unsigned int n) {
  return sort_records<UintIndexRecord>(values, n, compare_value_index_uint);
}

void sorted_by_index(double* values, unsigned int* perm, unsigned int n) {
  Block<double> block(n);
  gather(values, perm, n, block.get());
}

void sorted_by_index(int* values, unsigned int* perm, unsigned int n) {
  Block<int> block(n);
  gather(values, perm, n, block.get());
}

void sorted_by_index2(double* values, unsigned int* perm, unsigned int n, double* scratch) {
  gather(values, perm, n, scratch);
}

}  // namespace structures
}  // namespace reg
