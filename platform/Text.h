#pragma once

#include <optional>
#include <string>
#include <string_view>

// Small text helpers shared by the settings code. They work on bytes, so
// they give the same result whatever the user's locale says.

// The text without characters of codes 0 to 32 at either end.
std::string_view trimText(std::string_view text) noexcept;

// Whether two texts are equal when ASCII letters are compared without regard
// to their case; other bytes must match exactly.
bool sameText(std::string_view a, std::string_view b) noexcept;

// The characters of a UTF-8 text, or nothing when it is not UTF-8 as RFC
// 3629 has it: no overlong forms, no surrogates, nothing beyond U+10FFFF.
std::optional<std::u32string> utf8Characters(std::string_view text);

// Whether a character is a control character: C0, DEL, C1, or the line and
// paragraph separators.
bool isControlCharacter(char32_t c) noexcept;

// The text in ASCII, for a format that holds nothing else: each character
// beyond ASCII as the C library transliterates it ("Tromsø" gives
// "Tromso", "Straße" "Strasse"), "?" where it knows none, and "?" for a
// byte that is not UTF-8. The same whatever the user's locale.
std::string asciiTransliteration(std::string_view text);
