#include "reading/MeterReader.h"

#include <atomic>

namespace {

// What the readers share: the engine, which lives as long as any of them.
struct TSharedEngine {
    TSharedEngine(std::vector<TMeterSetup> meters, TReadingSink& sink,
                  TMeterReaderOptions readerOptions, TReadingEngine::TOptions options)
        : Sink(sink)
        , ReaderOptions(readerOptions)
        , CalibrationAsked(meters.size())
        , Engine(std::move(meters), withIdle(std::move(options), sink),
                 [this](const TReadingResult& result) { deliver(result); })
    {}

    static TReadingEngine::TOptions withIdle(TReadingEngine::TOptions options, TReadingSink& sink)
    {
        options.Idle = [&sink](std::size_t) { sink.ReadingEnded(); };
        return options;
    }

    bool start(std::size_t meter)
    {
        // A meter's readings never overlap, so its flag is read here and set
        // on delivery with no reading of it in between.
        const bool askCalibration = ReaderOptions.AskCalibration && !CalibrationAsked[meter].load();
        return Engine.Start(meter, askCalibration);
    }

    void deliver(const TReadingResult& result)
    {
        if (result.Error) {
            Sink.ReadingFailed(result.Reading.Meter, ReadingFailureMessage(result.Error));
            return;
        }
        if (ReaderOptions.AskCalibration)
            CalibrationAsked[result.Meter] = true;
        // The reply's moment on the system clock, finer than the reading's
        // millisecond, keeps a fast clock's moment exact.
        const TUtcTime moment = ReaderOptions.Clock->At(result.Arrived);
        if (moment == result.Reading.TimeUtc && !ReaderOptions.UtcOffset) {
            Sink.ReadingTaken(result.Reading);
            return;
        }
        TReading reading = result.Reading;
        if (moment != reading.TimeUtc)
            SetReadingTime(reading, moment);
        if (ReaderOptions.UtcOffset)
            reading.UtcOffsetSeconds = ReaderOptions.UtcOffset(reading.TimeUtc);
        Sink.ReadingTaken(reading);
    }

    TReadingSink& Sink;
    const TMeterReaderOptions ReaderOptions;
    std::vector<std::atomic<bool>> CalibrationAsked;
    TReadingEngine Engine; // last: its threads call the members above
};

class TEngineMeterReader : public TMeterReader {
public:
    TEngineMeterReader(std::shared_ptr<TSharedEngine> shared, std::size_t meter)
        : FShared(std::move(shared))
        , FMeter(meter)
    {}

    bool Start() override { return FShared->start(FMeter); }
    bool Busy() const override { return FShared->Engine.Busy(FMeter); }
    // A logger cancels every reader at the end of a run; the engine ends all
    // of its readings at the first.
    void Cancel() override { FShared->Engine.Cancel(); }
    const std::string& Meter() const override { return FShared->Engine.Setup(FMeter).Address.Text; }

private:
    const std::shared_ptr<TSharedEngine> FShared;
    const std::size_t FMeter;
};

} // namespace

std::vector<std::unique_ptr<TMeterReader>> MakeMeterReaders(std::vector<TMeterSetup> Meters,
                                                            TReadingSink& Sink,
                                                            TMeterReaderOptions Options,
                                                            TReadingEngine::TOptions Engine)
{
    const std::size_t count = Meters.size();
    const auto shared =
        std::make_shared<TSharedEngine>(std::move(Meters), Sink, Options, std::move(Engine));
    std::vector<std::unique_ptr<TMeterReader>> readers;
    for (std::size_t meter = 0; meter < count; ++meter)
        readers.push_back(std::make_unique<TEngineMeterReader>(shared, meter));
    return readers;
}
