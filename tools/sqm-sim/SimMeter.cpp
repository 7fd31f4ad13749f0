#include "tools/sqm-sim/SimMeter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace sqmsim {

namespace {

constexpr std::array<std::pair<Fault, std::string_view>, 13> faultNames{{
    {Fault::None, "none"},
    {Fault::Silence, "silence"},
    {Fault::HalfLine, "half-line"},
    {Fault::BareLineEnd, "bare-line-end"},
    {Fault::Drop, "drop"},
    {Fault::Reset, "reset"},
    {Fault::Garbage, "garbage"},
    {Fault::LongLine, "long-line"},
    {Fault::ExtraBytes, "extra-bytes"},
    {Fault::RefuseSecond, "refuse-second"},
    {Fault::SplitReply, "split-reply"},
    {Fault::HangUp, "hang-up"},
    {Fault::Trickle, "trickle"},
}};

// A signed fixed-width field: a blank or "-", then the magnitude zero-padded
// to width - 1 characters with the given decimals ("-03.50", " 039.4").
std::string signedField(double value, int width, int decimals)
{
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits, std::fabs(value),
                                      std::chars_format::fixed, decimals);
    std::string magnitude(digits, result.ptr);
    const std::size_t magnitudeWidth = static_cast<std::size_t>(width - 1);
    if (magnitude.size() < magnitudeWidth)
        magnitude.insert(0, magnitudeWidth - magnitude.size(), '0');
    return (value < 0 ? "-" : " ") + magnitude;
}

std::string rawField(const std::string& text, std::size_t width)
{
    std::string field = text.substr(0, width);
    field.resize(width, ' ');
    return field;
}

std::string eightDigits(unsigned value)
{
    std::string text = std::to_string(value % 100000000u);
    return std::string(8 - text.size(), '0') + text;
}

// The light sensor's fields for a brightness, as a real meter gives them:
// its frequency (whole hertz), and the period of one cycle in seconds with
// the count of a 460.8 kHz clock over it, which the meter measures only
// when the sky is dark enough for cycles longer than a few milliseconds.
std::string sensorFields(double brightness)
{
    const double hertz = std::pow(10.0, (20.1 - brightness) / 2.5);
    const double period = hertz < 200 ? 1 / hertz : 0;
    const auto counts = static_cast<unsigned long long>(std::llround(period * 460800));
    char digits[32];
    const auto periodEnd =
        std::to_chars(digits, digits + sizeof digits, period, std::chars_format::fixed, 3);
    std::string periodText(digits, periodEnd.ptr);
    periodText.insert(0, periodText.size() < 11 ? 11 - periodText.size() : 0, '0');
    const auto tenDigits = [](unsigned long long value) {
        std::string text = std::to_string(value % 10000000000ULL);
        return std::string(10 - text.size(), '0') + text;
    };
    return tenDigits(static_cast<unsigned long long>(std::llround(hertz))) + "Hz," +
           tenDigits(counts) + "c," + periodText + "s";
}

double parseDouble(const std::string& option, const std::string& text)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        throw std::invalid_argument(option + " needs a number, not '" + text + "'");
    return value;
}

unsigned parseUnsigned(const std::string& option, const std::string& text)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument(option + " needs a whole number, not '" + text + "'");
    return value;
}

// A number for a signed field of the reading reply, refused when its text
// would not fit the field: the reply must keep its 57 bytes.
double parseField(const std::string& option, const std::string& text, int decimals,
                  const char* range)
{
    const double value = parseDouble(option, text);
    if (signedField(value, 6, decimals).size() != 6)
        throw std::invalid_argument(option + " must lie between " + range + ", not '" + text + "'");
    return value;
}

// A number for an eight-digit field of the unit-information reply.
unsigned parseEightDigits(const std::string& option, const std::string& text)
{
    const unsigned value = parseUnsigned(option, text);
    if (value > 99999999u)
        throw std::invalid_argument(option + " must have at most eight digits, not '" + text + "'");
    return value;
}

// Milliseconds, as many as an int holds.
int parseMilliseconds(const std::string& option, const std::string& text)
{
    const unsigned value = parseUnsigned(option, text);
    if (value > static_cast<unsigned>(std::numeric_limits<int>::max()))
        throw std::invalid_argument(option + " must be at most " +
                                    std::to_string(std::numeric_limits<int>::max()) + " ms, not '" +
                                    text + "'");
    return static_cast<int>(value);
}

// Raw characters for a six-character field.
std::string parseFieldText(const std::string& option, const std::string& text)
{
    if (text.size() > 6)
        throw std::invalid_argument(option + " takes at most six characters, not '" + text + "'");
    return text;
}

