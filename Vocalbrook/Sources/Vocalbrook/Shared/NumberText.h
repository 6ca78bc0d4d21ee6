#pragma once

#include <string>

namespace vocalbrook::numbertext {

// A double the way the package's log lines print it: the shortest text that reads back to
// the same value, with ".0" on whole numbers ("44100.0", "0.5", "1e+16"). Locale-independent.
std::string shortest(double value);

// The same for a 32-bit float: the shortest text that reads back to the same float ("0.1", not
// "0.10000000149011612"), ".0" on whole numbers, "inf", "-inf", "nan".
std::string shortestFloat(float value);

// "%.Nf" without the C locale's say: always a decimal point.
std::string fixed(double value, int decimals);

}  // namespace vocalbrook::numbertext
