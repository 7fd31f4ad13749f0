#pragma once

// One reading of a meter on a worker thread, while the window's handler waits
// for it in a local event loop: the window keeps painting and answering, and
// Reset or closing can end the reading. The meter's calls stay synchronous;
// only the meter's Cancel() ends them from outside (it shuts the socket or
// wakes the serial wait), never a descriptor closed under the worker.

#include "meters/Dm_SQMBase.h"
#include "reading/Reading.h"

#include <QObject>

#include <exception>

class TThreadJob;

class TWorkerReading : public QObject {
    Q_OBJECT

public:
    explicit TWorkerReading(QObject* Parent = nullptr);

    // Takes a reading of Meter into Result on the worker and returns when it
    // has ended, serving every other event meanwhile. Returns what the
    // reading threw, empty when it was taken: the caller shows first what
    // the reading got. A reading that Cancel() ended counts as cancelled
    // whatever it threw.
    std::exception_ptr Take(TDmSQMBase& Meter, TReading& Result, bool AskCalibration);
    bool Running() const;
    // Whether Cancel() was called since the last Take() began.
    bool Cancelled() const { return FCancelled; }

    // Ends the running reading through its meter.
    void Cancel(TDmSQMBase* Meter);
    // Cancels the running reading and waits for its end without serving
    // events, for an owner about to delete the meter.
    void Stop(TDmSQMBase* Meter);

private:
    TThreadJob* FJob;
    bool FCancelled = false;
};
