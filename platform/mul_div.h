#pragma once

namespace platform {

// number * numerator / denominator through a 64-bit product, rounded to the nearest integer
// with halves away from zero, as the old platform scaled. -1 when the denominator is 0 or the
// result does not fit an int.
int MulDiv(int number, int numerator, int denominator);

}  // namespace platform
