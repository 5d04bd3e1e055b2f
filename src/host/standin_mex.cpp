/*
 * Backs the host's array, allocator, error and print calls with ordinary C++ containers, and
 * records every live array and block so that misuse and leaks can be seen. An array goes from
 * new_array through register_array into the live set, the accessors look it up there before
 * reading it, and mxDestroyArray takes it out again; mxMalloc and mxFree do the same for blocks.
 * Counters beside these sets let a test arm a failing allocation or a pending Ctrl-C before it
 * makes the calls. The state is process-wide and unlocked. Errors leave as a thrown HostError, so
 * the caller's stack unwinds.
 */
#include "host/standin_mex.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

// libmx.dll holds everything but the error call and the print, libmex.dll
// only those two; every other build holds both parts.
#if !defined(SURNEL_STANDIN_MEX_DLL_EXPORTS)
#define SURNEL_STANDIN_BUILD_MX 1
#endif
#if !defined(SURNEL_STANDIN_MX_DLL_EXPORTS)
#define SURNEL_STANDIN_BUILD_MEX 1
#endif

#ifdef SURNEL_STANDIN_BUILD_MX

// Sizes, dims and field names are fixed once the array is built, so the pointers the accessors
// return into these vectors stay good until the array is destroyed.
struct StandinArray {
  std::size_t rows;
  std::size_t cols;  // every dimension after the first, multiplied
  std::size_t ndims;
  standin::ClassId class_id;
  bool sparse;
  bool complex;
  std::vector<double> real;
  std::vector<double> imag;
  std::vector<std::size_t> dims;  // ndims entries
  // A struct's field names, and its values element by element (null until
  // set): values[element * fields.size() + field].
  std::vector<std::string> fields;
  // Owned by the struct: mxDestroyArray destroys them with it, so one array must not sit in two
  // slots.
  std::vector<StandinArray*> values;
};

namespace {

// Function-local statics: the state exists before any other static object
// of the process can call in.
std::unordered_set<void*>& live_block_set() {
  static std::unordered_set<void*> blocks;
  return blocks;
}

std::unordered_set<const StandinArray*>& live_array_set() {
  static std::unordered_set<const StandinArray*> arrays;
  return arrays;
}

std::size_t malloc_call_count = 0;
// Calls left until mxMalloc fails, the failing one included; 0 when no failure is armed.
std::size_t fail_countdown = 0;
std::size_t interrupt_check_count = 0;
// An absolute value of interrupt_check_count, not a distance from the current one, so the two have
// to be reset together.
std::size_t interrupt_from_check = 0;  // 0: no Ctrl-C

// A pointer the host never handed out is a fault in the caller: stop loudly.
[[noreturn]] void fatal(const char* what, const void* pointer) {
  std::fprintf(stderr, "stand-in host: %s %p\n", what, pointer);
  std::fflush(stderr);
  std::abort();
}

// Only compares the pointer with the live set and never reads through it, so a null or already
// destroyed array ends in fatal instead of an invalid read.
StandinArray* checked(const mxArray* array) {
  if (live_array_set().count(array) == 0) fatal("not a live array:", array);
  return const_cast<StandinArray*>(array);
}

// An array not yet registered as live: owned by the caller until it is,
// so that a failing allocation on the way leaks nothing.
std::unique_ptr<StandinArray> new_array(const std::size_t* dims, std::size_t ndims,
                                        standin::ClassId class_id, bool sparse, bool complex) {
  while (ndims > 2 && dims[ndims - 1] == 1) --ndims;
  // For dims 2 x 3 x 4 this gives rows 2 and cols 12, so rows * cols is the element count whatever
  // the number of dimensions.
  const std::size_t rows = ndims > 0 ? dims[0] : 1;
  std::size_t cols = 1;
  for (std::size_t k = 1; k < ndims; ++k) cols *= dims[k];
  std::unique_ptr<StandinArray> array(new StandinArray{
      rows, cols, ndims < 2 ? 2 : ndims, class_id, sparse, complex, {}, {}, {}, {}, {}});
  array->dims.assign(dims, dims + ndims);
  // Pads to two dimensions: a single dimension of 5 is stored as 5 x 1.
  array->dims.resize(array->ndims, 1);
  // A struct's real stays empty, which is what makes mxGetPr return null for it.
  if (class_id != standin::ClassId::Struct) array->real.assign(rows * cols, 0.0);
  if (complex) array->imag.assign(rows * cols, 0.0);
  return array;
}

mxArray* register_array(std::unique_ptr<StandinArray> array) {
  // Inserted before release: if the insertion throws, the unique_ptr still owns the array and
  // frees it.
  live_array_set().insert(array.get());
  return array.release();
}

// The slot of field name of element index, or null.
StandinArray** field_slot(const mxArray* array, std::size_t index, const char* name) {
  StandinArray* a = checked(array);
  if (a->class_id != standin::ClassId::Struct || index >= a->rows * a->cols) return nullptr;
  for (std::size_t f = 0; f < a->fields.size(); ++f) {
    // Values lie element after element: with 3 fields, field 2 of element 1 is values[1 * 3 + 2],
    // the sixth entry.
    if (a->fields[f] == name) return &a->values[index * a->fields.size() + f];
  }
  return nullptr;
}

}  // namespace

