// Takes any bytes as a settings file, reads it, writes keys into it and reads
// again: nothing may crash, a written key must read back, and a write must not
// change what any other key reads.

#include "platform/IniFile.h"
#include "settings/SettingsFile.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// One folder for the whole run, removed when the process ends. Kept on the
// heap, so that it still stands when the exit handler runs.
const std::string& workFolder()
{
    static const std::string* folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lumivar-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        auto* made = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(workFolder(), ignored);
        });
        return made;
    }();
    return *folder;
}

struct TKey {
    const char* Section;
    const char* Ident;
};

const TKey keys[] = {{"SQM", "Config-1"}, {"SQM", "Timer"}, {"SQM", "Store"},
                     {"SQM", "File"},     {"Other", "Key"}, {"New Section", "Key"}};
constexpr std::size_t keyCount = sizeof keys / sizeof keys[0];

void readAll(const TIniFile& ini, std::string (&values)[keyCount])
{
    for (std::size_t i = 0; i < keyCount; ++i)
        values[i] = ini.ReadString(keys[i].Section, keys[i].Ident, "\x01missing");
}

// Writes one key and checks that it, and only it, reads differently.
void writeAndCheck(TIniFile& ini, std::size_t which, const std::string& value)
{
    std::string before[keyCount];
    readAll(ini, before);
    ini.WriteString(keys[which].Section, keys[which].Ident, value);
    std::string after[keyCount];
    readAll(ini, after);
    for (std::size_t i = 0; i < keyCount; ++i) {
        if (i == which)
            fuzzCheck(after[i] == value, "a written key reads back");
        else
            fuzzCheck(after[i] == before[i], "a write leaves other keys alone");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string name = workFolder() + "/lumivar.ini";
    {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    TIniFile ini(name);
    static_cast<void>(ini.ReadInteger("SQM", "Timer", 15));
    static_cast<void>(ini.ReadBool("SQM", "Store", false));
    static_cast<void>(LoadSettings(name, "default"));

    writeAndCheck(ini, 0, R"~("SQM0", "LU (USB)", (null), 10001, 8000, COM3, 115200)~");
    writeAndCheck(ini, 1, "15");
    writeAndCheck(ini, 5, "value with = and ; inside");
    writeAndCheck(ini, 3, "");
    fuzzCheck(ini.ReadInteger("SQM", "Timer", 0) == 15, "an integer reads back");
    return 0;
}
