#pragma once

#include <chrono>
#include <string>

// An age in words, seen from `reference`: "just now" under a minute (and for a time after the
// reference), then whole minutes, hours or days ("1 minute ago", "12 days ago").
std::string relativeDescription(std::chrono::system_clock::time_point when,
                                std::chrono::system_clock::time_point reference);
