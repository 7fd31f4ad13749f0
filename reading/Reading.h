#pragma once

#include "meters/Dm_SQMBase.h"
#include "platform/DateTime.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

// A point in time in UTC, to the millisecond.
using TUtcTime = std::chrono::sys_time<std::chrono::milliseconds>;

// How far a reading got: each stage adds the fields named beside it.
enum class TReadingStage {
    Nothing,    // Connect or ReadUnitInfo failed: nothing is filled
    UnitInfo,   // Protocol, Model, Feature, Serial, UnitInfo
    Brightness, // UnitData, Brightness, Nelm
    Complete,   // everything
};

// One reading of a meter, as a value that outlives the meter object.
struct TReading {
    TReadingStage Stage = TReadingStage::Nothing;

    // The moment the reading reply arrived: in UTC; as the local date-time
    // value the meter stamped it with (the window and the readings file show
    // this one); and the offset from UTC at that moment of the local time
    // that the JSON object, the stores and the MQTT messages give: the
    // computer's, or the site's zone where a logger has one.
    TUtcTime TimeUtc{};
    TDateTime Timestamp = 0;
    int UtcOffsetSeconds = 0;

    // The unit information, each text as the meter sent it.
    std::string Protocol;
    std::string Model;
    std::string Feature;
    std::string Serial;

    double Brightness = 0;  // magnitudes per square arc second
    double Nelm = 0;        // naked-eye limiting magnitude, from the brightness
    double Temperature = 0; // degrees Celsius
    // Fields of the reading reply that a reading does not need: missing when
    // the meter's text does not convert.
    std::optional<double> FrequencyHz;
    std::optional<std::int64_t> Counts;
    std::optional<double> PeriodS;

    std::string Meter;    // the meter's address text
    std::string UnitInfo; // the "ix" reply as stored
    std::string UnitData; // the "rx" reply as stored
    // The "cx" reply as stored; empty when it was not asked for, or the meter
    // did not answer it with a calibration line.
    std::string UnitCalibration;
};

// Takes one reading from a prepared meter: Connect; ReadUnitInfo and the
// four unit texts; ReadUnitData, the brightness and the temperature; and
// Disconnect, on every exit. Reading is filled step by step and its Stage
// says how far it got, also when a step throws. Throws what the meter and
// its accessors throw: ESqm, EConvertError for a brightness or temperature
// that does not convert, and the transport's own errors.
//
// With AskCalibration, a complete reading then asks for the calibration
// ("cx", last, so that a late answer cannot be taken for another reply).
// A meter that does not answer it, or answers with something else than a
// calibration line, leaves UnitCalibration empty and the reading complete:
// it never fails the reading. A meter with old firmware that stays silent
// costs one time-out, so ask once, not on every reading.
void TakeReading(TDmSQMBase& Meter, TReading& Reading, bool AskCalibration = false);

// Sets the moment of a reading: TimeUtc, and the local Timestamp and
// UtcOffsetSeconds that the process's time zone gives it.
void SetReadingTime(TReading& Reading, TUtcTime Moment);

// The message a front-end shows for an error that ended a reading: a meter
// error's own message; "The reading returned from the SQM is not valid." for
// a reply field that does not convert; any other error's own message.
std::string ReadingFailureMessage(const std::exception_ptr& Error);

// The two steps that make a reading out of a meter's replies, for TakeReading
// and for every reader that talks to meters without a meter object. The
// first fills the unit information from the "ix" reply (Stage UnitInfo). The
// second fills the rest from the "rx" reply and the moment it arrived, which
// becomes the reading's time (Stage Brightness, then Complete); it throws
// EConvertError, as the accessors do, when the brightness or the temperature
// does not convert, leaving Stage where it got to.
void SetReadingUnitInfo(TReading& Reading, const std::string& UnitInfo);
void SetReadingUnitData(TReading& Reading, const std::string& UnitData,
                        std::chrono::system_clock::time_point Arrived);
