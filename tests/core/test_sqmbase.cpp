/*
 * Checks how the accessors of TDmSQMBase cut fixed-position slices out of two stored replies. A
 * TStoredReplyMeter is given the reading reply and the unit information through SetReplies, in
 * that order, and the getters then work on that text alone. Text slices come back as they stand,
 * blanks included, while brightness and temperature are converted on each call and throw
 * EConvertError when their slice is no number. The prefix of ESqm messages and the values of
 * nelmFromBrightness are checked as well.
 */
#include "meters/Dm_SQMBase.h"
#include "meters/Nelm.h"
#include "platform/Conversions.h"
#include "tests/support/StoredReplyMeter.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Brightness is the six characters from offset 2 (" 06.70") and temperature the six from offset 48
// (" 039.4").
const std::string dataReply = "r, 06.70m,0000022921Hz,0000000020c,0000000.000s, 039.4C";
// Four fields of eight characters start at offsets 2, 11, 20 and 29: protocol, model, feature and
// serial number.
const std::string unitInfoLine = "i,00000004,00000003,00000057,00003911";

void expectConvertError(double (TDmSQMBase::*accessor)() const, const TDmSQMBase& meter,
                        const std::string& slice)
{
    try {
        (meter.*accessor)();
        // FAIL returns from the function, which therefore has to be void.
        FAIL() << "no conversion error";
    } catch (const EConvertError& error) {
        EXPECT_EQ(error.Message(), "'" + slice + "' is not a valid floating point value");
    }
}

TEST(AccessorMeter, NewMeterHasNothing)
{
    TStoredReplyMeter meter;
    EXPECT_EQ(meter.GetModelNum(), "");
    EXPECT_EQ(meter.GetSerialNum(), "");
    EXPECT_EQ(meter.GetProtocolVer(), "");
    EXPECT_EQ(meter.GetFeatureVer(), "");
    EXPECT_EQ(meter.GetTimestamp(), 0.0);
    EXPECT_EQ(meter.TimeoutMs, 0);
    expectConvertError(&TDmSQMBase::GetMagReading, meter, "");
    expectConvertError(&TDmSQMBase::GetTempReading, meter, "");
}

TEST(AccessorMeter, SameValuesWithAndWithoutLineEnd)
{
    for (const std::string& end : {std::string(), std::string("\r\n")}) {
        TStoredReplyMeter meter;
        meter.SetReplies(dataReply + end, unitInfoLine + end);
        EXPECT_DOUBLE_EQ(meter.GetMagReading(), 6.70);
        EXPECT_DOUBLE_EQ(meter.GetTempReading(), 39.4);
        EXPECT_EQ(meter.GetProtocolVer(), "00000004");
        EXPECT_EQ(meter.GetModelNum(), "00000003");
        EXPECT_EQ(meter.GetFeatureVer(), "00000057");
        EXPECT_EQ(meter.GetSerialNum(), "00003911");
    }
}

TEST(AccessorMeter, SlicesAtTheirPositions)
{
    TStoredReplyMeter meter;
    std::string reading = dataReply;
    // Six characters replace six, so the temperature still starts at offset 48.
    reading.replace(2, 6, " 18.25");
    reading.replace(48, 6, "-03.50");
    meter.SetReplies(reading, "i,  1 2 3 ,ABCDEFGH,0000 057,00003911");
    EXPECT_DOUBLE_EQ(meter.GetMagReading(), 18.25);
    EXPECT_DOUBLE_EQ(meter.GetTempReading(), -3.5);
    EXPECT_EQ(meter.GetProtocolVer(), "  1 2 3 ");
    EXPECT_EQ(meter.GetModelNum(), "ABCDEFGH");
    EXPECT_EQ(meter.GetFeatureVer(), "0000 057");

    // A decimal comma is no number here, and the message keeps the slice's leading blank.
    reading.replace(2, 6, " 18,25");
    meter.SetReplies(reading, "");
    expectConvertError(&TDmSQMBase::GetMagReading, meter, " 18,25");
}

TEST(AccessorMeter, ShortReplies)
{
    TStoredReplyMeter meter;
    // 20 characters: the brightness is there, the temperature's slice is empty
    meter.SetReplies(dataReply.substr(0, 20), unitInfoLine.substr(0, 33));
    EXPECT_DOUBLE_EQ(meter.GetMagReading(), 6.70);
    expectConvertError(&TDmSQMBase::GetTempReading, meter, "");
    // 33 characters: the serial number is its last 4
    EXPECT_EQ(meter.GetSerialNum(), "0000");
    EXPECT_EQ(meter.GetFeatureVer(), "00000057");

    // Both replies end where the first slice would begin; text getters give an empty string and
    // numeric ones the conversion error.
    meter.SetReplies("r,", unitInfoLine.substr(0, 2));
    expectConvertError(&TDmSQMBase::GetMagReading, meter, "");
    EXPECT_EQ(meter.GetProtocolVer(), "");
    EXPECT_EQ(meter.GetSerialNum(), "");
}

TEST(AccessorMeter, DeletedThroughTheBase)
{
    // Deleting through the base pointer needs a virtual destructor in TDmSQMBase.
    std::unique_ptr<TDmSQMBase> meter = std::make_unique<TStoredReplyMeter>();
    meter->TimeoutMs = 1000;
    EXPECT_EQ(meter->TimeoutMs, 1000);
}

TEST(AccessorESqm, CarriesThePrefix)
{
    EXPECT_EQ(ESqm("Could not connect.").Message(),
              "Sky Quality Meter communication error: Could not connect.");
    EXPECT_EQ(ESqm(std::string("a\nb")).Message(), "Sky Quality Meter communication error: a\nb");
    EXPECT_EQ(ESqm("").Message(), "Sky Quality Meter communication error: ");
    const ESqm error("x");
    const Exception& base = error;
    EXPECT_STREQ(base.what(), "Sky Quality Meter communication error: x");
}

TEST(NelmValues, FromBrightness)
{
    struct Case {
        double brightness;
        const char* shown;
    };
    for (const Case& c : {Case{21.5, "6.4"}, Case{18.0, "4.0"}, Case{22.0, "6.6"},
                          Case{0.0, "-13.7"}, Case{19.84, "5.4"}})
        EXPECT_EQ(formatFixed(nelmFromBrightness(c.brightness), 1), c.shown) << c.brightness;
    // Pins the value more closely than "6.4", which any result from about 6.35 to 6.45 would give.
    EXPECT_NEAR(nelmFromBrightness(21.5), 6.3845, 0.0001);
}

} // namespace
