#include "platform/DateTime.h"

#include "platform/Conversions.h"

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <string_view>

namespace {

constexpr double msPerDay = 86400000.0;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long long daysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, int& year, int& month, int& day)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (month <= 2));
}

// 1899-12-30, the day 0 of the date-time value, counted from 1970-01-01.
const long long epochOffset = daysFromCivil(1899, 12, 30);

struct Formats {
    // The locale whose names strftime_l writes and strptime_l reads (%p, %b).
    locale_t locale = nullptr;
    std::string shortDate;
    std::string longTime;
    std::string dateAndTime; // shortDate, a blank, longTime: what a reading's stamp is written in
};

bool isPlainCLocale(const std::string& name)
{
    return name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
}

std::string environmentTimeLocale()
{
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

// Whether a pattern asks for a time zone, a spelled-out name of a day or
// month, or the locale's whole date-and-time form; a lone "%" at its end
// counts too.
bool usesTextConversion(const std::string& pattern)
{
    constexpr std::string_view flags = "_-0^#";
    constexpr std::string_view refused = "ZzAaBc+";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        ++i;
        while (i < pattern.size() && flags.find(pattern[i]) != std::string_view::npos)
            ++i;
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9')
            ++i;
        while (i < pattern.size() && (pattern[i] == 'E' || pattern[i] == 'O'))
            ++i;
        if (i == pattern.size() || refused.find(pattern[i]) != std::string_view::npos)
            return true;
    }
    return false;
}

std::tm sampleMoment(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const long long days =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    tm.tm_wday = static_cast<int>(((days % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
    tm.tm_yday = static_cast<int>(days - daysFromCivil(year, 1, 1));
    return tm;
}

// Whether every text the pattern writes can stand as one field of a
// comma-separated line: not empty, no comma, no control character.
bool writesOneField(const std::string& pattern, locale_t locale)
{
    for (const std::tm& moment :
         {sampleMoment(2024, 3, 9, 21, 5, 7), sampleMoment(2025, 12, 31, 9, 0, 0)}) {
        char buffer[256];
        const std::size_t length =
            strftime_l(buffer, sizeof buffer, pattern.c_str(), &moment, locale);
        if (length == 0)
            return false;
        for (std::size_t i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(buffer[i]);
            if (c == ',' || c < 0x20 || c == 0x7F)
                return false;
        }
    }
    return true;
}

bool usableFormat(const std::string& pattern, locale_t locale)
{
    return !usesTextConversion(pattern) && writesOneField(pattern, locale);
}

std::mutex formatsMutex;

Formats& formats()
{
    static Formats instance = [] {
        Formats f;
        const std::string name = environmentTimeLocale();
        const TDateTimeFormats patterns = dateTimeFormatsForLocale(name);
        f.shortDate = patterns.ShortDate;
        f.longTime = patterns.LongTime;
        f.dateAndTime = f.shortDate + " " + f.longTime;
        if (!isPlainCLocale(name))
            f.locale = newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr));
        if (f.locale == nullptr)
            f.locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
        return f;
    }();
    return instance;
}

std::string format(const std::string& pattern, const std::tm& tm)
{
    const Formats& f = formats();
    char buffer[256];
    const std::size_t length =
        f.locale != nullptr ? strftime_l(buffer, sizeof buffer, pattern.c_str(), &tm, f.locale)
                            : std::strftime(buffer, sizeof buffer, pattern.c_str(), &tm);
    return std::string(buffer, length);
}

} // namespace

TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond)
{
    const long long days =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - epochOffset;
    const double time = ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond;
    return static_cast<double>(days) + time / msPerDay;
}

TDateTime currentDateTime()
{
    return localDateTime(std::chrono::system_clock::now());
}

TDateTime localDateTime(std::chrono::system_clock::time_point moment, int* utcOffsetSeconds)
{
    const auto since = std::chrono::floor<std::chrono::milliseconds>(moment.time_since_epoch());
    const auto whole = std::chrono::floor<std::chrono::seconds>(since);
    const std::time_t seconds = static_cast<std::time_t>(whole.count());
    const auto ms = (since - whole).count();
    std::tm local{};
    localtime_r(&seconds, &local);
    if (utcOffsetSeconds != nullptr)
        *utcOffsetSeconds = static_cast<int>(local.tm_gmtoff);
    return encodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, static_cast<int>(ms));
}

