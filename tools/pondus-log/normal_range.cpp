/*
 * Integrates the distribution function over a fixed grid and inverts it by bisection, so one
 * quantile costs many full integrations.
 */
#include "tools/pondus-log/normal_range.h"

#include <cmath>
#include <numbers>

namespace pondus::log {
namespace {

// The integrand is negligible beyond 9 standard deviations; Simpson's rule over 1800 panels
// keeps the result within 1e-9.
constexpr double REACH = 9.0;
// Must stay even: Simpson's weights run 1, 4, 2, ..., 4, 1, so the last point needs an even index.
constexpr int PANELS = 1800;

double phi(double x) {
  return std::exp(-0.5 * x * x) / std::sqrt(2 * std::numbers::pi);
}

double Phi(double x) {
  return 0.5 * std::erfc(-x / std::numbers::sqrt2);
}

}  // namespace

double normal_range_cdf(size_t n, double r) {
  if (r <= 0) return 0;
  const double h = 2 * REACH / PANELS;
  double sum = 0;
  for (int i = 0; i <= PANELS; ++i) {
    const double x = -REACH + h * i;
    const double f = phi(x) * std::pow(Phi(x + r) - Phi(x), static_cast<double>(n - 1));
    sum += f * (i == 0 || i == PANELS ? 1 : i % 2 == 1 ? 4 : 2);
  }
  return static_cast<double>(n) * sum * h / 3;
}

double normal_range_quantile(size_t n, double p) {
  // Halving 20 down to 1e-7 takes 28 rounds; a quantile above 20 would come back as about 20.
  double lo = 0, hi = 20;
  while (hi - lo > 1e-7) {
    const double mid = (lo + hi) / 2;
    (normal_range_cdf(n, mid) < p ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

}  // namespace pondus::log
