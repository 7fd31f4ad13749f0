// One reading as a value, taken through the same steps by every front-end.
#include "meters/Dm_SQMLE.h"
#include "reading/MeterAddress.h"
#include "reading/Reading.h"
#include "settings/ReadingsFile.h"
#include "tests/support/StoredReplyMeter.h"
#include "tools/sqm-sim/LeSimulator.h"
#include "tools/sqm-sim/LuSimulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using sqmsim::Fault;
using sqmsim::MeterSettings;

// A real meter's replies.
const std::string RealReading = "r, 18.73m,0000000004Hz,0000130978c,0000000.284s, 031.2C";
const std::string RealInfo = "i,00000004,00000003,00000057,00003911";

MeterSettings realMeter()
{
    MeterSettings settings;
    settings.ReadingReplyText = RealReading;
    settings.UnitInfoReplyText = RealInfo;
    return settings;
}

std::unique_ptr<TDmSQMBase> leMeterFor(const sqmsim::LeSimulator& simulator)
{
    return MakeMeter(ParseMeterAddress("127.0.0.1:" + std::to_string(simulator.tcpPort())), 5000,
                     115200);
}

void expectRealReading(const TReading& reading)
{
    EXPECT_EQ(reading.Stage, TReadingStage::Complete);
    EXPECT_DOUBLE_EQ(reading.Brightness, 18.73);
    EXPECT_DOUBLE_EQ(reading.Temperature, 31.2);
    EXPECT_NEAR(reading.Nelm, 4.56, 0.005);
    ASSERT_TRUE(reading.FrequencyHz && reading.Counts && reading.PeriodS);
    EXPECT_DOUBLE_EQ(*reading.FrequencyHz, 4);
    EXPECT_EQ(*reading.Counts, 130978);
    EXPECT_DOUBLE_EQ(*reading.PeriodS, 0.284);
    EXPECT_EQ(reading.Protocol, "00000004");
    EXPECT_EQ(reading.Model, "00000003");
    EXPECT_EQ(reading.Feature, "00000057");
    EXPECT_EQ(reading.Serial, "00003911");
    EXPECT_NE(reading.Timestamp, 0);
    // The UTC moment and the local value are one instant.
    int offset = 0;
    const TDateTime local = localDateTime(reading.TimeUtc, &offset);
    EXPECT_EQ(offset, reading.UtcOffsetSeconds);
    EXPECT_DOUBLE_EQ(local, reading.Timestamp);
}

TEST(TakeReading, EthernetMeterGivesEveryField)
{
    sqmsim::LeSimulator simulator(realMeter());
    const auto meter = leMeterFor(simulator);
    TReading reading;
    TakeReading(*meter, reading);
    expectRealReading(reading);
    EXPECT_EQ(reading.UnitData, RealReading);
    EXPECT_EQ(reading.UnitInfo, RealInfo);
    EXPECT_EQ(simulator.received(), "ixrx");
}

// An address in brackets reaches the meter without them, over IPv6.
TEST(TakeReading, BracketedIPv6AddressReachesTheMeter)
{
    sqmsim::LeOptions options;
    options.BindAddress = "::1";
    sqmsim::LeSimulator simulator(realMeter(), options);
    const auto meter =
        MakeMeter(ParseMeterAddress("[::1]:" + std::to_string(simulator.tcpPort())), 5000, 115200);
    const auto* ethernet = dynamic_cast<const TDmSQMLE*>(meter.get());
    ASSERT_NE(ethernet, nullptr);
    EXPECT_EQ(ethernet->Host, "::1");
    TReading reading;
    TakeReading(*meter, reading);
    expectRealReading(reading);
}

TEST(TakeReading, SerialMeterGivesEveryField)
{
    sqmsim::LuSimulator simulator(realMeter());
    const auto meter = MakeMeter(ParseMeterAddress(simulator.devicePath()), 0, 115200);
    TReading reading;
    TakeReading(*meter, reading);
    expectRealReading(reading);
    // The serial meter keeps the line end.
    EXPECT_EQ(reading.UnitData, RealReading + "\r\n");
}

// How far a failing reading gets, and that the meter is always closed after.
TEST(TakeReading, StageTellsHowFarAFailingReadingGot)
{
    struct Case {
        const char* Name;
        Fault ActiveFault;
        const char* FaultOn;
        std::optional<std::string> TemperatureText;
        std::optional<std::string> BrightnessText;
        TReadingStage Stage;
    };
    const std::vector<Case> cases = {
        {"unit information fails", Fault::BareLineEnd, "ix", {}, {}, TReadingStage::Nothing},
        {"reading fails", Fault::BareLineEnd, "rx", {}, {}, TReadingStage::UnitInfo},
        {"brightness does not convert", Fault::None, "", {}, "18,25 ", TReadingStage::UnitInfo},
        {"temperature does not convert", Fault::None, "", "abcdef", {}, TReadingStage::Brightness},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MeterSettings settings;
        settings.ActiveFault = c.ActiveFault;
        settings.FaultRequest = c.FaultOn;
        settings.TemperatureText = c.TemperatureText;
        settings.BrightnessText = c.BrightnessText;
        sqmsim::LeSimulator simulator(settings);
        auto meter = leMeterFor(simulator);
        TReading reading;
        EXPECT_THROW(TakeReading(*meter, reading), Exception);
        EXPECT_EQ(reading.Stage, c.Stage);
        // Closed: a further read finds the connection dropped.
        EXPECT_THROW(meter->ReadUnitData(), ESqm);
    }
}

