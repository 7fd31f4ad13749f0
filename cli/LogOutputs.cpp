#include "cli/LogOutputs.h"

#include "cli/Text.h"
#include "output/JsonLines.h"
#include "platform/AppendFile.h"
#include "settings/ReadingsFile.h"

#include <unistd.h>

TLogOutputs::TLogOutputs(TLogTargets Targets, std::function<void()> OnReadingEnded,
                         std::function<void()> OnOutputClosed)
    : FTargets(std::move(Targets))
    , FOnReadingEnded(std::move(OnReadingEnded))
    , FOnOutputClosed(std::move(OnOutputClosed))
{}

void TLogOutputs::ReadingTaken(const TReading& Reading)
{
    std::unique_lock lock(FLock);
    if (FClosed)
        return;
    const bool outputOpen = !FOutputClosed;
    const auto& csv = FTargets.Csv;
    const auto& jsonl = FTargets.Jsonl;
    std::error_code error;
    if (csv && !AppendReading(*csv, Reading, &error))
        report(Reading.Meter, "Could not save reading to " + *csv + ": " + error.message());
    if (jsonl) {
        const bool saved = *jsonl == "-" ? writeOut(JsonLine(Reading, FTargets.Site), error)
                                         : AppendJsonLine(*jsonl, Reading, FTargets.Site, &error);
        if (!saved)
            report(Reading.Meter, "Could not save reading to " +
                                      (*jsonl == "-" ? "standard output" : *jsonl) + ": " +
                                      error.message());
    }
    if (const auto skyglow = FTargets.Skyglow.find(Reading.Meter);
        skyglow != FTargets.Skyglow.end()) {
        try {
            std::string notice;
            skyglow->second.Append(Reading, &notice);
            if (!notice.empty())
                report(Reading.Meter, notice);
        } catch (const ESkyglowFile& failure) {
            report(Reading.Meter, failure.Message());
        }
    }
    if (!csv && !jsonl && FTargets.Skyglow.empty() &&
        !writeOut(HumanReadingLine(Reading, true) + "\n", error))
        report(Reading.Meter, "Could not write the reading: " + error.message());
    if (outputOpen && FOutputClosed) {
        lock.unlock();
        if (FOnOutputClosed)
            FOnOutputClosed();
    }
}

bool TLogOutputs::writeOut(const std::string& Text, std::error_code& Error)
{
    if (FOutputClosed)
        return true;
    if (writeToDescriptor(STDOUT_FILENO, Text, &Error))
        return true;
    if (Error != std::errc::broken_pipe)
        return false;
    FOutputClosed = true;
    writeToDescriptor(STDERR_FILENO,
                      "lumivar-cli: standard output was closed, so the log ends here.\n");
    return true;
}

void TLogOutputs::ReadingFailed(const std::string& Meter, const std::string& Message)
{
    const std::lock_guard lock(FLock);
    if (!FClosed)
        report(Meter, Message);
}

void TLogOutputs::ReadingEnded()
{
    if (FOnReadingEnded)
        FOnReadingEnded();
}

void TLogOutputs::TickSkipped(const std::string& Meter)
{
    const std::lock_guard lock(FLock);
    if (!FClosed)
        report(Meter, "This tick is skipped: the meter's reading of an earlier tick still runs.");
}

void TLogOutputs::Close()
{
    const std::lock_guard lock(FLock);
    FClosed = true;
}

void TLogOutputs::report(const std::string& Meter, const std::string& Message)
{
    // Standard error that cannot be written has nowhere left to report to.
    writeToDescriptor(STDERR_FILENO, ReportLine(Meter, Message));
}
