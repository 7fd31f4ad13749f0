#include "output/FitsStamp.h"

#include "platform/DateTime.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include <fitsio.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The start of the HISTORY cards that a stamp writes, by which a later stamp
// finds and replaces them.
constexpr std::string_view HistoryStart = "HISTORY Sky brightness ";
constexpr std::size_t HistorySourceMax = 80 - HistoryStart.size();

// CFITSIO's words for a status, and its message stack emptied, so that an
// old message is never taken for a new failure's.
std::string fitsText(int status)
{
    char text[FLEN_STATUS] = {};
    ffgerr(status, text);
    ffcmsg();
    return text;
}

// An open FITS file, closed when the object goes.
class TFitsFile {
public:
    TFitsFile(const std::string& path, int mode)
        : FPath(path)
    {
        int status = 0;
        // The disk-file call: a name such as "a.fits[1]" or "http://..." is a
        // file name like any other, not CFITSIO's extended syntax.
        if (ffdkopn(&FFile, path.c_str(), mode, &status) != 0) {
            FFile = nullptr;
            throw EFitsStamp("Could not read " + path + " as a FITS file: " + fitsText(status) +
                             ".");
        }
    }
    ~TFitsFile()
    {
        if (FFile != nullptr) {
            int status = 0;
            ffclos(FFile, &status);
            ffcmsg();
        }
    }
    TFitsFile(const TFitsFile&) = delete;
    TFitsFile& operator=(const TFitsFile&) = delete;

    fitsfile* get() const { return FFile; }
    const std::string& path() const { return FPath; }

    // Writes what is left and closes; throws when that fails.
    void close()
    {
        int status = 0;
        ffclos(FFile, &status);
        FFile = nullptr;
        if (status != 0)
            throw EFitsStamp("Could not write " + FPath + ": " + fitsText(status) + ".");
    }

    // A failed call on the file: "<Doing> <file>: <CFITSIO's words>."
    [[noreturn]] void fail(const std::string& doing, int status) const
    {
        throw EFitsStamp(doing + " " + FPath + ": " + fitsText(status) + ".");
    }

    // A string key of the primary header; nothing when the header lacks it.
    std::optional<std::string> stringKey(const char* key) const
    {
        char value[FLEN_VALUE] = {};
        int status = 0;
        if (ffgkys(FFile, key, value, nullptr, &status) == KEY_NO_EXIST) {
            ffcmsg();
            return std::nullopt;
        }
        if (status != 0)
            fail(std::string("Could not read ") + key + " of", status);
        return std::string(value);
    }

    bool hasKey(const char* key) const
    {
        char card[FLEN_CARD] = {};
        int status = 0;
        if (ffgcrd(FFile, key, card, &status) == KEY_NO_EXIST) {
            ffcmsg();
            return false;
        }
        if (status != 0)
            fail("Could not read the header of", status);
        return true;
    }

private:
    std::string FPath;
    fitsfile* FFile = nullptr;
};

struct TDateParts {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0;
    double Second = 0;
};

bool parseFitsTime(const std::string& text, TDateParts& parts)
{
    std::string copy = text; // CFITSIO's call takes a writable text
    int status = 0;
    ffs2tm(copy.data(), &parts.Year, &parts.Month, &parts.Day, &parts.Hour, &parts.Minute,
           &parts.Second, &status);
    ffcmsg();
    return status == 0;
}

std::string twoDigits(int value)
{
    return std::string(1, char('0' + value / 10 % 10)) + char('0' + value % 10);
}

// The reading's time as FITS dates are written: UTC, no zone letter.
std::string fitsDateText(TUtcTime moment)
{
    std::string text = isoUtcText(moment);
    if (!text.empty() && text.back() == 'Z')
        text.pop_back();
    return text;
}

bool isOwnHistory(const char* card)
{
    return std::string_view(card).substr(0, HistoryStart.size()) == HistoryStart;
}

