#pragma once
// The data behind text::to_lower: the Unicode lower-case mapping as ranges
// (scripts/gen-lower-table writes text_lower_table.cpp).

#include <cstddef>
#include <cstdint>

namespace pxk::text::detail {

// first, first + stride, … up to last each map to themselves plus delta. Sorted by first; no two
// ranges overlap.
struct LowerRange {
  char32_t first;
  char32_t last;
  int32_t delta;
  uint8_t stride;
};

// A character whose lower case is several characters (unused places are 0).
struct LowerSpecial {
  char32_t code;
  char32_t lower[3];
};

extern const LowerRange kLowerRanges[];
extern const size_t kLowerRangeCount;
extern const LowerSpecial kLowerSpecials[];
extern const size_t kLowerSpecialCount;

}  // namespace pxk::text::detail
