// The class limits against the recommendation's tables as docs/weighing-standard.md gives them
// (Table 3: e and n; Table 6: the permissible errors by load), at and beside every edge; and
// the range of Gaussian readings against independent figures (the range of two readings is
// |X1 - X2| = sqrt(2)|Z|; the mean range d2(n) of the control-chart tables).
#include <gtest/gtest.h>

#include <cmath>

#include "tools/pondus-log/normal_range.h"
#include "tools/pondus-log/weighing_classes.h"

namespace {

using pondus::log::AccuracyClass;

constexpr double G = 1e-3;

TEST(WeighingClasses, PermissibleErrorsStepUpAtTheBandEdges) {
  struct Case {
    AccuracyClass cls;
    double m_e;
    double mpe_e;
  };
  const Case cases[] = {
      {AccuracyClass::III, 0, 0.5},     {AccuracyClass::III, 500, 0.5},
      {AccuracyClass::III, 500.5, 1.0}, {AccuracyClass::III, 2000, 1.0},
      {AccuracyClass::III, 2001, 1.5},  {AccuracyClass::III, 10000, 1.5},
      {AccuracyClass::III, -700, 1.0},  {AccuracyClass::II, 5000, 0.5},
      {AccuracyClass::II, 5001, 1.0},   {AccuracyClass::II, 20001, 1.5},
      {AccuracyClass::I, 50000, 0.5},   {AccuracyClass::I, 200000, 1.0},
      {AccuracyClass::I, 200001, 1.5},  {AccuracyClass::IIII, 50, 0.5},
      {AccuracyClass::IIII, 51, 1.0},   {AccuracyClass::IIII, 201, 1.5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pondus::log::mpe_e(c.cls, c.m_e), c.mpe_e)
        << "class " << pondus::log::class_name(c.cls) << " at " << c.m_e << " e";
  }
}

TEST(WeighingClasses, EachClassTakesItsIntervalsAndItsNumberOfThem) {
  struct Case {
    AccuracyClass cls;
    double max_kg, e_kg;
    const char* refusal;  // "" when allowed
  };
  const Case cases[] = {
      {AccuracyClass::III, 3, 1 * G, ""},
      {AccuracyClass::III, 3, 0.1 * G, "allows n = Max / e from 100 to 10000"},
      {AccuracyClass::III, 0.01, 0.1 * G, ""},            // n = 100
      {AccuracyClass::III, 0.0099, 0.1 * G, "from 100"},  // n = 99
      {AccuracyClass::III, 3, 0.05 * G, "takes e of 0.1 g to 2 g or 5 g or more"},
      {AccuracyClass::III, 3, 5 * G, ""},                 // n = 600: at least 500 from 5 g
      {AccuracyClass::III, 2, 5 * G, "from 500"},         // n = 400
      {AccuracyClass::II, 3, 0.1 * G, ""},                // n = 30000
      {AccuracyClass::II, 0.4, 0.1 * G, "from 5000"},     // n = 4000
      {AccuracyClass::II, 0.1, 0.01 * G, ""},             // n = 10000
      {AccuracyClass::I, 0.1, 0.001 * G, ""},             // n = 100000
      {AccuracyClass::I, 0.01, 0.001 * G, "from 50000"},  // n = 10000
      {AccuracyClass::IIII, 3, 5 * G, ""},                // n = 600
      {AccuracyClass::IIII, 10, 5 * G, "to 1000"},        // n = 2000
      {AccuracyClass::IIII, 3, 2 * G, "takes e of 5 g or more"},
  };
  for (const Case& c : cases) {
    const std::string why = pondus::log::class_refuses(c.cls, c.max_kg, c.e_kg);
    SCOPED_TRACE(std::string("class ") + pondus::log::class_name(c.cls) + " Max " +
                 std::to_string(c.max_kg) + " e " + std::to_string(c.e_kg) + ": " + why);
    if (*c.refusal == 0) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.refusal), std::string::npos);
    }
  }
  // The values tried for the best e: 1, 2 and 5 times a power of ten, each allowed.
  const std::vector<double> e = pondus::log::allowed_e(AccuracyClass::III, 3);
  ASSERT_EQ(e.size(), 4u);
  const double want[] = {0.5 * G, 1 * G, 2 * G, 5 * G};
  for (size_t i = 0; i < e.size(); ++i)
    EXPECT_NEAR(e[i], want[i], 1e-12);
}

TEST(NormalRange, AgreesWithIndependentFigures) {
  // Two readings: P(R <= r) = P(|Z| <= r / sqrt 2).
  for (double r : {0.5, 1.0, 2.0, 4.0}) {
    EXPECT_NEAR(pondus::log::normal_range_cdf(2, r), std::erf(r / 2), 1e-9) << r;
  }
  EXPECT_NEAR(pondus::log::normal_range_quantile(2, 0.95), 1.959964 * std::sqrt(2.0), 1e-5);
  // The mean range, the integral of 1 - P(R <= r): d2 = 1.128, 2.326, 3.078, 3.931.
  const std::pair<size_t, double> d2[] = {{2, 1.128}, {5, 2.326}, {10, 3.078}, {25, 3.931}};
  for (const auto& [n, mean] : d2) {
    double integral = 0;
    const double h = 0.04;
    for (double r = h / 2; r < 12; r += h)
      integral += (1 - pondus::log::normal_range_cdf(n, r)) * h;
    EXPECT_NEAR(integral, mean, 1.5e-3) << n << " readings";
  }
}

}  // namespace
