/*
 * Divides a span of cells among a list of constraints and cuts rectangles from an area to match.
 * solve_sizes works in real-valued sizes. It reserves the spacing, serves the Min pieces, levels
 * each group of Length, Percentage, Ratio and Max wants against what remains, lets grow spread any
 * leftover over the Min and Fill pieces by weight, and then rounds the edges. Layout::split runs
 * it on the area's height or width and lays the pieces end to end from the area's origin.
 */
#include "tui/layout.h"

#include <algorithm>
#include <cmath>

namespace tui {

namespace {

// The sum is taken in 32 bits, so 65000 + 1000 gives 65535 instead of wrapping to a small value.
std::uint16_t saturating_add(std::uint16_t a, std::uint32_t b) {
  const std::uint32_t sum = a + b;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(sum, 0xFFFF));
}

/// Gives the pieces `indices` up to `wanted[i]` from `available`, cutting the
/// largest wants first when there is not enough; returns what is left.
double level(const std::vector<std::size_t>& indices, const std::vector<double>& wanted,
             std::vector<double>& sizes, double available) {
  // An empty group uses nothing and leaves `available` as it was.
  if (indices.empty()) {
    return available;
  }
  double total = 0;
  for (std::size_t i : indices) {
    total += wanted[i];
  }
  // When every want fits, each piece gets exactly its want and the rest is passed on.
  if (total <= available) {
    for (std::size_t i : indices) {
      sizes[i] = wanted[i];
    }
    return available - total;
  }
  // Find the cap c with sum(min(wanted, c)) == available.
  std::vector<double> sorted;
  sorted.reserve(indices.size());
  for (std::size_t i : indices) {
    sorted.push_back(wanted[i]);
  }
  std::sort(sorted.begin(), sorted.end());
  // Walks the wants from smallest up. `below` holds the wants granted in full, and the remaining
  // pieces would share the rest evenly; the first even share not above the next want is the cap.
  // With wants 100 and 1 and 80 available, k=0 gives 40 > 1, so 1 is granted; k=1 gives 79 <= 100,
  // so the sizes are 79 and 1.
  double below = 0;
  double cap = 0;
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    const double rest = static_cast<double>(sorted.size() - k);
    const double candidate = (available - below) / rest;
    if (candidate <= sorted[k]) {
      cap = candidate;
      break;
    }
    below += sorted[k];
    cap = sorted[k];
  }
  for (std::size_t i : indices) {
    sizes[i] = std::min(wanted[i], cap);
  }
  // Levelling happens only when the group wanted more than there was, so nothing is left.
  return 0;
}

/// Grows the weighted pieces so that their sizes follow the weights, none
/// shrinking, until `available` is used.
void grow(const std::vector<std::size_t>& indices, const std::vector<double>& weights,
          std::vector<double>& sizes, double available) {
  // With nothing to grow or no room, sizes stay as levelling left them.
  if (indices.empty() || available <= 0) {
    return;
  }
  double current = 0;
  for (std::size_t i : indices) {
    current += sizes[i];
  }
  const double target = current + available;
  // Find t with sum(max(size_i, weight_i * t)) == target by bisection on t.
  double low = 0;
  double high = 1;
  // The sum is monotone in t, which is what lets bisection find it. With Fill 1 and Fill 3 at size
  // 0 and 8 cells to share, t = 2 gives sizes 2 and 6.
  auto total_at = [&](double t) {
    double sum = 0;
    for (std::size_t i : indices) {
      sum += std::max(sizes[i], weights[i] * t);
    }
    return sum;
  };
  // Doubles `high` until its sum reaches the target; the 1e12 bound ends the doubling.
  while (total_at(high) < target && high < 1e12) {
    high *= 2;
  }
  // After 100 halvings the two bounds differ by far less than a cell; `high` is the side whose sum
  // is not below the target.
  for (int step = 0; step < 100; ++step) {
    const double mid = (low + high) / 2;
    if (total_at(mid) < target) {
      low = mid;
    } else {
      high = mid;
    }
  }
  for (std::size_t i : indices) {
    sizes[i] = std::max(sizes[i], weights[i] * high);
  }
}

}  // namespace

std::uint16_t Rect::right() const { return saturating_add(x, width); }

std::uint16_t Rect::bottom() const { return saturating_add(y, height); }

bool Rect::contains(std::uint16_t column, std::uint16_t row) const {
  return column >= x && column < right() && row >= y && row < bottom();
}

// When the rectangles do not meet, x2 <= x1 or y2 <= y1, and that side becomes 0.
Rect Rect::intersection(const Rect& other) const {
  const std::uint16_t x1 = std::max(x, other.x);
  const std::uint16_t y1 = std::max(y, other.y);
  const std::uint16_t x2 = std::min(right(), other.right());
  const std::uint16_t y2 = std::min(bottom(), other.bottom());
  return Rect{x1, y1, static_cast<std::uint16_t>(x2 > x1 ? x2 - x1 : 0),
              static_cast<std::uint16_t>(y2 > y1 ? y2 - y1 : 0)};
}

