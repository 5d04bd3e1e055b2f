// Stand-in MEX/MX host for host-less builds and tests.
//
// It offers the host operations the extension calls, with the same names
// and C linkage, plus a test interface (namespace standin) to build
// argument arrays, count live host blocks and check error messages.
// Single-threaded, like the host it stands in for.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

// On Windows the stand-in host can be DLLs laid out like the host's own:
// libmx.dll (arrays, allocator, test interface; SURNEL_STANDIN_API) and
// libmex.dll (error call, print, HostError; SURNEL_STANDIN_MEX_API), each
// built from standin_mex.cpp with SURNEL_STANDIN_MX_DLL_EXPORTS or
// SURNEL_STANDIN_MEX_DLL_EXPORTS. SURNEL_STANDIN_DLL_EXPORTS builds both
// parts into one DLL; clients of the DLLs define SURNEL_STANDIN_DLL.
// Elsewhere both parts live in one library and the macros are empty.
#if defined(_WIN32) && defined(SURNEL_STANDIN_MX_DLL_EXPORTS)
#define SURNEL_STANDIN_API __declspec(dllexport)
#define SURNEL_STANDIN_MEX_API __declspec(dllimport)
#elif defined(_WIN32) && defined(SURNEL_STANDIN_MEX_DLL_EXPORTS)
#define SURNEL_STANDIN_API __declspec(dllimport)
#define SURNEL_STANDIN_MEX_API __declspec(dllexport)
#elif defined(_WIN32) && defined(SURNEL_STANDIN_DLL_EXPORTS)
#define SURNEL_STANDIN_API __declspec(dllexport)
#define SURNEL_STANDIN_MEX_API __declspec(dllexport)
#elif defined(_WIN32) && defined(SURNEL_STANDIN_DLL)
#define SURNEL_STANDIN_API __declspec(dllimport)
#define SURNEL_STANDIN_MEX_API __declspec(dllimport)
#else
#define SURNEL_STANDIN_API
#define SURNEL_STANDIN_MEX_API
#endif

struct StandinArray;
typedef StandinArray mxArray;
typedef enum { mxREAL, mxCOMPLEX } mxComplexity;

extern "C" {
SURNEL_STANDIN_API std::size_t mxGetM(const mxArray* array);
// The product of every dimension after the first, as MATLAB counts it.
SURNEL_STANDIN_API std::size_t mxGetN(const mxArray* array);
// At least 2; trailing dimensions of 1 do not count.
SURNEL_STANDIN_API std::size_t mxGetNumberOfDimensions(const mxArray* array);
// Null for an empty array and for a struct array (which holds no numbers).
SURNEL_STANDIN_API double* mxGetPr(const mxArray* array);
// Every dimension, mxGetNumberOfDimensions of them.
SURNEL_STANDIN_API const std::size_t* mxGetDimensions(const mxArray* array);
// "double", "single", "struct" or, for the stand-in's other class, "int32".
SURNEL_STANDIN_API const char* mxGetClassName(const mxArray* array);
SURNEL_STANDIN_API bool mxIsDouble(const mxArray* array);
SURNEL_STANDIN_API bool mxIsSparse(const mxArray* array);
SURNEL_STANDIN_API bool mxIsComplex(const mxArray* array);
SURNEL_STANDIN_API mxArray* mxCreateDoubleScalar(double value);
// rows x cols doubles, every element zero; an imaginary part with mxCOMPLEX.
SURNEL_STANDIN_API mxArray* mxCreateDoubleMatrix(std::size_t rows, std::size_t cols,
                                                 mxComplexity complexity);
// A rows x cols struct array with the given fields, every value null.
SURNEL_STANDIN_API mxArray* mxCreateStructMatrix(std::size_t rows, std::size_t cols, int nfields,
                                                 const char** fieldnames);
SURNEL_STANDIN_API bool mxIsStruct(const mxArray* array);
SURNEL_STANDIN_API int mxGetNumberOfFields(const mxArray* array);
// The name of field number (0-based), or null past the last.
SURNEL_STANDIN_API const char* mxGetFieldNameByNumber(const mxArray* array, int number);
// The value of field name of element index, or null when there is no such
// field (or index lies past the elements, or nothing was set).
SURNEL_STANDIN_API mxArray* mxGetField(const mxArray* array, std::size_t index, const char* name);
// Makes value the field's, to be destroyed with the struct; the value it
// held before is left to the caller, as the host leaves it. Aborts on a
// field the struct does not have.
SURNEL_STANDIN_API void mxSetField(mxArray* array, std::size_t index, const char* name,
                                   mxArray* value);
// Destroys a struct's values with it.
SURNEL_STANDIN_API void mxDestroyArray(mxArray* array);
SURNEL_STANDIN_API void* mxMalloc(std::size_t bytes);
SURNEL_STANDIN_API void mxFree(void* block);
// Ends the call by throwing standin::HostError; never returns.
[[noreturn]] SURNEL_STANDIN_MEX_API void mexErrMsgTxt(const char* message);
// The same with an error identifier; the message is a printf format.
[[noreturn]] SURNEL_STANDIN_MEX_API void mexErrMsgIdAndTxt(const char* identifier,
                                                           const char* format, ...);
SURNEL_STANDIN_MEX_API int mexPrintf(const char* format, ...);
// MATLAB's name for its Ctrl-C check, found at run time like MATLAB's own
// (when the program exports it): reports what interrupt_at_check set up.
SURNEL_STANDIN_API bool utIsInterruptPending();

// The extension's entry point, called by the host (and by tests).
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
}

