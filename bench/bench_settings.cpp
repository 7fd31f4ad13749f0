// Times the settings and readings files against the raw file operations they
// are made of, measured in the same run on the same folder:
//   save       SaveSettings (four keys, each a whole-file replace with fsync)
//              against one raw replace (write, fsync, rename) of the same bytes
//   load       LoadSettings against one raw read of the file
//   append     AppendReading against a raw open, append and close of one line
// Usage: bench_settings [rounds]   (the folder is under $TMPDIR or /tmp)

#include "settings/ReadingsFile.h"
#include "settings/SettingsFile.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

class TMeter : public TDmSQMBase {
public:
    TMeter()
    {
        UnitData = "r, 19.84m,0000022921Hz,0000000020c,0000000.000s, 022.0C\r\n";
        UnitInfo = "i,00000004,00000003,00000057,00003911\r\n";
        Timestamp = 45360.875;
    }
    void Connect() override {}
    void Disconnect() override {}
    void ReadUnitData() override {}
    void ReadUnitInfo() override {}
};

template <typename Step>
double microsecondsEach(int rounds, Step step)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        step();
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

void rawReplace(const std::string& name, const std::string& bytes)
{
    const std::string temporary = name + ".raw";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        fsync(fd) != 0 || close(fd) != 0 || rename(temporary.c_str(), name.c_str()) != 0) {
        std::perror("raw replace");
        std::exit(1);
    }
}

void report(const char* what, double ours, double raw)
{
    std::printf("%-8s %10.1f us   raw %10.1f us   ratio %6.2f\n", what, ours, raw, ours / raw);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    if (rounds <= 0)
        return 2;
    const TempDir dir;
    const std::string folder = (dir.path() / "Velloran/Lumivar/1.3").string();
    const std::string name = folder + "/lumivar.ini";

    TWindowSettings values;
    values.Model = "LE (Ethernet)";
    values.IpAddress = "192.0.2.7";
    values.TcpPort = "10001";
    values.Timeout = "8";
    values.ComPort = "COM1";
    values.Timer = "15";
    values.File = "/home/u/Documents/SQMReadings.txt";
    SaveSettings(folder, name, values);
    const std::string bytes = readWholeFile(name);
    const std::string rawName = dir.file("raw.ini");

    const double save = microsecondsEach(rounds, [&] { SaveSettings(folder, name, values); });
    const double rawSave = microsecondsEach(rounds, [&] { rawReplace(rawName, bytes); });
    report("save", save, rawSave);

    const double load = microsecondsEach(rounds, [&] { LoadSettings(name, "default"); });
    const double rawLoad = microsecondsEach(rounds, [&] { readWholeFile(name); });
    report("load", load, rawLoad);

    const TMeter meter;
    const std::string readings = dir.file("SQMReadings.txt");
    const std::string rawReadings = dir.file("raw.txt");
    const std::string line = ReadingLine(meter);
    const double append = microsecondsEach(rounds, [&] { AppendReading(readings, meter); });
    const double rawAppend = microsecondsEach(rounds, [&] {
        const int fd = open(rawReadings.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
        if (fd < 0 || write(fd, line.data(), line.size()) < 0 || close(fd) != 0)
            std::exit(1);
    });
    report("append", append, rawAppend);
    return 0;
}
