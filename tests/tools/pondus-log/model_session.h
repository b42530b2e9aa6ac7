// A bench session straight from the load cell model: the records pondus-log makes of the
// firmware's stream (start-up echoes and the tare, then a reading every LINE_PERIOD_S), the raw
// counts computed from the model's output, without running the firmware. For the tests whose
// sessions last half an hour: the simulator then takes half a minute under the sanitizers.
#ifndef PONDUS_TESTS_TOOLS_PONDUS_LOG_MODEL_SESSION_H
#define PONDUS_TESTS_TOOLS_PONDUS_LOG_MODEL_SESSION_H

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "model/load_cell.h"
#include "tools/pondus-log/decoder.h"

namespace model_session {

namespace model = pondus::model;

inline constexpr double LINE_PERIOD_S = 0.2;  // the firmware's pace at RATE 10
inline constexpr double CONVERSION_S = 0.1;
inline constexpr int32_t ZERO = 8388608;

struct Step {
  double kg;
  double hold_s;
};

// Steps put on over RAMP_S and held; the first is there from the start.
struct Session {
  std::vector<model::WeightPoint> profile;
  double seconds = 0;
};

inline constexpr double RAMP_S = 1.0;

inline Session session(const std::vector<Step>& steps) {
  Session s;
  double t = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) t += RAMP_S;
    s.profile.push_back({t, steps[i].kg});
    t += steps[i].hold_s;
    s.profile.push_back({t, steps[i].kg});
  }
  s.seconds = t;
  return s;
}

// The time of reading number k (its x is k * LINE_PERIOD_S): after the start-up's 11
// conversions.
inline double reading_time(double x) {
  return 12 * CONVERSION_S + x;
}

inline std::vector<pondus::log::Record> records(const Session& session,
                                                const model::LoadCellErrors& errors,
                                                double counts_per_kg, double noise_counts,
                                                uint64_t seed) {
  model::LoadCell cell(session.profile, errors);
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0, noise_counts > 0 ? noise_counts : 1);
  auto raw_at = [&](double t) {
    const double n = noise_counts > 0 ? noise(rng) : 0;
    return static_cast<int32_t>(std::lround(ZERO + counts_per_kg * cell.output_kg(t) + n));
  };
  std::vector<pondus::log::Record> out;
  int64_t sum = 0;
  for (int k = 1; k <= 11; ++k) {
    pondus::log::Record r;
    r.kind = pondus::log::Kind::StartupEcho;
    r.raw = raw_at(k * CONVERSION_S);
    if (k > 1) sum += *r.raw;
    out.push_back(r);
  }
  const auto tare = static_cast<int32_t>(sum / 10);
  for (size_t k = 0;; ++k) {
    const double x = static_cast<double>(k) * LINE_PERIOD_S;
    if (reading_time(x) > session.seconds) break;
    pondus::log::Record r;
    r.kind = pondus::log::Kind::Reading;
    r.rearm_raw = raw_at(reading_time(x) - CONVERSION_S);
    r.raw = raw_at(reading_time(x));
    char text[32];
    std::snprintf(text, sizeof text, "%.2f",
                  static_cast<double>(static_cast<float>((*r.raw - tare) / -96650.0)));
    r.reading = text;
    r.offset_min = r.offset_max = tare;
    out.push_back(r);
  }
  return out;
}

}  // namespace model_session

#endif  // PONDUS_TESTS_TOOLS_PONDUS_LOG_MODEL_SESSION_H
