#pragma once

#include "astro/Site.h"
#include "output/SkyglowFile.h"
#include "reading/MeterReader.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// What the logger writes its readings to.
struct TLogTargets {
    std::optional<std::string> Csv;
    std::optional<std::string> Jsonl; // "-": standard output
    // The site's position, for the Sun and the Moon in the JSON lines.
    std::optional<TGeoPosition> Site;
    // Each meter's skyglow files, by the meter's address text.
    std::map<std::string, TSkyglowFile> Skyglow;
};

// Where the logger's readings and reports go: the readings file (--csv), JSON
// lines to a file or standard output (--jsonl), the skyglow files
// (--skyglow), or, without any of them, a line a person reads on standard
// output; failures on standard error. One output at a time, so lines of two
// meters never mix, and the readings file's header is written once; each
// line goes out with one write call as soon as its reading is taken. A write
// that fails is reported and the run goes on, but for standard output closed
// by its reader (`log --jsonl - | head`): that is said once, nothing more
// goes there, and OnOutputClosed is called to end the run.
class TLogOutputs : public TReadingSink {
public:
    TLogOutputs(TLogTargets Targets, std::function<void()> OnReadingEnded,
                std::function<void()> OnOutputClosed = {});

    void ReadingTaken(const TReading& Reading) override;
    void ReadingFailed(const std::string& Meter, const std::string& Message) override;
    void ReadingEnded() override;

    // A tick that found the meter's reading of an earlier tick still running.
    void TickSkipped(const std::string& Meter);

    // Waits for the writes in progress; nothing is written after it.
    void Close();

private:
    void report(const std::string& Meter, const std::string& Message);
    // False when the text did not go out; true also once standard output is
    // closed, which is then no failure of the reading.
    bool writeOut(const std::string& Text, std::error_code& Error);

    TLogTargets FTargets;
    const std::function<void()> FOnReadingEnded;
    const std::function<void()> FOnOutputClosed;
    std::mutex FLock;
    bool FClosed = false;
    bool FOutputClosed = false;
};
