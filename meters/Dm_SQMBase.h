#pragma once

#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <chrono>
#include <string>

// A meter failure. Its message always begins with the prefix below.
class ESqm : public Exception {
public:
    static constexpr const char* Prefix = "Sky Quality Meter communication error: ";

    explicit ESqm(const char* Msg);
    explicit ESqm(const std::string& Msg);
};

// The values in the replies' texts, by the positions below. The accessors of
// TDmSQMBase read the stored replies through these, and so does every other
// reader of replies. The numbers throw EConvertError when the text there does
// not convert; the texts are empty when the reply ends before them.
double magReadingOf(const std::string& UnitData);
double tempReadingOf(const std::string& UnitData);
double frequencyReadingOf(const std::string& UnitData);
double countsReadingOf(const std::string& UnitData);
double periodReadingOf(const std::string& UnitData);
std::string protocolVerOf(const std::string& UnitInfo);
std::string modelNumOf(const std::string& UnitInfo);
std::string featureVerOf(const std::string& UnitInfo);
std::string serialNumOf(const std::string& UnitInfo);

// One meter, whatever its connection. The concrete classes talk to the meter
// and store its replies; this class takes the values out of them.
//
// Reading reply ("rx"): brightness at characters 3-8, frequency (Hz) at
// 11-20, counts at 24-33, period (s) at 36-46, temperature at 49-54.
// Unit-information reply ("ix"): protocol 3-10, model 12-19, feature 21-28,
// serial 30-37. Characters are counted from 1 at the reply's first byte.
// Calibration reply ("cx"): kept as text for the skyglow data format's
// header, e.g. "c,00000019.95m,0000300.000s, 020.9C,00000008.71m, 024.4C".
class TDmSQMBase {
public:
    TDmSQMBase() = default;
    virtual ~TDmSQMBase() = default;

    TDmSQMBase(const TDmSQMBase&) = delete;
    TDmSQMBase& operator=(const TDmSQMBase&) = delete;

    // Opens the channel to the meter; sends nothing.
    virtual void Connect() = 0;
    // Closes the channel; harmless when it is closed.
    virtual void Disconnect() = 0;
    // Sends "rx", stores the reply in UnitData and stamps it with the local time.
    virtual void ReadUnitData() = 0;
    // Sends "ix" and stores the reply in UnitInfo.
    virtual void ReadUnitInfo() = 0;
    // Sends "cx" and stores the calibration reply in UnitCalibration, with
    // the failures and texts of ReadUnitInfo. Its length differs between
    // firmware versions, and meters with old firmware do not answer it. A
    // meter class that cannot ask for it throws ESqm.
    virtual void ReadCalibration();
    // Sends a two-byte request ("rx", "ix", "cx") and returns the reply line
    // exactly as its bytes came, line end included, for a program that passes
    // the meter's own line on. Stores nothing; fails as the reads above do. A
    // meter class that cannot throws ESqm.
    virtual std::string ExchangeRaw(const std::string& Request);

    // Safe from any thread at any time: ends at once the Connect, ReadUnitData
    // or ReadUnitInfo that runs on another thread, and every one called after
    // it, with ECancelled (platform/Cancel.h), until ClearCancel. Nothing is
    // closed under the other thread's feet: that thread's Disconnect closes
    // the channel as always. A meter whose operations never wait has nothing
    // to end.
    virtual void Cancel() {}
    // Lets operations run again after Cancel; only while none runs.
    virtual void ClearCancel() {}

    double GetMagReading() const;
    double GetTempReading() const;
    TDateTime GetTimestamp() const { return Timestamp; }
    std::string GetProtocolVer() const;
    std::string GetModelNum() const;
    std::string GetFeatureVer() const;
    std::string GetSerialNum() const;

    // The other fields of the reading reply, converted as the brightness is.
    double GetFrequencyReading() const;
    double GetCountsReading() const;
    double GetPeriodReading() const;
    // The moment of GetTimestamp in UTC; the epoch when no time is set.
    std::chrono::system_clock::time_point GetTimestampUtc() const { return TimestampUtc; }
    // The last replies, as stored.
    const std::string& GetUnitData() const { return UnitData; }
    const std::string& GetUnitInfo() const { return UnitInfo; }
    const std::string& GetUnitCalibration() const { return UnitCalibration; }

    // Time-out in milliseconds of the Ethernet meter's connection attempt and
    // of each wait for reply bytes.
    int TimeoutMs = 0;

protected:
    // Timestamp and TimestampUtc: the current moment, or none.
    void StampReading();
    void ClearTimestamp();

    std::string UnitData;
    TDateTime Timestamp = 0;
    std::string UnitInfo;
    std::string UnitCalibration;

private:
    std::chrono::system_clock::time_point TimestampUtc{};
};
