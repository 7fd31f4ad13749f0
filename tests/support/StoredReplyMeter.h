#pragma once

#include "meters/Dm_SQMBase.h"

#include <string>

// A meter whose replies and time stamp are set by the test, to drive the
// accessors and what is built from them without a channel.
class TStoredReplyMeter : public TDmSQMBase {
public:
    void Connect() override {}
    void Disconnect() override {}
    void ReadUnitData() override {}
    void ReadUnitInfo() override {}

    void SetReplies(std::string Data, std::string Info)
    {
        UnitData = std::move(Data);
        UnitInfo = std::move(Info);
    }
    void SetReading(std::string Data, TDateTime Stamp)
    {
        UnitData = std::move(Data);
        Timestamp = Stamp;
    }
    void SetUnitInfo(std::string Info) { UnitInfo = std::move(Info); }
};
