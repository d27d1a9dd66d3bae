/*
 * Wraps the C++ math functions so that a bad argument or an unrepresentable result is reported
 * through the messages and replaced by a finite number. Arguments are tested before the library
 * call; pow and exp also pass their result through range_checked. NaN arguments fail the range
 * comparisons and come back as NaN without a report.
 */
#include "runtime/math.hpp"

#include <cfloat>
#include <cmath>

#include "common/messages.hpp"

namespace zolt::runtime {
namespace {

double domain(common::Messages& m, const char* name) {
  m.math_error(common::MathError::Domain, name);
  return 0.0;
}
double singular(common::Messages& m, const char* name) {
  m.math_error(common::MathError::Singularity, name);
  return 0.0;
}

// Overflow and underflow of a finite computation.
double range_checked(common::Messages& m, double result, bool exact_zero) {
  if (std::isinf(result)) {
    m.math_error(common::MathError::Overflow, "");
    return std::signbit(result) ? -DBL_MAX : DBL_MAX;
  }
  // A zero the caller does not know to be exact is a result too small for a double.
  if (result == 0.0 && !exact_zero) {
    m.math_error(common::MathError::Underflow, "");
    return 0.0;
  }
  return result;
}

}  // namespace

double checked_pow(common::Messages& m, double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::pow(x, y);
  if (x == 0.0 && y < 0.0) return singular(m, "POW");
  if (x < 0.0 && std::isfinite(y) && y != std::floor(y)) return domain(m, "POW");
  double r = std::pow(x, y);
  // An infinite operand can rightly give infinity or zero, so only finite operands are checked for
  // overflow and underflow.
  if (!std::isfinite(x) || !std::isfinite(y)) return r;
  return range_checked(m, r, x == 0.0 || std::isinf(y));
}

double checked_sqrt(common::Messages& m, double x) {
  if (x < 0.0) return domain(m, "SQRT");
  return std::sqrt(x);
}

double checked_log(common::Messages& m, double x) {
  if (x < 0.0) return domain(m, "LOG");
  if (x == 0.0) return singular(m, "LOG");
  return std::log(x);
}

double checked_log10(common::Messages& m, double x) {
  if (x < 0.0) return domain(m, "LOG10");
  if (x == 0.0) return singular(m, "LOG10");
  return std::log10(x);
}

double checked_exp(common::Messages& m, double x) {
  if (!std::isfinite(x)) return std::exp(x);
  // The exponential of a finite number is never truly zero, so a zero here, as for x = -800, is
  // underflow.
  return range_checked(m, std::exp(x), false);
}

double checked_acos(common::Messages& m, double x) {
  if (x < -1.0 || x > 1.0) return domain(m, "ACOS");
  return std::acos(x);
}

double checked_asin(common::Messages& m, double x) {
  if (x < -1.0 || x > 1.0) return domain(m, "ASIN");
  return std::asin(x);
}

}  // namespace zolt::runtime
