// The model's own seeded random numbers: the same seed gives the same sequence with every
// compiler and standard library (std::normal_distribution does not).
#ifndef PONDUS_MODEL_PRNG_H
#define PONDUS_MODEL_PRNG_H

#include <cmath>
#include <cstdint>
#include <numbers>

namespace pondus::model {

// SplitMix64: a 64-bit state stepped by a constant, mixed on output.
class Prng {
 public:
  explicit Prng(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // Uniform in (0, 1]: 53 random bits, never 0 (Box-Muller takes its logarithm).
  double uniform() { return static_cast<double>((next() >> 11) + 1) * 0x1.0p-53; }

  // Standard normal by Box-Muller, one value per call.
  double normal() {
    const double u1 = uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
  }

 private:
  uint64_t state_;
};

}  // namespace pondus::model

#endif  // PONDUS_MODEL_PRNG_H