extern "C" {

std::size_t mxGetM(const mxArray* array) { return checked(array)->rows; }

std::size_t mxGetN(const mxArray* array) { return checked(array)->cols; }

std::size_t mxGetNumberOfDimensions(const mxArray* array) { return checked(array)->ndims; }

double* mxGetPr(const mxArray* array) {
  StandinArray* a = checked(array);
  return a->real.empty() ? nullptr : a->real.data();
}

const std::size_t* mxGetDimensions(const mxArray* array) { return checked(array)->dims.data(); }

const char* mxGetClassName(const mxArray* array) {
  switch (checked(array)->class_id) {
    case standin::ClassId::Double:
      return "double";
    case standin::ClassId::Single:
      return "single";
    case standin::ClassId::Struct:
      return "struct";
    case standin::ClassId::Other:
      break;
  }
  return "int32";
}

bool mxIsDouble(const mxArray* array) {
  return checked(array)->class_id == standin::ClassId::Double;
}

bool mxIsSparse(const mxArray* array) { return checked(array)->sparse; }

bool mxIsComplex(const mxArray* array) { return checked(array)->complex; }

mxArray* mxCreateDoubleScalar(double value) {
  mxArray* array = standin::create_array(1, 1);
  array->real[0] = value;
  return array;
}

mxArray* mxCreateDoubleMatrix(std::size_t rows, std::size_t cols, mxComplexity complexity) {
  return standin::create_array(rows, cols, standin::ClassId::Double, false,
                               complexity == mxCOMPLEX);
}

mxArray* mxCreateStructMatrix(std::size_t rows, std::size_t cols, int nfields,
                              const char** fieldnames) {
  const std::size_t dims[2] = {rows, cols};
  std::unique_ptr<StandinArray> array = new_array(dims, 2, standin::ClassId::Struct, false, false);
  // The names are copied, so the caller's strings need not outlive this call.
  for (int f = 0; f < nfields; ++f) array->fields.emplace_back(fieldnames[f]);
  array->values.assign(rows * cols * array->fields.size(), nullptr);
  return register_array(std::move(array));
}

bool mxIsStruct(const mxArray* array) {
  return checked(array)->class_id == standin::ClassId::Struct;
}

int mxGetNumberOfFields(const mxArray* array) {
  return static_cast<int>(checked(array)->fields.size());
}

const char* mxGetFieldNameByNumber(const mxArray* array, int number) {
  const StandinArray* a = checked(array);
  if (number < 0 || static_cast<std::size_t>(number) >= a->fields.size()) return nullptr;
  return a->fields[static_cast<std::size_t>(number)].c_str();
}

mxArray* mxGetField(const mxArray* array, std::size_t index, const char* name) {
  StandinArray** slot = field_slot(array, index, name);
  return slot == nullptr ? nullptr : *slot;
}

void mxSetField(mxArray* array, std::size_t index, const char* name, mxArray* value) {
  StandinArray** slot = field_slot(array, index, name);
  if (slot == nullptr) fatal("mxSetField of a field the struct does not have:", array);
  // Checked when stored, so a dead value aborts here and not later, when the struct is destroyed.
  if (value != nullptr) checked(value);
  *slot = value;
}

void mxDestroyArray(mxArray* array) {
  if (array == nullptr) return;
  // Leaves the live set before anything is freed, so destroying the same array twice aborts
  // instead of freeing it twice.
  if (live_array_set().erase(array) == 0) fatal("mxDestroyArray of an unknown array:", array);
  for (StandinArray* value : array->values) mxDestroyArray(value);
  delete array;
}

void* mxMalloc(std::size_t bytes) {
  ++malloc_call_count;
  // After fail_malloc_at(3) two calls succeed and the third throws; the countdown is then 0, so
  // later calls succeed again. A failed call still counts in malloc_calls.
  if (fail_countdown != 0 && --fail_countdown == 0) throw std::bad_alloc();
  // A zero-byte request still gets a distinct block that can be freed.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) throw std::bad_alloc();
  // A block that could not be recorded is given back at once, since mxFree would abort on it and
  // live_blocks would miss it.
  try {
    live_block_set().insert(block);
  } catch (...) {
    std::free(block);
    throw;
  }
  return block;
}

void mxFree(void* block) {
  if (block == nullptr) return;
  if (live_block_set().erase(block) == 0) fatal("mxFree of a block it did not hand out:", block);
  std::free(block);
}

bool utIsInterruptPending() {
  ++interrupt_check_count;
  // Uses >= so that the Ctrl-C stays pending on every later check until it is withdrawn.
  return interrupt_from_check != 0 && interrupt_check_count >= interrupt_from_check;
}

}  // extern "C"

