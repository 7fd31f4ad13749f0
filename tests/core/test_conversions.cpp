#include "platform/Conversions.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
#include <string>

using namespace std::string_literals;

namespace {

struct IntCase {
    std::string text;
    std::optional<int> expected; // nothing: EConvertError
    friend void PrintTo(const IntCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }
};

class ConversionStrToInt : public testing::TestWithParam<IntCase> {};

TEST_P(ConversionStrToInt, ConvertsOrThrows)
{
    const IntCase& c = GetParam();
    if (c.expected) {
        EXPECT_EQ(strToInt(c.text), *c.expected) << "text: '" << c.text << "'";
        int value = 0;
        EXPECT_TRUE(tryStrToInt(c.text, value));
        EXPECT_EQ(value, *c.expected);
    } else {
        try {
            strToInt(c.text);
            FAIL() << "no error for '" << c.text << "'";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.Message(), "'" + c.text + "' is not a valid integer value");
        }
        int value = 77;
        EXPECT_FALSE(tryStrToInt(c.text, value));
        EXPECT_EQ(value, 77);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConversionStrToInt,
    testing::Values(
        // decimal, signs, blanks
        IntCase{"0", 0}, IntCase{"10001", 10001}, IntCase{"+7", 7}, IntCase{"-7", -7},
        IntCase{"   42", 42}, IntCase{"  -42", -42}, IntCase{"007", 7},
        // hexadecimal prefixes
        IntCase{"$1F", 31}, IntCase{"x1f", 31}, IntCase{"X1F", 31}, IntCase{"0x1F", 31},
        IntCase{"0X1f", 31}, IntCase{"-$10", -16}, IntCase{" +0x10", 16},
        // the ends of the signed 32-bit range
        IntCase{"2147483647", 2147483647}, IntCase{"-2147483648", -2147483647 - 1},
        IntCase{"$7FFFFFFF", 2147483647}, IntCase{"-$80000000", -2147483647 - 1},
        IntCase{"2147483648", std::nullopt}, IntCase{"-2147483649", std::nullopt},
        IntCase{"$80000000", std::nullopt}, IntCase{"99999999999999999999", std::nullopt},
        // empty, lone signs and prefixes, junk
        IntCase{"", std::nullopt}, IntCase{"   ", std::nullopt}, IntCase{"-", std::nullopt},
        IntCase{"+", std::nullopt}, IntCase{"$", std::nullopt}, IntCase{"0x", std::nullopt},
        IntCase{"12 ", std::nullopt}, IntCase{"12abc", std::nullopt}, IntCase{"abc", std::nullopt},
        IntCase{"1.5", std::nullopt}, IntCase{"- 5", std::nullopt}, IntCase{"\t5", std::nullopt},
        IntCase{"$G", std::nullopt}, IntCase{"1e3", std::nullopt},
        IntCase{"5\0"s
                "1",
                std::nullopt},
        IntCase{"++5", std::nullopt}));

struct FloatCase {
    std::string text;
    std::optional<double> expected;
    friend void PrintTo(const FloatCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }
};

class ConversionStrToFloat : public testing::TestWithParam<FloatCase> {};

TEST_P(ConversionStrToFloat, ConvertsOrThrows)
{
    const FloatCase& c = GetParam();
    if (c.expected) {
        EXPECT_DOUBLE_EQ(strToFloat(c.text), *c.expected) << "text: '" << c.text << "'";
    } else {
        try {
            strToFloat(c.text);
            FAIL() << "no error for '" << c.text << "'";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.Message(), "'" + c.text + "' is not a valid floating point value");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ConversionStrToFloat,
                         testing::Values(
                             // the shapes of the meter's fields
                             FloatCase{" 18.25", 18.25}, FloatCase{"-03.50", -3.5},
                             FloatCase{" 039.4", 39.4}, FloatCase{"06.70 ", 6.7},
                             FloatCase{"+1.5", 1.5}, FloatCase{"22", 22.0}, FloatCase{".5", 0.5},
                             FloatCase{"5.", 5.0}, FloatCase{".", 0.0}, FloatCase{"-.", 0.0},
                             // exponent forms
                             FloatCase{"1e3", 1000.0}, FloatCase{"1E+3", 1000.0},
                             FloatCase{"25e-1", 2.5}, FloatCase{"1e", 1.0}, FloatCase{"1e-", 1.0},
                             FloatCase{"2.5E0", 2.5}, FloatCase{"1e-999", 0.0},
                             FloatCase{"0e999", 0.0},
                             FloatCase{"1.7976931348623157e308", 1.7976931348623157e308},
                             // refused
                             FloatCase{"", std::nullopt}, FloatCase{"      ", std::nullopt},
                             FloatCase{"18,25", std::nullopt}, FloatCase{" 18,25", std::nullopt},
                             FloatCase{"1.2.3", std::nullopt}, FloatCase{"e5", std::nullopt},
                             FloatCase{"-e5", std::nullopt}, FloatCase{"abc", std::nullopt},
                             FloatCase{"1e999", std::nullopt}, FloatCase{"-1e999", std::nullopt},
                             FloatCase{"nan", std::nullopt}, FloatCase{"inf", std::nullopt},
                             FloatCase{"INF", std::nullopt}, FloatCase{"0x10", std::nullopt},
                             FloatCase{"\t1", std::nullopt}, FloatCase{"1 2", std::nullopt},
                             FloatCase{"1\0"s
                                       "2",
                                       std::nullopt},
                             FloatCase{"--1", std::nullopt}, FloatCase{"1e5x", std::nullopt}));

TEST(ConversionStrToFloat, VeryLongTexts)
{
    EXPECT_DOUBLE_EQ(strToFloat(std::string(100000, '0') + "1.5"), 1.5);
    EXPECT_DOUBLE_EQ(strToFloat("0." + std::string(100000, '0') + "1e100000"), 0.1);
    EXPECT_THROW(strToFloat(std::string(100000, '9')), EConvertError);
    EXPECT_THROW(strToFloat(std::string(100000, 'x')), EConvertError);
    EXPECT_THROW(strToInt(std::string(100000, '1')), EConvertError);
}

TEST(ConversionStrToFloat, NegativeZeroKeepsItsSign)
{
    EXPECT_TRUE(std::signbit(strToFloat("-00.00")));
    EXPECT_EQ(floatToStr(strToFloat("-00.00")), "0");
}

struct TextCase {
    double value;
    std::string general; // floatToStr
    std::string twoDigits;
    std::string oneDigit;
    friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.general; }
};

class ConversionNumberText : public testing::TestWithParam<TextCase> {};

TEST_P(ConversionNumberText, WritesThePointWhateverTheLocale)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(floatToStr(c.value), c.general);
    EXPECT_EQ(formatFixed(c.value, 2), c.twoDigits);
    EXPECT_EQ(formatFixed(c.value, 1), c.oneDigit);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConversionNumberText,
    testing::Values(
        TextCase{19.84, "19.84", "19.84", "19.8"}, TextCase{22.0, "22", "22.00", "22.0"},
        TextCase{-3.5, "-3.5", "-3.50", "-3.5"}, TextCase{0.0, "0", "0.00", "0.0"},
        TextCase{21.5, "21.5", "21.50", "21.5"}, TextCase{6.3845, "6.3845", "6.38", "6.4"},
        // rounding: the binary value decides, as in the C library
        TextCase{0.125, "0.125", "0.12", "0.1"}, TextCase{0.375, "0.375", "0.38", "0.4"},
        TextCase{2.675, "2.675", "2.67", "2.7"}, TextCase{-0.05, "-0.05", "-0.05", "-0.1"},
        TextCase{0.1 + 0.2, "0.3", "0.30", "0.3"},
        TextCase{123456789012345.0, "123456789012345", "123456789012345.00", "123456789012345.0"},
        // exponent forms from 1e15 up and below 1e-4
        TextCase{1e15, "1E15", "1000000000000000.00", "1000000000000000.0"},
        TextCase{0.0001, "0.0001", "0.00", "0.0"}, TextCase{0.000015, "1.5E-5", "0.00", "0.0"},
        TextCase{-2.5e20, "-2.5E20", "-250000000000000000000.00", "-250000000000000000000.0"}));

TEST(LocaleNumbers, DecimalCommaLocaleChangesNothing)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale is missing (package locales-all)";
    EXPECT_EQ(formatFixed(21.5, 2), "21.50");
    EXPECT_EQ(formatFixed(6.3845, 1), "6.4");
    EXPECT_EQ(floatToStr(-3.5), "-3.5");
    EXPECT_EQ(floatToStr(19.84), "19.84");
    EXPECT_DOUBLE_EQ(strToFloat(" 18.25"), 18.25);
    EXPECT_THROW(strToFloat(" 18,25"), EConvertError);
    EXPECT_EQ(strToInt("10001"), 10001);
    std::setlocale(LC_ALL, previous.c_str());
}

} // namespace
