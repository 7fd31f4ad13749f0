#pragma once

#include "nights/NightSummary.h"
#include "platform/Exception.h"
#include "reading/Reading.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A failure of a readings store; the message names the store. The store may
// take readings again later: it was busy, full, away or refused the write.
class EReadingStore : public Exception {
public:
    using Exception::Exception;
};

// The store refused a reading for what the reading holds; it takes others.
class EReadingRefused : public EReadingStore {
public:
    using EReadingStore::EReadingStore;
};

// Which stored readings a query takes; whatever is left out does not limit.
struct TStoreQuery {
    // Meters, each by its address text, as stored, or by its serial number,
    // with or without its leading zeros ("00003911", "3911"); a reading is
    // taken once however many of them name its meter. Empty: every meter.
    std::vector<std::string> Meters{};
    std::optional<TUtcTime> From{}; // at or after this moment
    std::optional<TUtcTime> To{};   // before this moment
};

// Where a network's or a station's readings are kept: one reading a row, by
// the meter's serial number and the UTC time of the reading, so that a
// reading that comes again (a message the broker sends twice, two
// collectors that both got it, an export loaded again) is kept once and
// counted as a repeat. Every field of the reading comes back as it went in.
// Not for use from two threads at once; two processes may share a store.
class TReadingStore {
public:
    virtual ~TReadingStore() = default;

    // Keeps readings that were taken (Stage Complete; anything else throws
    // EReadingRefused), all of them or none, and tells how many were new:
    // the others were there already. Throws EReadingStore when the store
    // cannot take them now, EReadingRefused when one of them can never go in.
    virtual std::size_t Add(const std::vector<TReading>& Readings) = 0;
    // The same of one reading: false when the store held it already.
    bool Add(const TReading& Reading);

    // Hands the readings that the query takes to Each, by meter and then by
    // time. Throws EReadingStore.
    virtual void ForEach(const TStoreQuery& Query,
                         const std::function<void(const TReading& Reading)>& Each) const = 0;
    std::vector<TReading> Readings(const TStoreQuery& Query = {}) const;
    // The meters that have readings, by address text, in order.
    virtual std::vector<std::string> Meters() const = 0;

    // Keeps a night's summary (nights/NightSummary.h), one a meter (its
    // Meter, the serial number) and night: a summary that comes again
    // replaces the one kept. For the dashboard and other programs; the
    // nights command works its nights out from the readings. Throws
    // EReadingStore.
    virtual void AddNight(const TNightSummary& Summary) = 0;
    // The kept summaries of the meters the query names (by serial number, as
    // Meters above) whose nights' evenings fall from From to before To (UTC
    // dates), by meter and night. Throws EReadingStore.
    virtual std::vector<TNightSummary> Nights(const TStoreQuery& Query = {}) const = 0;

    // "the readings store <file or address>", for messages; never holds a
    // password.
    virtual const std::string& Name() const = 0;
};

// How a store is opened.
enum class TStoreAccess {
    // To add readings: made when missing.
    Write,
    // Only to read, as an export does: what is missing is an error, and
    // nothing is made or changed, not even beside the store.
    Read,
};

// Opens the store that Name names: a PostgreSQL database for a connection
// URI (postgresql://... or postgres://..., output/PostgresStore.h), else an
// SQLite file. Throws EReadingStore.
std::unique_ptr<TReadingStore> OpenReadingStore(const std::string& Name,
                                                TStoreAccess Access = TStoreAccess::Write);

// The name a store goes by wherever it is named from: an SQLite file's
// absolute path, a PostgreSQL database's server, port, user and name. For
// the files that belong to a store, such as its queue. Throws EReadingStore
// for a PostgreSQL address that is none or holds a password.
std::string StoreIdentity(const std::string& Name);