namespace standin {

mxArray* create_array(std::size_t rows, std::size_t cols, ClassId class_id, bool sparse,
                      bool complex) {
  const std::size_t dims[2] = {rows, cols};
  return create_nd_array(dims, 2, class_id, sparse, complex);
}

mxArray* create_nd_array(const std::size_t* dims, std::size_t ndims, ClassId class_id, bool sparse,
                         bool complex) {
  return register_array(new_array(dims, ndims, class_id, sparse, complex));
}

std::size_t live_blocks() { return live_block_set().size(); }

std::size_t malloc_calls() { return malloc_call_count; }

std::size_t live_arrays() { return live_array_set().size(); }

// Leaves the live sets and an armed fail_malloc_at as they are. Call it before interrupt_at_check,
// whose Ctrl-C it would withdraw.
void reset_counters() {
  malloc_call_count = 0;
  interrupt_check_count = 0;
  interrupt_from_check = 0;
}

void fail_malloc_at(std::size_t k) { fail_countdown = k; }

void interrupt_at_check(std::size_t k) {
  // With 4 checks already made, k = 2 stores 6: the fifth check reports nothing and the sixth is
  // the first to report the Ctrl-C.
  interrupt_from_check = k == 0 ? 0 : interrupt_check_count + k;
}

std::size_t interrupt_checks() { return interrupt_check_count; }

}  // namespace standin

#endif  // SURNEL_STANDIN_BUILD_MX

#ifdef SURNEL_STANDIN_BUILD_MEX

extern "C" {

void mexErrMsgTxt(const char* message) { throw standin::HostError(message); }

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  // A message longer than 1023 characters is cut to fit. HostError copies the text, so it outlives
  // this buffer, and va_end has to come before the throw leaves the function.
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  throw standin::HostError(message, identifier);
}

int mexPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = std::vprintf(format, args);
  va_end(args);
  return written;
}

}  // extern "C"

#endif  // SURNEL_STANDIN_BUILD_MEX
