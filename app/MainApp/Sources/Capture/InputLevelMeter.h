#pragma once

// The one smoothed input level the menu-bar icon shows, from the two channel levels: fast to
// rise, slow to fall, shown in steps of 1/16.
struct InputLevelMeter {
    double level = 0;  // 0 to 1, unrounded

    // Takes both levels in dBFS; returns the new level rounded to 1/16.
    double update(double micDBFS, double appDBFS);

    static double normalised(double dbfs);
    static double steps16(double value);

    friend bool operator==(const InputLevelMeter&, const InputLevelMeter&) = default;
};
