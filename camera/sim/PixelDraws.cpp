/*
 * Builds, once per process, the table of standard normal quantiles that GaussOf indexes by a
 * draw's top kGaussBits bits, solving each entry by Newton's method started at zero.
 */
#include "camera/sim/PixelDraws.h"

#include <cmath>
#include <vector>

namespace dimcam {

const float* GaussTable() {
  static const std::vector<float> table = [] {
    constexpr double kPi = 3.14159265358979323846;
    const int n = 1 << kGaussBits;
    std::vector<float> t(n);
    for (int i = 0; i < n; ++i) {
      // Cell midpoints keep p strictly inside (0, 1), so no entry is infinite.
      const double p = (i + 0.5) / n;
      double x = 0;
      for (int k = 0; k < 60; ++k) {  // Newton on the normal distribution function
        const double cdf = 0.5 * std::erfc(-x / std::sqrt(2.0));
        const double pdf = std::exp(-x * x / 2) / std::sqrt(2 * kPi);
        const double step = (cdf - p) / pdf;
        x -= step;
        if (std::abs(step) < 1e-12) break;
      }
      t[i] = static_cast<float>(x);
    }
    return t;
  }();
  return table.data();
}

}  // namespace dimcam
