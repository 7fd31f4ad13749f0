#pragma once

#include <cstdint>

// a / b rounded toward minus infinity, as the arithmetic of days and hours
// on moments before an epoch needs.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
