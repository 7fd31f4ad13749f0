#pragma once

#include "platform/DateTime.h"

#include <string>

// Sets the date and time formats for one test, and puts back the old ones.
class TFormats {
public:
    TFormats(const std::string& date, const std::string& time) { setDateTimeFormats(date, time); }
    ~TFormats() { setDateTimeFormats(SavedDate, SavedTime); }
    TFormats(const TFormats&) = delete;
    TFormats& operator=(const TFormats&) = delete;

private:
    std::string SavedDate = shortDateFormat();
    std::string SavedTime = longTimeFormat();
};
