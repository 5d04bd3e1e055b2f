// The flag a caller raises to ask the work running on worker threads to
// give up soon: the long loops look at it every few thousand steps and
// return early with a partial result, which the caller throws away.
#pragma once

#include <atomic>
#include <cstdint>

namespace reg {
namespace registration {

using CancelFlag = std::atomic<bool>;

// Steps of a long loop between two looks at the flag.
constexpr std::int32_t kCancelEvery = 2048;

}  // namespace registration
}  // namespace reg