std::string dateTimeToText(TDateTime value)
{
    // Years 1 to 9999 are the range of the encoding; nothing else has a text.
    constexpr double firstDay = -693593.0;
    constexpr double afterLastDay = 2958466.0;
    if (!std::isfinite(value) || value <= firstDay - 1 || value >= afterLastDay)
        return {};

    // The date is the integral part; the time of day is the fraction, for
    // values before day 0 as well (as the encoding has it).
    double whole = std::trunc(value);
    long long ms = std::llround(std::fabs(value - whole) * msPerDay);
    if (ms >= static_cast<long long>(msPerDay)) {
        if (value >= 0) {
            whole += 1;
            ms -= static_cast<long long>(msPerDay);
        } else {
            ms = static_cast<long long>(msPerDay) - 1;
        }
    }

    std::tm tm{};
    int year = 0, month = 0, day = 0;
    const long long days = static_cast<long long>(whole);
    civilFromDays(days + epochOffset, year, month, day);
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_wday = static_cast<int>(((days % 7) + 7 + 6) % 7); // day 0 was a Saturday
    tm.tm_yday = static_cast<int>(days + epochOffset - daysFromCivil(year, 1, 1));
    const long long seconds = ms / 1000;
    tm.tm_hour = static_cast<int>(seconds / 3600);
    tm.tm_min = static_cast<int>(seconds / 60 % 60);
    tm.tm_sec = static_cast<int>(seconds % 60);
    tm.tm_isdst = -1;

    std::lock_guard<std::mutex> lock(formatsMutex);
    const Formats& f = formats();
    if (value < 1)
        return format(f.longTime, tm);
    if (value == whole)
        return format(f.shortDate, tm);
    if (tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0)
        return format(f.shortDate, tm);
    return format(f.shortDate, tm) + " " + format(f.longTime, tm);
}

namespace {

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool validDateTime(const std::tm& tm)
{
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = tm.tm_year + 1900;
    if (year < 1 || year > 9999 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1)
        return false;
    const int days = monthDays[tm.tm_mon] + (tm.tm_mon == 1 && isLeapYear(year) ? 1 : 0);
    return tm.tm_mday <= days && tm.tm_hour >= 0 && tm.tm_hour <= 23 && tm.tm_min >= 0 &&
           tm.tm_min <= 59 && tm.tm_sec >= 0 && tm.tm_sec <= 59;
}

// Blanks first (as "%e" pads a day), then one to maxDigits digits.
bool readNumber(std::string_view text, std::size_t& pos, std::size_t maxDigits, int& value)
{
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    std::size_t digits = 0;
    value = 0;
    while (pos < text.size() && digits < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    return digits > 0;
}

enum class TMatch { Yes, No, Unknown };

// Reads text from pos as strftime wrote it with a pattern of numeric
// conversions only; Unknown for a pattern with any other conversion (month
// names, AM/PM), which the C library's parser then reads.
TMatch readNumericPattern(std::string_view pattern, std::string_view text, std::size_t& pos,
                          std::tm& tm)
{
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            if (pos >= text.size() || text[pos] != pattern[i])
                return TMatch::No;
            ++pos;
            continue;
        }
        if (++i >= pattern.size())
            return TMatch::Unknown;
        int value = 0;
        TMatch inner = TMatch::Yes;
        switch (pattern[i]) {
        case 'Y':
            if (!readNumber(text, pos, 4, value))
                return TMatch::No;
            tm.tm_year = value - 1900;
            break;
        case 'y':
            if (!readNumber(text, pos, 2, value))
                return TMatch::No;
            tm.tm_year = value < 69 ? value + 100 : value;
            break;
        case 'm':
            if (!readNumber(text, pos, 2, value))
                return TMatch::No;
            tm.tm_mon = value - 1;
            break;
        case 'd':
        case 'e':
            if (!readNumber(text, pos, 2, tm.tm_mday))
                return TMatch::No;
            break;
        case 'H':
            if (!readNumber(text, pos, 2, tm.tm_hour))
                return TMatch::No;
            break;
        case 'M':
            if (!readNumber(text, pos, 2, tm.tm_min))
                return TMatch::No;
            break;
        case 'S':
            if (!readNumber(text, pos, 2, tm.tm_sec))
                return TMatch::No;
            break;
        case 'F':
            inner = readNumericPattern("%Y-%m-%d", text, pos, tm);
            break;
        case 'T':
            inner = readNumericPattern("%H:%M:%S", text, pos, tm);
            break;
        case 'D':
            inner = readNumericPattern("%m/%d/%y", text, pos, tm);
            break;
        case 'R':
            inner = readNumericPattern("%H:%M", text, pos, tm);
            break;
        case '%':
            if (pos >= text.size() || text[pos] != '%')
                return TMatch::No;
            ++pos;
            break;
        default:
            return TMatch::Unknown;
        }
        if (inner != TMatch::Yes)
            return inner;
    }
    return TMatch::Yes;
}

