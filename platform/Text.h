#pragma once

#include <string_view>

// Small text helpers shared by the settings code. They work on bytes, so
// they give the same result whatever the user's locale says.

// The text without characters of codes 0 to 32 at either end.
std::string_view trimText(std::string_view text) noexcept;

// Whether two texts are equal when ASCII letters are compared without regard
// to their case; other bytes must match exactly.
bool sameText(std::string_view a, std::string_view b) noexcept;
