#include "host/standin_mex.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/host.h"

namespace {

TEST(StandinHost, CountsLiveBlocksAndAcceptsZeroBytesAndNull) {
  const std::size_t before = standin::live_blocks();
  void* zero = mxMalloc(0);
  void* some = mxMalloc(64);
  ASSERT_NE(zero, nullptr);
  // A request for zero bytes still gets a block of its own, which is counted and has to be freed
  // like any other.
  EXPECT_NE(zero, some);
  EXPECT_EQ(standin::live_blocks(), before + 2);
  mxFree(zero);
  mxFree(some);
  mxFree(nullptr);
  EXPECT_EQ(standin::live_blocks(), before);
}

TEST(StandinHost, FreeingForeignPointerAbortsLoudly) {
  int not_a_host_block = 0;
  // A death test runs its statement in a child process, so the abort leaves this one running.
  EXPECT_DEATH(mxFree(&not_a_host_block), "did not hand out");
  void* block = mxMalloc(8);
  mxFree(block);
  // The first free takes the block off the host's records, so a second free is refused just as a
  // foreign pointer is.
  EXPECT_DEATH(mxFree(block), "did not hand out");
}

TEST(StandinHost, ErrorCallThrowsItsMessage) {
  try {
    mexErrMsgTxt("some message");
    FAIL() << "mexErrMsgTxt returned";
  } catch (const standin::HostError& error) {
    EXPECT_STREQ(error.what(), "some message");
    EXPECT_EQ(error.identifier(), "");
  }
  // The identified call formats its message as printf does.
  try {
    mexErrMsgIdAndTxt("surnel:some", "%s %d%%", "count", 12);
    FAIL() << "mexErrMsgIdAndTxt returned";
  } catch (const standin::HostError& error) {
    EXPECT_STREQ(error.what(), "count 12%");
    EXPECT_EQ(error.identifier(), "surnel:some");
  }
}

TEST(StandinHost, ArraysCarryShapeClassAndFlags) {
  mxArray* a = standin::create_array(3, 4, standin::ClassId::Single, true, true);
  EXPECT_EQ(mxGetM(a), 3u);
  EXPECT_EQ(mxGetN(a), 4u);
  EXPECT_FALSE(mxIsDouble(a));
  EXPECT_TRUE(mxIsSparse(a));
  EXPECT_TRUE(mxIsComplex(a));
  mxDestroyArray(a);
  mxArray* s = mxCreateDoubleScalar(2.5);
  EXPECT_TRUE(mxIsDouble(s));
  EXPECT_EQ(mxGetPr(s)[0], 2.5);
  mxDestroyArray(s);
}

TEST(StandinHost, ArraysCountDimensionsAsMatlabDoes) {
  // n is the product of all dimensions after the first, and trailing ones are dropped down to two
  // dimensions: {3, 1, 2, 1} gives n = 1 * 2 * 1 = 2 and ndims 3. An inner one stays, as in {3, 2,
  // 1, 2}, and so does a trailing zero.
  const struct Case {
    std::vector<std::size_t> dims;
    std::size_t m, n, ndims;
  } cases[] = {
      {{3, 4}, 3, 4, 2},          {{3, 4, 2}, 3, 8, 3}, {{3, 4, 1}, 3, 4, 2},
      {{3, 1, 2, 1}, 3, 2, 3},    {{2, 3, 0}, 2, 0, 3}, {{3, 2, 1, 2}, 3, 4, 4},
      {{1, 1, 1, 1, 1}, 1, 1, 2},
  };
  for (const Case& c : cases) {
    mxArray* a = standin::create_nd_array(c.dims.data(), c.dims.size());
    EXPECT_EQ(mxGetM(a), c.m);
    EXPECT_EQ(mxGetN(a), c.n);
    EXPECT_EQ(mxGetNumberOfDimensions(a), c.ndims);
    mxDestroyArray(a);
  }
  mxArray* plain = standin::create_array(3, 5);
  EXPECT_EQ(mxGetNumberOfDimensions(plain), 2u);
  mxDestroyArray(plain);
}

TEST(StandinHost, ArraysGiveEveryDimensionAndTheirClassName) {
  const std::size_t dims[4] = {3, 1, 2, 1};
  mxArray* a = standin::create_nd_array(dims, 4, standin::ClassId::Single);
  // Fatal on failure, since the next check reads three entries through the returned pointer.
  ASSERT_EQ(mxGetNumberOfDimensions(a), 3u);
  EXPECT_EQ(std::vector<std::size_t>(mxGetDimensions(a), mxGetDimensions(a) + 3),
            (std::vector<std::size_t>{3, 1, 2}));
  EXPECT_STREQ(mxGetClassName(a), "single");
  mxDestroyArray(a);
  mxArray* s = mxCreateDoubleScalar(1.0);
  EXPECT_EQ(mxGetDimensions(s)[0], 1u);
  EXPECT_EQ(mxGetDimensions(s)[1], 1u);
  EXPECT_STREQ(mxGetClassName(s), "double");
  mxDestroyArray(s);
}

TEST(StandinHost, StructsHoldTheirFieldsAndDestroyThemWithThem) {
  const std::size_t before = standin::live_arrays();
  const char* names[2] = {"th", "Gap"};
  mxArray* record = mxCreateStructMatrix(1, 2, 2, names);
  EXPECT_TRUE(mxIsStruct(record));
  EXPECT_STREQ(mxGetClassName(record), "struct");
  EXPECT_EQ(mxGetPr(record), nullptr);
  EXPECT_EQ(mxGetM(record) * mxGetN(record), 2u);
  ASSERT_EQ(mxGetNumberOfFields(record), 2);
  EXPECT_STREQ(mxGetFieldNameByNumber(record, 1), "Gap");
  EXPECT_EQ(mxGetFieldNameByNumber(record, 2), nullptr);
  EXPECT_EQ(mxGetField(record, 0, "th"), nullptr);  // not set yet
  mxArray* th = mxCreateDoubleScalar(0.1);
  // The record keeps this very pointer and takes it over, so th is not destroyed on its own below.
  mxSetField(record, 0, "th", th);
  mxSetField(record, 1, "Gap", mxCreateDoubleScalar(3.0));
  EXPECT_EQ(mxGetField(record, 0, "th"), th);
  EXPECT_EQ(mxGetPr(mxGetField(record, 1, "Gap"))[0], 3.0);
  EXPECT_EQ(mxGetField(record, 1, "th"), nullptr);
  EXPECT_EQ(mxGetField(record, 0, "gap"), nullptr);  // names are matched exactly
  EXPECT_EQ(mxGetField(record, 2, "th"), nullptr);   // past the elements
  EXPECT_FALSE(mxIsStruct(th));
  // The record and its two scalars make three; the fields left unset add nothing.
  EXPECT_EQ(standin::live_arrays(), before + 3);
  mxDestroyArray(record);
  EXPECT_EQ(standin::live_arrays(), before);
  mxArray* empty = mxCreateStructMatrix(1, 1, 0, nullptr);
  EXPECT_EQ(mxGetNumberOfFields(empty), 0);
  EXPECT_DEATH(mxSetField(empty, 0, "th", nullptr), "does not have");
  mxDestroyArray(empty);
}

TEST(StandinHost, InjectedFailureEndsTheKthAllocation) {
  // The count starts here and the failure strikes once: the second call throws, the third
  // succeeds.
  standin::fail_malloc_at(2);
  void* first = mxMalloc(8);
  EXPECT_THROW(mxMalloc(8), std::bad_alloc);
  void* third = mxMalloc(8);
  mxFree(first);
  mxFree(third);
}

TEST(HostArray, ReleasesItsBlockOnScopeExit) {
  const std::size_t before = standin::live_blocks();
  {
    reg::HostArray<double> values(5);
    values[4] = 1.0;
    EXPECT_EQ(standin::live_blocks(), before + 1);
  }
  EXPECT_EQ(standin::live_blocks(), before);
}

}  // namespace
