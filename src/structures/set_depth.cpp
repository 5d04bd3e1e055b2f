#include "structures/set_depth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/circle.h"

namespace reg {
namespace structures {
namespace {

// Sort key of an interval end: a non-negative float's bits order like its
// value and stay below 2^31, so they shift left into 32 bits, where the low
// bit puts a start (0) before an end (1) of the same value.
inline std::uint32_t end_key(float value, bool is_end) {
  value += 0.0f;  // -0 becomes +0
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits << 1) | (is_end ? 1u : 0u);
}

inline double key_angle(std::uint32_t key) {
  const std::uint32_t bits = key >> 1;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline bool is_end(std::uint32_t key) { return (key & 1u) != 0; }

// Sorts keys, spare as work space: below kFewKeys by comparison, else by
// three passes over 11-bit digits, lowest first (each pass stable), a pass
// left out when every key has the same digit there.
constexpr std::size_t kFewKeys = 256;
constexpr int kDigitBits = 11;
constexpr std::uint32_t kDigits = 1u << kDigitBits;

void sort_keys(std::vector<std::uint32_t>& keys, std::vector<std::uint32_t>& spare) {
  const std::size_t n = keys.size();
  if (n < kFewKeys) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  spare.resize(n);
  std::vector<std::uint32_t>* from = &keys;
  std::vector<std::uint32_t>* to = &spare;
  std::size_t start[kDigits + 1];
  for (int shift = 0; shift < 32; shift += kDigitBits) {
    std::fill(start, start + kDigits + 1, std::size_t{0});
    const std::uint32_t* in = from->data();
    for (std::size_t i = 0; i < n; ++i) ++start[((in[i] >> shift) & (kDigits - 1)) + 1];
    if (start[((in[0] >> shift) & (kDigits - 1)) + 1] == n) continue;
    for (std::uint32_t d = 0; d < kDigits; ++d) start[d + 1] += start[d];
    std::uint32_t* out = to->data();
    for (std::size_t i = 0; i < n; ++i) out[start[(in[i] >> shift) & (kDigits - 1)]++] = in[i];
    std::swap(from, to);
  }
  if (from != &keys) keys.swap(spare);
}

// A set's last interval may end at the float just above 2 pi.
inline double on_circle(double angle) { return angle >= kTwoPi ? angle - kTwoPi : angle; }

inline bool in_arc(const OpenArc& arc, double angle) {
  double d = angle - arc.centre;
  d -= kTwoPi * std::floor(d / kTwoPi + 0.5);
  return std::fabs(d) < arc.half;
}

// Over the sorted keys: each stretch between two ends holds its depth at
// both ends and in between; it counts at its middle, or else at an end, or
// else at an edge of the arc within it, outside the arc. The stretches
// before the first end and after the last hold no set.
Deepest deepest_outside(const std::vector<std::uint32_t>& keys, const OpenArc& arc) {
  Deepest result;
  bool found = false;
  double edges[2] = {arc.centre + arc.half, arc.centre - arc.half};
  for (double& edge : edges) edge -= kTwoPi * std::floor(edge / kTwoPi);
  const auto consider = [&](double from, double to, int depth) {
    if (found && depth <= result.depth) return;
    const double mid = from + (to - from) * 0.5;
    double at = -1.0;
    if (!in_arc(arc, mid)) {
      at = mid;
    } else if (!in_arc(arc, from)) {
      at = from;
    } else if (!in_arc(arc, to)) {
      at = to;
    } else {
      for (const double edge : edges) {
        if (at < 0.0 && from <= edge && edge <= to && !in_arc(arc, edge)) at = edge;
      }
    }
    if (at < 0.0) return;
    found = true;
    result.depth = depth;
    result.at = on_circle(at);
  };
  int depth = 0;
  double last = 0.0;
  for (std::size_t e = 0; e < keys.size(); ++e) {
    const double angle = key_angle(keys[e]);
    consider(last, angle, depth);
    depth += is_end(keys[e]) ? -1 : 1;
    last = angle;
    // The depth right at this end, before the next one.
    consider(last, e + 1 < keys.size() ? key_angle(keys[e + 1]) : kTwoPi, depth);
  }
  if (result.depth == 0) return Deepest{};
  return result;
}

}  // namespace

Deepest deepest(const IntervalSets& sets, DepthScratch& scratch, const OpenArc* outside) {
  std::vector<std::uint32_t>& keys = scratch.keys;
  keys.clear();
  for (std::size_t e = 0; e < sets.count(); ++e) {
    const Span* spans = sets.first(e);
    for (std::size_t k = 0; k < sets.size(e); ++k) {
      keys.push_back(end_key(spans[k].lo, false));
      keys.push_back(end_key(spans[k].hi, true));
    }
  }
  sort_keys(keys, scratch.spare);
  if (outside != nullptr) return deepest_outside(keys, *outside);
  int depth = 0;
  int most = 0;
  std::size_t where = 0;
  for (std::size_t e = 0; e < keys.size(); ++e) {
    if (is_end(keys[e])) {
      --depth;
    } else if (++depth > most) {
      most = depth;
      where = e;
    }
  }
  Deepest result;
  result.depth = most;
  if (most > 0) {
    // The next end closes the stretch: a start's own end sorts after it.
    const double from = key_angle(keys[where]);
    const double to = key_angle(keys[where + 1]);
    result.at = on_circle(from + (to - from) * 0.5);
  }
  return result;
}

int deepest_within(const IntervalSets& sets, double widen) {
  struct Piece {
    double lo, hi;
  };
  std::vector<Piece> pieces;
  std::vector<std::pair<double, int>> ends;  // (angle, 0 for a start, 1 for an end)
  for (std::size_t e = 0; e < sets.count(); ++e) {
    pieces.clear();
    const Span* spans = sets.first(e);
    for (std::size_t k = 0; k < sets.size(e); ++k) {
      const double lo = spans[k].lo - widen;
      const double hi = spans[k].hi + widen;
      if (hi - lo >= kTwoPi) {
        pieces.assign(1, Piece{0.0, kTwoPi});
        break;
      }
      if (lo < 0.0) {
        pieces.push_back(Piece{0.0, hi});
        pieces.push_back(Piece{lo + kTwoPi, kTwoPi});
      } else if (hi > kTwoPi) {
        pieces.push_back(Piece{lo, kTwoPi});
        pieces.push_back(Piece{0.0, hi - kTwoPi});
      } else {
        pieces.push_back(Piece{lo, hi});
      }
    }
    // The widened intervals of one set may meet: each angle counts once.
    std::sort(pieces.begin(), pieces.end(), [](const Piece& p, const Piece& q) {
      return p.lo < q.lo || (p.lo == q.lo && p.hi < q.hi);
    });
    std::size_t k = 0;
    while (k < pieces.size()) {
      const double lo = pieces[k].lo;
      double hi = pieces[k].hi;
      for (++k; k < pieces.size() && pieces[k].lo <= hi; ++k) hi = std::max(hi, pieces[k].hi);
      ends.emplace_back(lo, 0);
      ends.emplace_back(hi, 1);
    }
  }
  std::sort(ends.begin(), ends.end());
  int depth = 0;
  int most = 0;
  for (const auto& end : ends) {
    depth += end.second == 0 ? 1 : -1;
    most = std::max(most, depth);
  }
  return most;
}

}  // namespace structures
}  // namespace reg
