#pragma once

#include <string>
#include <string_view>

// Conversions between numbers and text. All of them use "." as the decimal
// point and never consult the C locale, so the texts are the same whatever
// the user's regional settings say.

// Integer conversion: leading blanks, an optional sign, then decimal digits or
// hexadecimal digits after "$", "x", "X", "0x" or "0X"; nothing may follow.
// Empty text, any other character and a value outside the signed 32-bit range
// throw EConvertError "'<text>' is not a valid integer value".
int strToInt(std::string_view text);

// As strToInt, but reports failure through the result instead of throwing.
bool tryStrToInt(std::string_view text, int& value) noexcept;

// Floating-point conversion of a meter's numeric field: blanks, an optional
// sign, digits with at most one ".", an optional exponent ("E" or "e", an
// optional sign, any number of digits), blanks. At least one digit or the
// point must stand before the exponent. Anything else, and a value too large
// for a double, throw EConvertError "'<text>' is not a valid floating point
// value".
double strToFloat(std::string_view text);

// General number text: 15 significant digits, the shortest fixed form without
// trailing zeros, exponent form ("1E15", "1.5E-5") only from 1e15 up or below
// 1e-4 in magnitude.
std::string floatToStr(double value);

// The C formats "%.<decimals>f": fixed notation, correctly rounded.
std::string formatFixed(double value, int decimals);

// The value of a hexadecimal digit, either case; -1 for any other character.
int hexDigit(char c) noexcept;

// Reads exactly count decimal digits of text at position into value; false
// when they are not all there.
bool digitsAt(std::string_view text, std::size_t position, std::size_t count, int& value) noexcept;
