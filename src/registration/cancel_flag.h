// The flag a caller raises to ask the work running on worker threads to
// give up soon: the long loops look at it every few thousand steps and
// return early with a partial result, which the caller throws away.
#pragma once

#include <atomic>

namespace reg {
namespace registration {

using CancelFlag = std::atomic<bool>;

}  // namespace registration
}  // namespace reg