// The C library's parser over the whole text, for the formats the numeric
// reader does not know.
bool parseWithLocale(const Formats& f, std::string_view text, std::tm& tm)
{
    char buffer[256];
    if (text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos)
        return false;
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    const char* end = buffer + text.size();
    for (const std::string* pattern : {&f.dateAndTime, &f.shortDate}) {
        std::tm parsed{};
        const char* stop = f.locale != nullptr
                               ? strptime_l(buffer, pattern->c_str(), &parsed, f.locale)
                               : strptime(buffer, pattern->c_str(), &parsed);
        if (stop == end) {
            tm = parsed;
            return true;
        }
    }
    return false;
}

} // namespace

bool textToDateTime(std::string_view text, TDateTime& value)
{
    std::tm tm{};
    std::lock_guard<std::mutex> lock(formatsMutex);
    const Formats& f = formats();
    std::size_t pos = 0;
    TMatch match = readNumericPattern(f.shortDate, text, pos, tm);
    if (match == TMatch::Yes && pos < text.size()) {
        if (text[pos] != ' ')
            return false;
        ++pos;
        match = readNumericPattern(f.longTime, text, pos, tm);
    }
    if (match == TMatch::Unknown) {
        tm = std::tm{};
        if (!parseWithLocale(f, text, tm))
            return false;
    } else if (match == TMatch::No || pos != text.size()) {
        return false;
    }
    if (!validDateTime(tm))
        return false;
    value = encodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                           tm.tm_sec);
    return true;
}

namespace {

// "2026-12-17T21:05:07.123": the civil date and time of a count of
// milliseconds since 1970-01-01.
std::string isoDateTime(long long ms)
{
    const long long days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    const long long msOfDay = ms - days * 86400000;
    int year = 0, month = 0, day = 0;
    civilFromDays(days, year, month, day);
    char text[40];
    auto two = [](char* at, long long v) {
        at[0] = static_cast<char>('0' + v / 10 % 10);
        at[1] = static_cast<char>('0' + v % 10);
    };
    // Years outside 0 to 9999 do not occur in readings; they are held to four digits.
    const int shownYear = year < 0 ? 0 : (year > 9999 ? 9999 : year);
    two(text, shownYear / 100);
    two(text + 2, shownYear % 100);
    text[4] = '-';
    two(text + 5, month);
    text[7] = '-';
    two(text + 8, day);
    text[10] = 'T';
    two(text + 11, msOfDay / 3600000);
    text[13] = ':';
    two(text + 14, msOfDay / 60000 % 60);
    text[16] = ':';
    two(text + 17, msOfDay / 1000 % 60);
    text[19] = '.';
    text[20] = static_cast<char>('0' + msOfDay % 1000 / 100);
    two(text + 21, msOfDay % 100);
    return std::string(text, 23);
}

} // namespace

std::string isoUtcText(std::chrono::sys_time<std::chrono::milliseconds> moment)
{
    return isoDateTime(moment.time_since_epoch().count()) + "Z";
}

std::string isoLocalText(std::chrono::sys_time<std::chrono::milliseconds> moment,
                         int utcOffsetSeconds)
{
    std::string text = isoDateTime(moment.time_since_epoch().count() + utcOffsetSeconds * 1000LL);
    const int minutes = (utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds) / 60;
    text += utcOffsetSeconds < 0 ? '-' : '+';
    text += static_cast<char>('0' + minutes / 600);
    text += static_cast<char>('0' + minutes / 60 % 10);
    text += ':';
    text += static_cast<char>('0' + minutes % 60 / 10);
    text += static_cast<char>('0' + minutes % 10);
    return text;
}

