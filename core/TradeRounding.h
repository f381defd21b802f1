#pragma once

namespace core {

// A value in whole intervals: the nearest multiple of interval, a value half-way between two
// multiples going to the larger one (a parcel is never billed below its half-interval). Digits
// below a hundredth of the unit are taken as the modules' single-precision rounding. A value that
// is not finite, or an interval that is not positive, is returned unchanged.
double RoundToInterval(double value, double interval);

// Whether a reported value lies within [min, max]; a value that is not finite never does.
bool WithinRange(double value, double min, double max);

}  // namespace core