Rect Rect::shrink(std::uint16_t n) const {
  // With width 5 and n = 3, twice is 6, so the width becomes 0.
  const std::uint32_t twice = 2U * n;
  return Rect{saturating_add(x, n), saturating_add(y, n),
              static_cast<std::uint16_t>(width > twice ? width - twice : 0),
              static_cast<std::uint16_t>(height > twice ? height - twice : 0)};
}

// The numbered steps are those documented on `Layout` in layout.h.
std::vector<std::uint16_t> solve_sizes(const std::vector<Constraint>& constraints,
                                       std::uint16_t total, std::uint16_t spacing) {
  const std::size_t count = constraints.size();
  std::vector<std::uint16_t> result(count, 0);
  if (count == 0) {
    return result;
  }
  // Real-valued sizes, rounded at the edges below.
  std::vector<double> sizes(count, 0);
  std::vector<double> wanted(count, 0);
  std::vector<double> weights(count, 0);
  const double span = total;
  // `count` pieces have `count - 1` gaps; `available` is clamped to 0 when the gaps alone exceed
  // the span.
  const double gaps = static_cast<double>(spacing) * static_cast<double>(count - 1);
  double available = std::max(0.0, span - gaps);

  using Kind = Constraint::Kind;
  auto indices_of = [&](Kind kind) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < count; ++i) {
      if (constraints[i].kind == kind) {
        indices.push_back(i);
      }
    }
    return indices;
  };

  // 2. Minimums, in order.
  for (std::size_t i = 0; i < count; ++i) {
    if (constraints[i].kind == Kind::Min) {
      // Minimums 10 and 10 with 15 available give 10 and 5.
      sizes[i] = std::min(available, static_cast<double>(constraints[i].value));
      available -= sizes[i];
    }
  }
  // 3. Wanted sizes by priority.
  for (std::size_t i = 0; i < count; ++i) {
    const Constraint& c = constraints[i];
    switch (c.kind) {
      case Kind::Length:
      case Kind::Max:
        wanted[i] = c.value;
        break;
      case Kind::Percentage:
        wanted[i] = span * c.value / 100.0;
        break;
      case Kind::Ratio:
        // A denominator of 0 is treated as 1.
        wanted[i] = span * c.value / std::max<std::uint32_t>(c.denominator, 1);
        break;
      case Kind::Min:
        weights[i] = 1;
        break;
      case Kind::Fill:
        // A small floor keeps a weight of 0 positive, so grow's sum still rises with t.
        weights[i] = std::max(static_cast<double>(c.value), 1e-6);
        break;
    }
  }
  // The order of this list is the priority order: an earlier group takes its share before a later
  // group is levelled.
  for (Kind kind : {Kind::Length, Kind::Percentage, Kind::Ratio, Kind::Max}) {
    available = level(indices_of(kind), wanted, sizes, available);
  }
  // 4. Growth of Fill and Min pieces.
  std::vector<std::size_t> growers;
  for (std::size_t i = 0; i < count; ++i) {
    if (constraints[i].kind == Kind::Min || constraints[i].kind == Kind::Fill) {
      growers.push_back(i);
    }
  }
  // Only Min and Fill pieces receive leftover space; the other pieces keep their levelled sizes.
  grow(growers, weights, sizes, available);

  // 5. Round the edges.
  double position = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Both edges are rounded from the running real position, so rounding errors do not pile up:
    // sizes 1.5 and 1.5 give edges 0, 2 and 3, that is sizes 2 and 1.
    const double start = std::min(std::round(position), span);
    const double end = std::min(std::round(position + sizes[i]), span);
    result[i] = static_cast<std::uint16_t>(end > start ? end - start : 0);
    position += sizes[i] + spacing;
  }
  return result;
}

std::vector<Rect> Layout::split(const Rect& requested) const {
  // A rectangle reaching past the last coordinate is cut there first.
  const Rect area = requested.intersection(requested);
  const bool vertical = direction_ == Direction::Vertical;
  const std::uint16_t total = vertical ? area.height : area.width;
  const std::uint16_t origin = vertical ? area.y : area.x;
  const std::uint16_t end = vertical ? area.bottom() : area.right();
  const std::vector<std::uint16_t> sizes = solve_sizes(constraints_, total, spacing_);

  // Each piece starts where the previous one ended, plus the spacing; the
  // rounded sizes were taken from rounded edges, so this is the same edge.
  std::vector<Rect> pieces;
  pieces.reserve(sizes.size());
  // The cursor is 32 bits so it cannot wrap; clamping each start to `end` gives pieces past the
  // end length 0 at the area's edge.
  std::uint32_t cursor = origin;
  for (const std::uint16_t size : sizes) {
    const std::uint32_t start = std::min<std::uint32_t>(cursor, end);
    const std::uint32_t length = std::min<std::uint32_t>(size, end - start);
    Rect piece = area;
    if (vertical) {
      piece.y = static_cast<std::uint16_t>(start);
      piece.height = static_cast<std::uint16_t>(length);
    } else {
      piece.x = static_cast<std::uint16_t>(start);
      piece.width = static_cast<std::uint16_t>(length);
    }
    pieces.push_back(piece);
    cursor += size + spacing_;
  }
  return pieces;
}

}  // namespace tui