// What a stamp needs to know of a header before it writes.
struct THeaderState {
    int Cards = 0;     // cards in the header now
    int Room = 0;      // more cards that fit in its blocks
    int Additions = 0; // cards the stamp adds beyond those it replaces
    bool Checksum = false;
};

const char* const StampKeys[] = {"SQM", "AOCSKYQU", "SQMTEMP", "SQMDATE"};

THeaderState headerState(const TFitsFile& file)
{
    THeaderState state;
    int status = 0;
    if (ffghsp(file.get(), &state.Cards, &state.Room, &status) != 0)
        file.fail("Could not read the header of", status);
    int replaced = 0;
    for (const char* key : StampKeys)
        replaced += file.hasKey(key) ? 1 : 0;
    for (int card = 1; card <= state.Cards; ++card) {
        char text[FLEN_CARD] = {};
        if (ffgrec(file.get(), card, text, &status) != 0)
            file.fail("Could not read the header of", status);
        replaced += isOwnHistory(text) ? 1 : 0;
    }
    state.Checksum = file.hasKey("CHECKSUM");
    const int added = static_cast<int>(std::size(StampKeys)) + 1; // and the HISTORY card
    state.Additions = added - replaced + (state.Checksum && !file.hasKey("DATASUM") ? 1 : 0);
    return state;
}

// A new checksum over a damaged image would hide the damage.
void checkChecksums(const TFitsFile& file)
{
    if (!file.hasKey("CHECKSUM") && !file.hasKey("DATASUM"))
        return;
    int dataStatus = 0;
    int headerStatus = 0;
    int status = 0;
    if (ffvcks(file.get(), &dataStatus, &headerStatus, &status) != 0)
        file.fail("Could not check the checksums of", status);
    if (dataStatus < 0 || headerStatus < 0)
        throw EFitsStamp(file.path() +
                         " does not match its own checksum: it may be damaged, and is left "
                         "as it is.");
}

void writeStamp(const TFitsFile& file, const TSkyStamp& stamp, bool checksum)
{
    fitsfile* const fits = file.get();
    int status = 0;
    // Earlier stamps' HISTORY cards, from the last so that the numbers of
    // those still to look at stay as they were.
    int cards = 0;
    int room = 0;
    ffghsp(fits, &cards, &room, &status);
    for (int card = cards; card >= 1 && status == 0; --card) {
        char text[FLEN_CARD] = {};
        if (ffgrec(fits, card, text, &status) == 0 && isOwnHistory(text))
            ffdrec(fits, card, &status);
    }
    ffukyg(fits, "SQM", stamp.Brightness, 2, "[mag/arcsec^2] Sky brightness at the zenith",
           &status);
    ffukyg(fits, "AOCSKYQU", stamp.Brightness, 2, "[mag/arcsec^2] Sky quality", &status);
    ffukyg(fits, "SQMTEMP", stamp.Temperature, 1, "[degC] Temperature of the sky meter", &status);
    ffukys(fits, "SQMDATE", fitsDateText(stamp.TimeUtc).c_str(),
           "[UTC] Time of the sky brightness reading", &status);
    const std::string history =
        std::string(HistoryStart.substr(8)) + stamp.Source.substr(0, HistorySourceMax);
    ffphis(fits, history.c_str(), &status);
    if (checksum)
        ffpcks(fits, &status);
    if (status != 0)
        file.fail("Could not write the sky brightness into", status);
}

std::string systemText(int code)
{
    return std::error_code(code, std::system_category()).message();
}

