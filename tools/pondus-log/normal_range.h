// The range (largest minus smallest) of n independent readings of Gaussian noise, in units of
// its standard deviation: how far apart the readings of a few seconds lie. The distribution
// function is the classic integral, P(R <= r) = n * integral of phi(x) (Phi(x + r) - Phi(x))^(n-1)
// over x, taken numerically.
#ifndef PONDUS_TOOLS_PONDUS_LOG_NORMAL_RANGE_H
#define PONDUS_TOOLS_PONDUS_LOG_NORMAL_RANGE_H

#include <cstddef>

namespace pondus::log {

// P(R <= r) for n readings (n >= 2, r >= 0).
double normal_range_cdf(size_t n, double r);

// The r with P(R <= r) = p (0 < p < 1), to 1e-6.
double normal_range_quantile(size_t n, double p);

}  // namespace pondus::log

#endif  // PONDUS_TOOLS_PONDUS_LOG_NORMAL_RANGE_H
