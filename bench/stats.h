#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace flicklet::bench {

// The median and the range of one method's rounds.
struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

inline Spread spreadOf(std::vector<double> values) {
  if (values.empty()) {
    return {};
  }
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double middle = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {middle, values.front(), values.back()};
}

// "1234 (1100-1300)" with the given number of decimals.
inline std::string describe(const Spread& s, int decimals = 0) {
  char text[96];
  std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, s.median, decimals, s.min,
                decimals, s.max);
  return text;
}

// The ratio of two methods measured in the same rounds: median of the
// per-round ratios, with their range.
inline Spread ratioOf(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (b[i] > 0) {
      ratios.push_back(a[i] / b[i]);
    }
  }
  return spreadOf(ratios);
}

}  // namespace flicklet::bench
