// The mathematical functions with the system's math errors: each checks its
// argument and result and reports domain (21), singularity (22), overflow
// (23) and underflow (24) through the messages, returning the replacement
// value (0.0, 0.0, the largest double with the true sign, 0.0).
#pragma once

namespace zolt {

class Messages;

double checked_pow(Messages& m, double x, double y);
double checked_sqrt(Messages& m, double x);
double checked_log(Messages& m, double x);
double checked_log10(Messages& m, double x);
double checked_exp(Messages& m, double x);
double checked_acos(Messages& m, double x);
double checked_asin(Messages& m, double x);

}  // namespace zolt
