#pragma once

#include "output/ReadingStore.h"

#include <memory>
#include <string>

// Whether a store's name is a PostgreSQL connection URI, postgresql://...
// or postgres://...; any other name is an SQLite file's.
bool IsPostgresStore(const std::string& Name);

// Readings kept in a PostgreSQL database, for a network whose store lives on
// a database server that several collectors write and many programs read
// (Grafana's own PostgreSQL source, notebooks, a web site). The same tables
// and meaning as the SQLite store (output/SqliteStore.h): "readings", one
// row a reading, its moment as timestamptz in "time_utc", the meter's
// replies as they came as bytea, with a unique index on the serial number
// and the moment (the address too for a meter without a serial number) and
// an index on meter and moment; "nights", one row a meter and night, its
// summary as jsonb. The tables go into the schema that the connection's
// search_path gives (public unless the URI's options say), are made on
// first use under an advisory lock, so that two collectors that start at
// once make them once, and carry their layout version in the table
// "lumivar_layout". A table "readings" or "nights" of another program is
// left alone and the store refused. Texts are compared byte by byte
// (COLLATE "C"), as SQLite does.
//
// The URI is libpq's own; its password never: one in the URI is refused,
// and it comes from libpq's password file (the URI's passfile, PGPASSFILE
// or ~/.pgpass) or PGPASSWORD. TLS is used when the server offers it
// (libpq's sslmode "prefer"); with sslmode=verify-ca or verify-full and no
// sslrootcert (nor PGSSLROOTCERT, nor ~/.postgresql/root.crt) the system's
// certificates vouch for the server. Every value goes in as a parameter.
//
// A write that the server refuses for what a reading holds (a NULL where a
// value belongs, a text that is no text in the database's encoding) throws
// EReadingRefused; the server out of reach, gone, busy past its lock
// time-out or refusing writes throws EReadingStore, and the next call
// connects again. Opened to read, the session is read-only and nothing is
// made.
class TPostgresStore : public TReadingStore {
public:
    // Connects and, to write, makes or upgrades the tables. Throws
    // EReadingStore.
    explicit TPostgresStore(const std::string& Uri, TStoreAccess Access = TStoreAccess::Write);
    ~TPostgresStore() override;

    using TReadingStore::Add;
    std::size_t Add(const std::vector<TReading>& Readings) override;
    void ForEach(const TStoreQuery& Query,
                 const std::function<void(const TReading& Reading)>& Each) const override;
    std::vector<std::string> Meters() const override;
    void AddNight(const TNightSummary& Summary) override;
    std::vector<TNightSummary> Nights(const TStoreQuery& Query = {}) const override;
    const std::string& Name() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

// The name a PostgreSQL store goes by in messages and in the names of its
// queue's files: postgresql://USER@HOST:PORT/DATABASE of what the URI gives,
// and its options. Throws EReadingStore for a URI that is none or holds a
// password, never showing it.
std::string PostgresStoreIdentity(const std::string& Uri);

// The URI with CaFile as the certificates that vouch for the server
// (libpq's sslrootcert). Throws EReadingStore when the URI names some
// already, or is none.
std::string PostgresUriWithCa(const std::string& Uri, const std::string& CaFile);