// Only brightness and temperature are needed; the other fields of the reply
// go missing when they do not convert.
TEST(TakeReading, OptionalFieldsThatDoNotConvertAreMissing)
{
    MeterSettings settings;
    settings.ReadingReplyText = "r, 18.73m,00000000x4Hz,-000130978c,000000?.284s, 031.2C";
    sqmsim::LeSimulator simulator(settings);
    const auto meter = leMeterFor(simulator);
    TReading reading;
    TakeReading(*meter, reading);
    EXPECT_EQ(reading.Stage, TReadingStage::Complete);
    EXPECT_FALSE(reading.FrequencyHz);
    EXPECT_FALSE(reading.Counts); // a negative count is no count
    EXPECT_FALSE(reading.PeriodS);
}

// The readings file gets the same line from a reading as from the meter.
TEST(TakeReading, ReadingsFileLineIsTheMetersLine)
{
    TStoredReplyMeter meter;
    meter.SetReplies(RealReading, RealInfo);
    meter.SetReading(RealReading, encodeDateTime(2026, 12, 17, 22, 5, 7, 123));
    TReading reading;
    TakeReading(meter, reading);
    reading.Timestamp = meter.GetTimestamp();
    EXPECT_EQ(ReadingLine(reading), ReadingLine(meter));
}

TEST(MeterAddress, Forms)
{
    using Kind = TMeterAddress::TKind;
    struct Case {
        std::string Text;
        Kind ExpectedKind;
        std::string Host;
        int TcpPort;
        std::string Port;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", Kind::Ethernet, "127.0.0.1", 10001, ""},
        {"127.0.0.1:2000", Kind::Ethernet, "127.0.0.1", 2000, ""},
        {"sqm.example.org:65535", Kind::Ethernet, "sqm.example.org", 65535, ""},
        {"sqm-le_1", Kind::Ethernet, "sqm-le_1", 10001, ""},
        {"[::1]", Kind::Ethernet, "::1", 10001, ""},
        {"[fe80::1%eth0]:10002", Kind::Ethernet, "fe80::1%eth0", 10002, ""},
        {"::1", Kind::Ethernet, "::1", 10001, ""},
        {"2001:db8::5", Kind::Ethernet, "2001:db8::5", 10001, ""},
        {"::ffff:192.0.2.1", Kind::Ethernet, "::ffff:192.0.2.1", 10001, ""},
        {"fe80::1%eth0", Kind::Ethernet, "fe80::1%eth0", 10001, ""},
        {"[2001:db8:0:0:0:0:0:5]:2000", Kind::Ethernet, "2001:db8:0:0:0:0:0:5", 2000, ""},
        {"/dev/ttyUSB0", Kind::Serial, "", 10001, "/dev/ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI_x-if00-port0", Kind::Serial, "", 10001,
         "/dev/serial/by-id/usb-FTDI_x-if00-port0"},
        {"COM3", Kind::Serial, "", 10001, "COM3"},
        {"com12", Kind::Serial, "", 10001, "com12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const TMeterAddress address = ParseMeterAddress(c.Text);
        EXPECT_EQ(address.Kind, c.ExpectedKind);
        EXPECT_EQ(address.Host, c.Host);
        EXPECT_EQ(address.TcpPort, c.TcpPort);
        EXPECT_EQ(address.Port, c.Port);
        EXPECT_EQ(address.Text, c.Text);
    }
}

TEST(MeterAddress, RefusedTextsNameTheForms)
{
    for (const std::string& text : std::vector<std::string>{
             "", "host:", "host:0", "host:65536", "host:12ab", "host:+1", "[::1", "[::1]x", "[]",
             "two words", "a/b", "COM0", "COM012", "http://host", std::string("ho\0st", 5),
             // More than one colon and no IPv6 address: never looked up as a
             // host name.
             "nota:meter:address:at:all", "host:10001:10002", "[host:1]:10001", "[fe80::1%]",
             "fe80::1%eth 0", "1:2:3:4:5:6:7:8:9", "2001:db8::g", "[192.0.2.1]:10001",
             "::1:10001"}) {
        SCOPED_TRACE(text);
        try {
            ParseMeterAddress(text);
            ADD_FAILURE() << "accepted";
        } catch (const EMeterAddress& error) {
            EXPECT_NE(error.Message().find("HOST[:PORT]"), std::string::npos);
            EXPECT_NE(error.Message().find("/dev/ttyUSB0"), std::string::npos);
        }
    }
}

} // namespace