void parseSkyOption(const std::string& option, const std::string& value, NightSky& sky)
{
    if (option == "--start") {
        const auto start = parseUtcTime(value);
        if (!start)
            throw std::invalid_argument(
                option + " needs a time such as 2026-03-28T12:00:00Z, not '" + value + "'");
        sky.StartUnixMs = *start;
        sky.Anchor = std::chrono::steady_clock::now();
        return;
    }
    const double number = parseDouble(option, value);
    if (option == "--lat") {
        if (!(number >= -90 && number <= 90))
            throw std::invalid_argument(option + " needs degrees from -90 to 90, not '" + value +
                                        "'");
        sky.Latitude = number;
    } else if (option == "--lon") {
        if (!(number >= -180 && number <= 180))
            throw std::invalid_argument(option + " needs degrees from -180 to 180, not '" + value +
                                        "'");
        sky.Longitude = number;
    } else if (option == "--speed") {
        if (!(number > 0 && number <= 1e6))
            throw std::invalid_argument(
                option + " needs a factor above 0 and at most 1000000, not '" + value + "'");
        sky.Speed = number;
    } else if (option == "--dark-sky") {
        if (!(number >= 15 && number <= 23))
            throw std::invalid_argument(option + " needs mag/arcsec^2 from 15 to 23, not '" +
                                        value + "'");
        sky.DarkSky = number;
    } else if (option == "--cloud-share") {
        if (!(number >= 0 && number <= 1))
            throw std::invalid_argument(option + " needs a share from 0 to 1, not '" + value + "'");
        sky.CloudShare = number;
    } else if (option == "--clouds") {
        if (!(number >= 0 && number <= 4294967295.0) || number != std::floor(number))
            throw std::invalid_argument(option + " needs a whole number as its pattern, not '" +
                                        value + "'");
        sky.CloudPattern = static_cast<std::uint64_t>(number);
        if (sky.CloudShare <= 0)
            sky.CloudShare = 0.3;
    } else if (option == "--noise") {
        if (!(number >= 0 && number <= 1))
            throw std::invalid_argument(option + " needs magnitudes from 0 to 1, not '" + value +
                                        "'");
        sky.Noise = number;
    }
}

} // namespace

std::optional<Fault> faultFromName(std::string_view name)
{
    for (const auto& [fault, faultText] : faultNames) {
        if (faultText == name)
            return fault;
    }
    return std::nullopt;
}

std::string_view faultName(Fault fault)
{
    for (const auto& [candidate, faultText] : faultNames) {
        if (candidate == fault)
            return faultText;
    }
    return "none";
}

bool isRequest(std::string_view request)
{
    return request == "rx" || request == "ix" || request == "cx";
}

std::string readingReply(const MeterSettings& settings)
{
    if (settings.ReadingReplyText)
        return *settings.ReadingReplyText + "\r\n";
    double brightnessValue = settings.Brightness;
    if (settings.Night)
        brightnessValue = noisySkyBrightness(*settings.Night, settings.Night->nowUnixSeconds());
    const std::string brightness = settings.BrightnessText ? rawField(*settings.BrightnessText, 6)
                                                           : signedField(brightnessValue, 6, 2);
    const std::string temperature = settings.TemperatureText
                                        ? rawField(*settings.TemperatureText, 6)
                                        : signedField(settings.Temperature, 6, 1);
    const std::string sensor =
        settings.Night ? sensorFields(brightnessValue) : "0000022921Hz,0000000020c,0000000.000s";
    return "r," + brightness + "m," + sensor + "," + temperature + "C\r\n";
}

std::string unitInfoReply(const MeterSettings& settings)
{
    if (settings.UnitInfoReplyText)
        return *settings.UnitInfoReplyText + "\r\n";
    return "i," + eightDigits(settings.Protocol) + "," + eightDigits(settings.Model) + "," +
           eightDigits(settings.Feature) + "," + eightDigits(settings.Serial) + "\r\n";
}

std::string calibrationReply(const MeterSettings& settings)
{
    return std::string(settings.CalibrationReplyText.value_or(std::string(RealCalibrationReply))) +
           "\r\n";
}

std::optional<std::string> replyTo(std::string_view request, const MeterSettings& settings)
{
    if (request == "rx")
        return readingReply(settings);
    if (request == "ix")
        return unitInfoReply(settings);
    if (request == "cx" && settings.AnswersCalibration)
        return calibrationReply(settings);
    return std::nullopt;
}

Fault faultFor(std::string_view request, const MeterSettings& settings)
{
    if (settings.FaultRequest.empty() || settings.FaultRequest == request)
        return settings.ActiveFault;
    return Fault::None;
}

MeterSettings takeAnswerSettings(std::string_view request, MeterSettings& held)
{
    MeterSettings answer = held;
    if (held.FaultCount > 0 && faultFor(request, held) != Fault::None) {
        if (--held.FaultCount == 0)
            held.ActiveFault = Fault::None;
    }
    return answer;
}