bool isoTextToTime(std::string_view text, std::chrono::sys_time<std::chrono::milliseconds>& moment,
                   int* utcOffsetSeconds)
{
    int year = 0;
    int month = 0;
    int day = 0;
    if (!digitsAt(text, 0, 4, year) || text.size() < 10 || text[4] != '-' ||
        !digitsAt(text, 5, 2, month) || text[7] != '-' || !digitsAt(text, 8, 2, day))
        return false;
    if (!std::chrono::year_month_day(std::chrono::year(year),
                                     std::chrono::month(static_cast<unsigned>(month)),
                                     std::chrono::day(static_cast<unsigned>(day)))
             .ok())
        return false;
    long long ms =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400000LL;
    int offset = 0;
    std::size_t at = 10;
    if (at < text.size()) {
        int hour = 0;
        int minute = 0;
        int second = 0;
        if (text[at] != 'T' || !digitsAt(text, at + 1, 2, hour) || text.size() < at + 6 ||
            text[at + 3] != ':' || !digitsAt(text, at + 4, 2, minute) || hour > 23 || minute > 59)
            return false;
        at += 6;
        if (at < text.size() && text[at] == ':') {
            if (!digitsAt(text, at + 1, 2, second) || second > 59)
                return false;
            at += 3;
            if (at < text.size() && text[at] == '.') {
                std::size_t digits = 0;
                int fraction = 0;
                for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
                    if (digits < 3)
                        fraction = fraction * 10 + (text[at] - '0');
                if (digits == 0 || digits > 9)
                    return false;
                for (std::size_t i = digits; i < 3; ++i)
                    fraction *= 10;
                ms += fraction;
            }
        }
        ms += ((hour * 60LL + minute) * 60 + second) * 1000;
        if (at == text.size())
            return false;
        if (text[at] == 'Z') {
            ++at;
        } else if (text[at] == '+' || text[at] == '-') {
            int offsetHours = 0;
            int offsetMinutes = 0;
            if (!digitsAt(text, at + 1, 2, offsetHours) || text.size() < at + 6 ||
                text[at + 3] != ':' || !digitsAt(text, at + 4, 2, offsetMinutes) ||
                offsetHours > 23 || offsetMinutes > 59)
                return false;
            offset = (offsetHours * 60 + offsetMinutes) * 60 * (text[at] == '-' ? -1 : 1);
            at += 6;
        } else {
            return false;
        }
        if (at != text.size())
            return false;
    }
    moment = std::chrono::sys_time<std::chrono::milliseconds>(
        std::chrono::milliseconds(ms - offset * 1000LL));
    if (utcOffsetSeconds != nullptr)
        *utcOffsetSeconds = offset;
    return true;
}

TDateTime dateTimeAtOffset(std::chrono::sys_time<std::chrono::milliseconds> moment,
                           int utcOffsetSeconds)
{
    const long long ms = moment.time_since_epoch().count() + utcOffsetSeconds * 1000LL;
    const long long dayNumber = (ms >= 0 ? ms : ms - 86399999) / 86400000;
    const long long inDay = ms - dayNumber * 86400000;
    int year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(dayNumber, year, month, day);
    return encodeDateTime(year, month, day, static_cast<int>(inDay / 3600000),
                          static_cast<int>(inDay / 60000 % 60), static_cast<int>(inDay / 1000 % 60),
                          static_cast<int>(inDay % 1000));
}

TDateTimeFormats isoDateTimeFormats()
{
    return {"%Y-%m-%d", "%H:%M:%S"};
}

TDateTimeFormats dateTimeFormatsForLocale(const std::string& localeName)
{
    const TDateTimeFormats iso = isoDateTimeFormats();
    if (isPlainCLocale(localeName))
        return iso;
    // A locale that is not installed is the C locale, as the C library takes it.
    const locale_t locale =
        newlocale(LC_TIME_MASK, localeName.c_str(), static_cast<locale_t>(nullptr));
    if (locale == nullptr)
        return iso;
    TDateTimeFormats result{nl_langinfo_l(D_FMT, locale), nl_langinfo_l(T_FMT, locale)};
    if (!usableFormat(result.ShortDate, locale))
        result.ShortDate = iso.ShortDate;
    if (!usableFormat(result.LongTime, locale))
        result.LongTime = iso.LongTime;
    freelocale(locale);
    return result;
}

void setDateTimeFormats(const std::string& shortDate, const std::string& longTime)
{
    std::lock_guard<std::mutex> lock(formatsMutex);
    Formats& f = formats();
    f.shortDate = shortDate;
    f.longTime = longTime;
    f.dateAndTime = shortDate + " " + longTime;
}

std::string shortDateFormat()
{
    std::lock_guard<std::mutex> lock(formatsMutex);
    return formats().shortDate;
}

std::string longTimeFormat()
{
    std::lock_guard<std::mutex> lock(formatsMutex);
    return formats().longTime;
}
