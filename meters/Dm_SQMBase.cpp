#include "meters/Dm_SQMBase.h"

#include "platform/Conversions.h"

namespace {

// The characters of a reply from a 1-based position, at most width of them;
// a reply that ends before the position gives empty text.
std::string field(const std::string& reply, std::size_t position, std::size_t width)
{
    if (position - 1 >= reply.size())
        return {};
    return reply.substr(position - 1, width);
}

} // namespace

ESqm::ESqm(const char* Msg)
    : Exception(std::string(Prefix) + (Msg != nullptr ? Msg : ""))
{}

ESqm::ESqm(const std::string& Msg)
    : Exception(Prefix + Msg)
{}

void TDmSQMBase::ReadCalibration()
{
    UnitCalibration.clear();
    throw ESqm("This meter cannot be asked for its calibration.");
}

std::string TDmSQMBase::ExchangeRaw(const std::string&)
{
    throw ESqm("This meter cannot pass its replies on.");
}

double magReadingOf(const std::string& UnitData)
{
    return strToFloat(field(UnitData, 3, 6));
}

double tempReadingOf(const std::string& UnitData)
{
    return strToFloat(field(UnitData, 49, 6));
}

double frequencyReadingOf(const std::string& UnitData)
{
    return strToFloat(field(UnitData, 11, 10));
}

double countsReadingOf(const std::string& UnitData)
{
    return strToFloat(field(UnitData, 24, 10));
}

double periodReadingOf(const std::string& UnitData)
{
    return strToFloat(field(UnitData, 36, 11));
}

std::string protocolVerOf(const std::string& UnitInfo)
{
    return field(UnitInfo, 3, 8);
}

std::string modelNumOf(const std::string& UnitInfo)
{
    return field(UnitInfo, 12, 8);
}

std::string featureVerOf(const std::string& UnitInfo)
{
    return field(UnitInfo, 21, 8);
}

std::string serialNumOf(const std::string& UnitInfo)
{
    return field(UnitInfo, 30, 8);
}

double TDmSQMBase::GetMagReading() const
{
    return magReadingOf(UnitData);
}

double TDmSQMBase::GetTempReading() const
{
    return tempReadingOf(UnitData);
}

double TDmSQMBase::GetFrequencyReading() const
{
    return frequencyReadingOf(UnitData);
}

double TDmSQMBase::GetCountsReading() const
{
    return countsReadingOf(UnitData);
}

double TDmSQMBase::GetPeriodReading() const
{
    return periodReadingOf(UnitData);
}

void TDmSQMBase::StampReading()
{
    TimestampUtc = std::chrono::system_clock::now();
    Timestamp = localDateTime(TimestampUtc);
}

void TDmSQMBase::ClearTimestamp()
{
    Timestamp = 0;
    TimestampUtc = {};
}

std::string TDmSQMBase::GetProtocolVer() const
{
    return protocolVerOf(UnitInfo);
}

std::string TDmSQMBase::GetModelNum() const
{
    return modelNumOf(UnitInfo);
}

std::string TDmSQMBase::GetFeatureVer() const
{
    return featureVerOf(UnitInfo);
}

std::string TDmSQMBase::GetSerialNum() const
{
    return serialNumOf(UnitInfo);
}