int parseMeterOption(const std::vector<std::string>& args, std::size_t index,
                     MeterSettings& settings)
{
    const std::string& option = args[index];
    if (option == "--night") {
        settings.NightAsked = true;
        if (!settings.Night)
            settings.Night.emplace();
        return 1;
    }
    if (option == "--no-cx") {
        settings.AnswersCalibration = false;
        return 1;
    }
    static const std::array<std::string_view, 24> known{
        "--brightness", "--temperature", "--brightness-text", "--temperature-text",
        "--protocol",   "--model",       "--feature",         "--serial",
        "--delay",      "--split-gap",   "--fault",           "--fault-on",
        "--rx-reply",   "--ix-reply",    "--cx-reply",        "--lat",
        "--lon",        "--start",       "--speed",           "--dark-sky",
        "--noise",      "--fault-count", "--clouds",          "--cloud-share"};
    bool isKnown = false;
    for (const auto& name : known)
        isKnown = isKnown || name == option;
    if (!isKnown)
        return 0;
    if (index + 1 >= args.size())
        throw std::invalid_argument(option + " needs a value");
    const std::string& value = args[index + 1];

    if (option == "--brightness")
        settings.Brightness = parseField(option, value, 2, "-99.99 and 99.99");
    else if (option == "--temperature")
        settings.Temperature = parseField(option, value, 1, "-999.9 and 999.9");
    else if (option == "--brightness-text")
        settings.BrightnessText = parseFieldText(option, value);
    else if (option == "--temperature-text")
        settings.TemperatureText = parseFieldText(option, value);
    else if (option == "--protocol")
        settings.Protocol = parseEightDigits(option, value);
    else if (option == "--model")
        settings.Model = parseEightDigits(option, value);
    else if (option == "--feature")
        settings.Feature = parseEightDigits(option, value);
    else if (option == "--serial")
        settings.Serial = parseEightDigits(option, value);
    else if (option == "--delay")
        settings.DelayMs = parseMilliseconds(option, value);
    else if (option == "--split-gap")
        settings.SplitGapMs = parseMilliseconds(option, value);
    else if (option == "--rx-reply")
        settings.ReadingReplyText = value;
    else if (option == "--ix-reply")
        settings.UnitInfoReplyText = value;
    else if (option == "--cx-reply")
        settings.CalibrationReplyText = value;
    else if (option == "--lat" || option == "--lon" || option == "--start" || option == "--speed" ||
             option == "--dark-sky" || option == "--noise" || option == "--clouds" ||
             option == "--cloud-share")
        parseSkyOption(option, value, settings.Night ? *settings.Night : settings.Night.emplace());
    else if (option == "--fault-on")
        settings.FaultRequest = value;
    else if (option == "--fault-count")
        settings.FaultCount = static_cast<int>(parseUnsigned(option, value));
    else if (option == "--fault") {
        const auto fault = faultFromName(value);
        if (!fault)
            throw std::invalid_argument("unknown fault '" + value + "'");
        settings.ActiveFault = *fault;
    }
    return 2;
}

void checkMeterSettings(const MeterSettings& settings)
{
    if (settings.Night && !settings.NightAsked)
        throw std::invalid_argument("--lat, --lon, --start, --speed, --dark-sky, --noise, "
                                    "--clouds and --cloud-share go with --night");
}

std::string meterOptionsHelp()
{
    std::string faults;
    for (const auto& [fault, name] : faultNames)
        faults += (faults.empty() ? "" : ", ") + std::string(name);
    return "  --brightness X        sky brightness in mag/arcsec^2 (21.50; -99.99 to 99.99)\n"
           "  --temperature X       sensor temperature in degrees C (12.3; -999.9 to 999.9)\n"
           "  --brightness-text T   six raw characters in place of the brightness\n"
           "  --temperature-text T  six raw characters in place of the temperature\n"
           "  --protocol N, --model N, --feature N, --serial N\n"
           "                        unit information (4, 3, 57, 3911)\n"
           "  --rx-reply LINE       the whole reading reply, without its line end\n"
           "  --ix-reply LINE       the whole unit-information reply, without its line end\n"
           "  --cx-reply LINE       the whole calibration reply, without its line end\n"
           "                        (a real one: c,00000019.95m,0000300.000s, 020.9C,...)\n"
           "  --no-cx               do not answer the calibration request, as old firmware\n"
           "  --delay MS            wait before each reply (0)\n"
           "  --split-gap MS        gap inside a split reply, between the bytes of a\n"
           "                        trickled one (1000)\n"
           "  --fault NAME          one of: " +
           faults +
           "\n"
           "  --fault-on REQUEST    show the fault only in answers to rx, ix or cx\n"
           "  --night               the brightness follows a plausible sky for the site and\n"
           "                        the simulator's clock: daylight, twilight, night, Moon\n"
           "  --lat DEG, --lon DEG  the site, north and east positive (40.45, -3.73)\n"
           "  --start TIME          the clock's start, e.g. 2026-03-28T12:00:00Z or\n"
           "                        2026-03-28T13:00:00+01:00 (now)\n"
           "  --speed N             the clock runs N times faster than real time (1)\n"
           "  --dark-sky X          moonless night sky in mag/arcsec^2 (21.3)\n"
           "  --noise X             standard deviation of the noise in magnitudes (0.02)\n"
           "  --clouds N            passing cloud banks in pattern number N: one in each\n"
           "                        three hours, the sky brighter and unsteady under it\n"
           "  --cloud-share X       the share of the time under a bank, 0 to 1 (0.3)\n";
}

} // namespace sqmsim
