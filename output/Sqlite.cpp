#include "output/Sqlite.h"

#include <sqlite3.h>

#include <cctype>

namespace {

// A file name as the path of a "file:" URI: every byte but the unreserved
// ones and "/" escaped, so that "?", "#" and "%" in a name stay part of it.
std::string uriPath(const std::string& fileName)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string path;
    for (const char c : fileName) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            path += c;
        } else {
            path += '%';
            path += hex[byte >> 4];
            path += hex[byte & 15];
        }
    }
    return path;
}

} // namespace

TSqliteDatabase::TSqliteDatabase(const std::string& FileName, const std::string& What, TMode Mode)
    : FFileName(FileName)
    , FWhat(What)
    , FName(What + " " + FileName)
{
    int flags = SQLITE_OPEN_NOMUTEX;
    std::string name = FileName;
    switch (Mode) {
    case TMode::Create:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case TMode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case TMode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case TMode::Immutable:
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        name = "file:" + uriPath(FileName) + "?immutable=1";
        break;
    }
    const int result = sqlite3_open_v2(name.c_str(), &FDb, flags, nullptr);
    if (result != SQLITE_OK) {
        const std::string description =
            FDb != nullptr ? sqlite3_errmsg(FDb) : sqlite3_errstr(result);
        sqlite3_close(FDb);
        FDb = nullptr;
        throw ESqlite("Cannot open " + FName, description, result & 0xff);
    }
    sqlite3_extended_result_codes(FDb, 1);
    sqlite3_busy_timeout(FDb, BusyMs);
}

TSqliteDatabase::~TSqliteDatabase()
{
    sqlite3_close(FDb);
}

void TSqliteDatabase::Execute(const std::string& Sql)
{
    char* error = nullptr;
    const int result = sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, &error);
    if (result != SQLITE_OK) {
        const std::string description = error != nullptr ? error : sqlite3_errmsg(FDb);
        sqlite3_free(error);
        throw ESqlite("Cannot use " + FName, description, result & 0xff);
    }
}

