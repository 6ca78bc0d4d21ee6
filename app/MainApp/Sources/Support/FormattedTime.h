#pragma once

#include <string>

// Short durations: whole seconds cut toward zero; "42s" under a minute, else "62:05" with the
// minutes unbounded. Negative and undefined inputs read "0s".
std::string formattedTime(double seconds);
