#include "meters/Nelm.h"

#include <cmath>

double nelmFromBrightness(double brightness)
{
    // Kept in this order of operations so that the rounding of every step is
    // the one the stored readings were computed with.
    const double exponent = 4.316 - 0.2 * brightness;
    const double sum = std::pow(10.0, exponent) + 1.0;
    return 7.93 - 5.0 * std::log10(sum);
}
