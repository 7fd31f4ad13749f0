#include "tests/support/FitsFiles.h"

#include "tests/support/TempDir.h"

#include <filesystem>
#include <stdexcept>

#include <fitsio.h>

namespace {

void check(int status, const std::string& doing)
{
    if (status == 0)
        return;
    char text[FLEN_STATUS] = {};
    ffgerr(status, text);
    ffcmsg();
    throw std::runtime_error(doing + ": " + text);
}

fitsfile* openFits(const std::string& path, int mode)
{
    fitsfile* file = nullptr;
    int status = 0;
    ffdkopn(&file, path.c_str(), mode, &status);
    check(status, "open " + path);
    return file;
}

void closeFits(fitsfile* file)
{
    int status = 0;
    ffclos(file, &status);
    check(status, "close");
}

void writePixels(fitsfile* file, long width, long height, int offset)
{
    long axes[2] = {width, height};
    int status = 0;
    ffcrim(file, SHORT_IMG, 2, axes, &status);
    std::vector<short> pixels(static_cast<std::size_t>(width * height));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<short>(offset + i * 257 - 9000);
    ffppri(file, 1, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
    check(status, "write the image");
}

} // namespace

void writeFitsImage(const std::string& Path, const TFitsImageFields& Fields)
{
    std::filesystem::remove(Path);
    fitsfile* file = nullptr;
    int status = 0;
    ffdkinit(&file, Path.c_str(), &status);
    check(status, "create " + Path);
    writePixels(file, 24, 16, 0);
    if (Fields.DateObs)
        ffpkys(file, "DATE-OBS", Fields.DateObs->c_str(), "UTC start of the exposure", &status);
    if (Fields.TimeObs)
        ffpkys(file, "TIME-OBS", Fields.TimeObs->c_str(), "UTC start time", &status);
    if (Fields.ExposureSeconds)
        ffpkyg(file, "EXPTIME", *Fields.ExposureSeconds, 3, "[s] Exposure time", &status);
    if (Fields.ExposureText)
        ffpkys(file, "EXPTIME", Fields.ExposureText->c_str(), "[s] Exposure time", &status);
    ffpkys(file, "INSTRUME", "Test camera", "Camera", &status);
    for (const std::string& line : Fields.History)
        ffphis(file, line.c_str(), &status);
    check(status, "write the header");
    if (Fields.Extension)
        writePixels(file, 8, 8, 1234);
    closeFits(file);

    if (!Fields.FullHeader && !Fields.Checksum)
        return;
    file = openFits(Path, READWRITE);
    if (Fields.FullHeader) {
        int cards = 0;
        int room = 0;
        // CHECKSUM and DATASUM take two of the cards.
        const int keep = Fields.Checksum ? 3 : 1;
        for (int n = 0; ffghsp(file, &cards, &room, &status) == 0 && room > keep; ++n)
            ffpkyj(file, ("FILL" + std::to_string(n)).c_str(), n, "Filler", &status);
        check(status, "fill the header");
    }
    if (Fields.Checksum)
        ffpcks(file, &status);
    check(status, "write the checksum");
    closeFits(file);
}

std::string fitsBytesAfterHeader(const std::string& Path)
{
    fitsfile* file = openFits(Path, READONLY);
    LONGLONG headerStart = 0;
    LONGLONG dataStart = 0;
    LONGLONG dataEnd = 0;
    int status = 0;
    ffghadll(file, &headerStart, &dataStart, &dataEnd, &status);
    closeFits(file);
    check(status, "find the data of " + Path);
    return readWholeFile(Path).substr(static_cast<std::size_t>(dataStart));
}

std::optional<TFitsKey> fitsKey(const std::string& Path, const std::string& Key)
{
    fitsfile* file = openFits(Path, READONLY);
    char value[FLEN_VALUE] = {};
    char comment[FLEN_COMMENT] = {};
    int status = 0;
    ffgkys(file, Key.c_str(), value, comment, &status);
    // A number is read as the text it is written as.
    if (status == 0 || status == KEY_NO_EXIST) {
        const bool found = status == 0;
        ffcmsg();
        closeFits(file);
        if (!found)
            return std::nullopt;
        return TFitsKey{value, comment};
    }
    closeFits(file);
    check(status, "read " + Key);
    return std::nullopt;
}

std::vector<std::string> fitsCards(const std::string& Path, const std::string& Key)
{
    fitsfile* file = openFits(Path, READONLY);
    int cards = 0;
    int room = 0;
    int status = 0;
    ffghsp(file, &cards, &room, &status);
    std::vector<std::string> found;
    for (int n = 1; n <= cards && status == 0; ++n) {
        char card[FLEN_CARD] = {};
        ffgrec(file, n, card, &status);
        const std::string text = card;
        std::string name = text.substr(0, 8);
        name.erase(name.find_last_not_of(' ') + 1);
        if (name == Key)
            found.push_back(Key == "HISTORY" || Key == "COMMENT" ? text.substr(8) : text);
    }
    closeFits(file);
    check(status, "read the header of " + Path);
    return found;
}

bool fitsChecksumsValid(const std::string& Path)
{
    fitsfile* file = openFits(Path, READONLY);
    int dataStatus = 0;
    int headerStatus = 0;
    int status = 0;
    ffvcks(file, &dataStatus, &headerStatus, &status);
    closeFits(file);
    check(status, "verify the checksums of " + Path);
    return dataStatus == 1 && headerStatus == 1;
}
