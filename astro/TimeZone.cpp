#include "astro/TimeZone.h"

#include "astro/Site.h"
#include "platform/DateTime.h"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>

namespace {

// Two digits, or as many as the value needs; values here are never negative.
void appendPadded(std::string& text, long long value, int width)
{
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width)
        text.append(static_cast<std::size_t>(width) - digits.size(), '0');
    text += digits;
}

// The date and time of a count of milliseconds from 1970-01-01 00:00.
std::string isoText(std::chrono::milliseconds sinceEpoch)
{
    using namespace std::chrono;
    const auto day = floor<days>(sinceEpoch);
    const date::year_month_day ymd{date::sys_days(day)};
    const auto inDay = sinceEpoch - day;
    const auto h = duration_cast<hours>(inDay);
    const auto m = duration_cast<minutes>(inDay - h);
    const auto s = duration_cast<seconds>(inDay - h - m);
    const auto ms = inDay - h - m - s;

    std::string text;
    text.reserve(23);
    const int year = static_cast<int>(ymd.year());
    if (year < 0)
        text += '-';
    appendPadded(text, year < 0 ? -static_cast<long long>(year) : year, 4);
    text += '-';
    appendPadded(text, static_cast<unsigned>(ymd.month()), 2);
    text += '-';
    appendPadded(text, static_cast<unsigned>(ymd.day()), 2);
    text += 'T';
    appendPadded(text, h.count(), 2);
    text += ':';
    appendPadded(text, m.count(), 2);
    text += ':';
    appendPadded(text, s.count(), 2);
    text += '.';
    appendPadded(text, ms.count(), 3);
    return text;
}

} // namespace

TTimeZone TTimeZone::System()
{
    // The C library follows TZ before /etc/localtime; so does the name.
    const char* variable = std::getenv("TZ");
    if (variable != nullptr && *variable != '\0')
        return TTimeZone(nullptr, variable[0] == ':' ? variable + 1 : variable);
    try {
        return TTimeZone(nullptr, std::string(date::current_zone()->name()));
    } catch (const std::exception&) {
        // No /etc/localtime: the C library then keeps UTC.
        return TTimeZone(nullptr, "UTC");
    }
}

TTimeZone TTimeZone::Named(const std::string& Name)
{
    try {
        return TTimeZone(date::locate_zone(Name), Name);
    } catch (const std::exception&) {
        std::string message = "'" + Name +
                              "' is not a time zone this system knows. Give an IANA zone name "
                              "such as Europe/Madrid or Australia/Sydney, or leave the time zone "
                              "empty for the system's own.";
        std::error_code error;
        if (!std::filesystem::is_directory("/usr/share/zoneinfo", error))
            message += " (The system's time zone database, tzdata, is not installed.)";
        throw ESite(message);
    }
}

TTimeZone TTimeZone::FromName(const std::string& Name)
{
    return Name.empty() ? System() : Named(Name);
}

int TTimeZone::OffsetSeconds(TUtcTime Moment) const
{
    if (FZone == nullptr) {
        int offset = 0;
        localDateTime(std::chrono::system_clock::time_point(Moment), &offset);
        return offset;
    }
    const auto info = FZone->get_info(std::chrono::floor<std::chrono::seconds>(Moment));
    return static_cast<int>(info.offset.count());
}

std::vector<std::string> TimeZoneNames()
{
    std::vector<std::string> names;
    try {
        for (const date::time_zone& zone : date::get_tzdb().zones)
            names.emplace_back(zone.name());
    } catch (const std::exception&) {
        return {};
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string isoDateTimeText(TUtcTime Moment)
{
    return isoText(Moment.time_since_epoch());
}

std::string isoDateTimeText(TLocalTime Moment)
{
    return isoText(Moment.time_since_epoch());
}

TUtcTime TTimeZone::ToUtc(TLocalTime Local) const
{
    const auto asUtc = TUtcTime(Local.time_since_epoch());
    // The offsets a day either side bound the two candidates.
    const int earlier = OffsetSeconds(asUtc - std::chrono::hours(24));
    const int later = OffsetSeconds(asUtc + std::chrono::hours(24));
    for (const int offset : {std::max(earlier, later), std::min(earlier, later)}) {
        const TUtcTime candidate = asUtc - std::chrono::seconds(offset);
        if (OffsetSeconds(candidate) == offset)
            return candidate;
    }
    return asUtc - std::chrono::seconds(earlier);
}
