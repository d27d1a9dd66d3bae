// The mathematical functions with the system's math errors: each checks its
// argument and result and reports domain (21), singularity (22), overflow
// (23) and underflow (24) through the messages, returning the replacement
// value (0.0, 0.0, the largest double with the true sign, 0.0).
#pragma once

namespace zolt::common {
class Messages;
}

namespace zolt::runtime {

double checked_pow(common::Messages& m, double x, double y);
double checked_sqrt(common::Messages& m, double x);
double checked_log(common::Messages& m, double x);
double checked_log10(common::Messages& m, double x);
double checked_exp(common::Messages& m, double x);
double checked_acos(common::Messages& m, double x);
double checked_asin(common::Messages& m, double x);

}  // namespace zolt::runtime