namespace standin {

// What mexErrMsgTxt and mexErrMsgIdAndTxt throw: the call's error,
// carrying its message and its identifier ("" from mexErrMsgTxt).
class SURNEL_STANDIN_MEX_API HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message, const std::string& identifier = "")
      : std::runtime_error(message), identifier_(identifier) {}
  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

// Struct: made by mxCreateStructMatrix only.
enum class ClassId { Double, Single, Other, Struct };

// A rows x cols array of the given class, every element zero. Complex
// arrays also hold an imaginary part; sparse ones are only flagged, so the
// gateway must reject them before reading. The caller destroys it with
// mxDestroyArray.
SURNEL_STANDIN_API mxArray* create_array(std::size_t rows, std::size_t cols,
                                         ClassId class_id = ClassId::Double, bool sparse = false,
                                         bool complex = false);

// An array of ndims dimensions dims[0] x dims[1] x ..., every element zero;
// otherwise as create_array. Trailing dimensions of 1 are dropped, as
// MATLAB drops them, down to two.
SURNEL_STANDIN_API mxArray* create_nd_array(const std::size_t* dims, std::size_t ndims,
                                            ClassId class_id = ClassId::Double, bool sparse = false,
                                            bool complex = false);

// Number of blocks from mxMalloc not yet released with mxFree.
SURNEL_STANDIN_API std::size_t live_blocks();
// Total mxMalloc calls since the process started (or the last reset).
SURNEL_STANDIN_API std::size_t malloc_calls();
// Number of arrays from create_array, mxCreateDoubleScalar and the other
// mxCreate calls not yet destroyed, those held by a struct included.
SURNEL_STANDIN_API std::size_t live_arrays();
// Zeroes the call counters and withdraws a Ctrl-C from interrupt_at_check.
SURNEL_STANDIN_API void reset_counters();

// Makes the k-th following mxMalloc call (1-based) fail with
// std::bad_alloc, the way an exhausted host ends the call; 0 disables.
SURNEL_STANDIN_API void fail_malloc_at(std::size_t k);

// A Ctrl-C pending from the k-th following utIsInterruptPending call
// (1-based) on, as a host's stays pending until the call has ended; 0
// withdraws it.
SURNEL_STANDIN_API void interrupt_at_check(std::size_t k);
// utIsInterruptPending calls since the process started (or the last reset).
SURNEL_STANDIN_API std::size_t interrupt_checks();

}  // namespace standin