void TSqliteDatabase::Rollback() noexcept
{
    if (sqlite3_get_autocommit(FDb) == 0)
        sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::string TSqliteDatabase::Text(const std::string& Sql)
{
    TSqliteStatement statement(*this, Sql);
    return statement.Step() ? statement.Text(0) : std::string();
}

void TSqliteDatabase::Adopt(std::int64_t ApplicationId, std::int64_t LayoutVersion,
                            const std::string& Layout, const std::vector<std::string>& Upgrades)
{
    const auto isOurs = [&] { return std::stoll(Text("PRAGMA application_id")) == ApplicationId; };
    const auto version = [&] { return std::stoll(Text("PRAGMA user_version")); };
    const std::int64_t oldest = LayoutVersion - static_cast<std::int64_t>(Upgrades.size());
    if (!isOurs() || (version() >= oldest && version() < LayoutVersion)) {
        // Made or upgraded under a lock, so that two programs that open the
        // file at once make or upgrade its layout once.
        TSqliteTransaction transaction(*this);
        if (!isOurs()) {
            if (Text("SELECT count(*) FROM sqlite_schema") != "0")
                throw ESqlite("Cannot use " + FFileName + " as " + FWhat, "it holds other data.");
            Execute(Layout);
            Execute("PRAGMA application_id = " + std::to_string(ApplicationId));
            Execute("PRAGMA user_version = " + std::to_string(LayoutVersion));
        } else {
            // Each step keeps what the file holds and adds what the next
            // layout has more.
            for (std::int64_t at = version(); at >= oldest && at < LayoutVersion; ++at)
                Execute(Upgrades[static_cast<std::size_t>(at - oldest)]);
            Execute("PRAGMA user_version = " + std::to_string(LayoutVersion));
        }
        transaction.Commit();
    }
    Check(ApplicationId, LayoutVersion);
}

void TSqliteDatabase::Check(std::int64_t ApplicationId, std::int64_t LayoutVersion)
{
    Check(ApplicationId, LayoutVersion, LayoutVersion);
}

std::int64_t TSqliteDatabase::Check(std::int64_t ApplicationId, std::int64_t OldestVersion,
                                    std::int64_t LayoutVersion)
{
    if (std::stoll(Text("PRAGMA application_id")) != ApplicationId)
        throw ESqlite("Cannot use " + FFileName + " as " + FWhat, "it holds other data.");
    const std::int64_t version = std::stoll(Text("PRAGMA user_version"));
    if (version < OldestVersion || version > LayoutVersion)
        throw ESqlite("Cannot use " + FFileName + " as " + FWhat,
                      "it was made by another version of the program.");
    return version;
}

int TSqliteDatabase::Changes() const
{
    return sqlite3_changes(FDb);
}

void TSqliteDatabase::Fail(const std::string& Sentence) const
{
    Fail(Sentence, sqlite3_errcode(FDb));
}

void TSqliteDatabase::Fail(const std::string& Sentence, int Result) const
{
    throw ESqlite(Sentence, sqlite3_errmsg(FDb), Result & 0xff);
}

TSqliteStatement::TSqliteStatement(TSqliteDatabase& Database, const std::string& Sql)
    : FDatabase(Database)
{
    if (sqlite3_prepare_v2(Database.Handle(), Sql.c_str(), static_cast<int>(Sql.size()),
                           &FStatement, nullptr) != SQLITE_OK)
        Database.Fail("Cannot use " + Database.Name());
}

TSqliteStatement::~TSqliteStatement()
{
    sqlite3_finalize(FStatement);
}

void TSqliteStatement::Bind(int Index, std::int64_t Value)
{
    sqlite3_bind_int64(FStatement, Index, Value);
}

void TSqliteStatement::Bind(int Index, double Value)
{
    sqlite3_bind_double(FStatement, Index, Value);
}

void TSqliteStatement::Bind(int Index, std::string_view Value)
{
    // Bound as text of its own length, so any byte, a zero one included,
    // goes in and comes back as it was.
    sqlite3_bind_text64(FStatement, Index, Value.data(), Value.size(), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
}

void TSqliteStatement::BindNull(int Index)
{
    sqlite3_bind_null(FStatement, Index);
}

bool TSqliteStatement::Step()
{
    const int result = sqlite3_step(FStatement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    const std::string description = sqlite3_errmsg(FDatabase.Handle());
    sqlite3_reset(FStatement);
    throw ESqlite("Cannot use " + FDatabase.Name(), description, result & 0xff);
}

void TSqliteStatement::Run()
{
    while (Step()) {
    }
    Reset();
}

void TSqliteStatement::Reset()
{
    sqlite3_reset(FStatement);
    sqlite3_clear_bindings(FStatement);
}

bool TSqliteStatement::IsNull(int Column) const
{
    return sqlite3_column_type(FStatement, Column) == SQLITE_NULL;
}

std::int64_t TSqliteStatement::Int(int Column) const
{
    return sqlite3_column_int64(FStatement, Column);
}

double TSqliteStatement::Real(int Column) const
{
    return sqlite3_column_double(FStatement, Column);
}

std::string TSqliteStatement::Text(int Column) const
{
    const auto* text = sqlite3_column_text(FStatement, Column);
    const int length = sqlite3_column_bytes(FStatement, Column);
    if (text == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

TSqliteTransaction::TSqliteTransaction(TSqliteDatabase& Database)
    : FDatabase(Database)
{
    FDatabase.Execute("BEGIN IMMEDIATE");
}

TSqliteTransaction::~TSqliteTransaction()
{
    if (FOpen)
        FDatabase.Rollback();
}

void TSqliteTransaction::Commit()
{
    FDatabase.Execute("COMMIT");
    FOpen = false;
}