// The image stamped in a copy beside it, which then takes its place.
void stampInCopy(const std::string& path, const TSkyStamp& stamp)
{
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    if (error)
        throw EFitsStamp("Could not stamp " + path + ": " + error.message() + ".");
    std::string temporary =
        (target.parent_path() / ("." + target.filename().string() + ".stamp-XXXXXX")).string();
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0)
        throw EFitsStamp("Could not make a copy of " + path + " to stamp: " + systemText(errno) +
                         ".");
    ::close(descriptor);
    try {
        fs::copy_file(target, temporary, fs::copy_options::overwrite_existing, error);
        if (!error)
            fs::permissions(temporary, fs::status(target).permissions(), error);
        if (error)
            throw EFitsStamp("Could not make a copy of " + path + " to stamp: " + error.message() +
                             ".");
        {
            TFitsFile copy(temporary, READWRITE);
            writeStamp(copy, stamp, headerState(copy).Checksum);
            copy.close();
        }
        // On the disk before it takes the image's name.
        const int written = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = written >= 0 && ::fsync(written) == 0;
        const int syncError = errno;
        if (written >= 0)
            ::close(written);
        if (!synced)
            throw EFitsStamp("Could not write the stamped copy of " + path + ": " +
                             systemText(syncError) + ".");
        fs::rename(temporary, target, error);
        if (error)
            throw EFitsStamp("Could not put the stamped copy in the place of " + path + ": " +
                             error.message() + ".");
    } catch (...) {
        fs::remove(temporary, error);
        throw;
    }
}

} // namespace

TFitsExposure ReadFitsExposure(const std::string& Path)
{
    const TFitsFile file(Path, READONLY);
    const std::optional<std::string> dateObs = file.stringKey("DATE-OBS");
    if (!dateObs)
        throw EFitsStamp(Path + " has no DATE-OBS: when it was taken is not known.");
    TDateParts parts;
    if (!parseFitsTime(*dateObs, parts))
        throw EFitsStamp(Path + ": DATE-OBS '" + *dateObs +
                         "' is not a date such as 2026-12-17T21:05:07.");
    // A date without its time of day: the old form, whose time is TIME-OBS.
    if (dateObs->find('T') == std::string::npos) {
        const std::optional<std::string> timeObs = file.stringKey("TIME-OBS");
        if (!timeObs)
            throw EFitsStamp(Path + ": DATE-OBS '" + *dateObs +
                             "' has no time of day, and there is no TIME-OBS.");
        const std::string full = std::to_string(parts.Year) + "-" + twoDigits(parts.Month) + "-" +
                                 twoDigits(parts.Day) + "T" + *timeObs;
        if (!parseFitsTime(full, parts))
            throw EFitsStamp(Path + ": TIME-OBS '" + *timeObs +
                             "' is not a time of day such as 21:05:07.");
    }
    TFitsExposure exposure;
    exposure.Start = TUtcTime(sys_days(year(parts.Year) / parts.Month / parts.Day)) +
                     hours(parts.Hour) + minutes(parts.Minute) +
                     milliseconds(std::llround(parts.Second * 1000));

    double exposureSeconds = 0;
    int status = 0;
    if (ffgkyd(file.get(), "EXPTIME", &exposureSeconds, nullptr, &status) == KEY_NO_EXIST) {
        ffcmsg();
    } else if (status != 0 || !std::isfinite(exposureSeconds) || exposureSeconds < 0 ||
               exposureSeconds > 86400) {
        ffcmsg();
        throw EFitsStamp(Path + ": EXPTIME is not a time of exposure in seconds.");
    } else {
        exposure.ExposureSeconds = exposureSeconds;
    }
    exposure.Middle =
        exposure.Start + milliseconds(std::llround(exposure.ExposureSeconds.value_or(0) * 500));
    return exposure;
}

void StampFits(const std::string& Path, const TSkyStamp& Stamp)
{
    // CFITSIO names any failure to open as one that cannot be told apart.
    if (::access(Path.c_str(), W_OK) != 0 && errno != ENOENT)
        throw EFitsStamp("Could not write " + Path + ": " + systemText(errno) + ".");
    {
        TFitsFile file(Path, READWRITE);
        checkChecksums(file);
        const THeaderState state = headerState(file);
        if (state.Additions <= state.Room) {
            writeStamp(file, Stamp, state.Checksum);
            file.close();
            return;
        }
    }
    stampInCopy(Path, Stamp);
}
