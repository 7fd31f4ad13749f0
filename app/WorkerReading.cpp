#include "app/WorkerReading.h"

#include "app/ThreadJob.h"

TWorkerReading::TWorkerReading(QObject* Parent)
    : QObject(Parent)
    , FJob(new TThreadJob(this))
{}

std::exception_ptr TWorkerReading::Take(TDmSQMBase& Meter, TReading& Result, bool AskCalibration)
{
    FCancelled = false;
    TDmSQMBase* const meter = &Meter;
    FJob->start([meter, &Result, AskCalibration] { TakeReading(*meter, Result, AskCalibration); });
    try {
        FJob->waitServingEvents();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

bool TWorkerReading::Running() const
{
    return FJob->isRunning();
}

void TWorkerReading::Cancel(TDmSQMBase* Meter)
{
    FCancelled = true;
    if (Meter != nullptr)
        Meter->Cancel();
}

void TWorkerReading::Stop(TDmSQMBase* Meter)
{
    if (!FJob->isRunning())
        return;
    if (Meter != nullptr)
        Meter->Cancel();
    FJob->join();
}
