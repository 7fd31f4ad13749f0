// The search for attached USB meters, over a registry held in memory and over
// the view that the system's sysfs gives, built from a fake tree.
#include "meters/Dm_SQMLUR.h"
#include "platform/SysfsRegistry.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The search joins two places in the registry. This key lists the converters that the driver
// knows, plugged in or not, and the other one the serial ports present now. A meter is found only
// if its port is in both.
const std::string ftdiBus = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";
const std::string serialComm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

class FindInRegistry : public testing::Test {
protected:
    // The port name lies two levels below the device's key, under "0000" and "Device Parameters".
    // The serial number is not stored as a value: it is part of the key name.
    void addDevice(const std::string& keyName, const std::string& portName)
    {
        Registry.setString(ftdiBus + "\\" + keyName + "\\0000\\Device Parameters", "PortName",
                           portName);
    }
    // The value's name is the driver's device and its data is the port, so the search can tell by
    // the name whether a port belongs to the converter.
    void addPresent(const std::string& valueName, const std::string& portName)
    {
        Registry.setString(serialComm, valueName, portName);
    }
    // The lists belong to the fixture and are not cleared here, so a test can fill them first and
    // see what a search does with earlier entries.
    void find() { TDmSQMLUR().Find(&Serials, &Ports, Registry); }

    TMemoryRegistry Registry;
    Strings Serials;
    Strings Ports;
};

TEST_F(FindInRegistry, PresentMeterIsFound)
{
    addDevice("VID_0403+PID_6001+A1B2C3D4A", "COM5");
    addPresent("\\Device\\VCP0", "COM5");
    find();
    EXPECT_EQ(Serials, Strings{"A1B2C3D4"});
    EXPECT_EQ(Ports, Strings{"COM5"});
}

TEST_F(FindInRegistry, OnlyANinthLetterACutsTheSerialPart)
{
    struct Case {
        const char* part;
        const char* serial;
    };
    // The serial number is the text after the last plus. One letter is cut only if that text has
    // exactly nine characters and ends in a capital A. So eight or ten characters stay whole, as
    // do a final B and a small a, and an empty text gives an empty serial.
    const Case cases[] = {{"A1B2C3D4A", "A1B2C3D4"},    {"A1B2C3D4B", "A1B2C3D4B"},
                          {"A1B2C3DA", "A1B2C3DA"},     {"A1B2C3D4EA", "A1B2C3D4EA"},
                          {"Z1B2C3D4a", "Z1B2C3D4a"},   {"", ""},
                          {"X+Y+ABCDEFGHA", "ABCDEFGH"}};
    Strings expected;
    int port = 1;
    for (const Case& c : cases) {
        const std::string portName = "COM" + std::to_string(port++);
        addDevice(std::string("VID_0403+PID_6001+") + c.part, portName);
        // The counter has already moved on, so COM1 goes with VCP2. That does no harm: the numbers
        // in the value names need only differ from each other.
        addPresent("\\Device\\VCP" + std::to_string(port), portName);
        expected.push_back(c.serial);
    }
    find();
    EXPECT_EQ(Serials, expected);
}

TEST_F(FindInRegistry, KeyWithoutPlusIsSkippedUnread)
{
    Registry.setString(ftdiBus + "\\NoPlusHere\\0000\\Device Parameters", "PortName", "COM7");
    addDevice("VID_0403+PID_6001+A1B2C3D4A", "COM5");
    addPresent("\\Device\\VCP0", "COM5");
    // COM7 is present, so the missing plus is the only thing that can keep the first device out of
    // the result.
    addPresent("\\Device\\VCP1", "COM7");
    find();
    EXPECT_EQ(Ports, Strings{"COM5"});
    // The result alone would not show whether the key had been read and then dropped, so the paths
    // that the registry was asked to open are checked as well.
    for (const std::string& path : Registry.openedPaths())
        EXPECT_EQ(path.find("NoPlusHere"), std::string::npos) << path;
}

TEST_F(FindInRegistry, OnlyPortsOfTheConverterThatArePresentCount)
{
    addDevice("VID_0403+PID_6001+UNPLUGGDA", "COM8");            // known, not plugged in
    addDevice("VID_0403+PID_6001+BUILTIN1A", "COM1");            // its port is another driver's
    addDevice("VID_0403+PID_6015+LOWERCSA", "com5");             // case does not matter
    // The added "0000" moves the parameters one level too deep. The device has its "0000" key, but
    // no "Device Parameters" directly below it.
    addDevice("VID_0403+PID_6001+NOPARAMSA\\0000", "");          // no port name
    Registry.addKey(ftdiBus + "\\VID_0403+PID_6001+NOINSTANCE"); // no "0000" key
    addPresent("\\Device\\Serial0", "COM1");
    addPresent("\\Device\\VCP0", "COM5");
    // A present port with an empty name must not match a device whose port name is missing.
    addPresent("\\Device\\VCP1", "");
    addPresent("Other\\Device\\VCP2Port", "COM9");
    find();
    EXPECT_EQ(Serials, Strings{"LOWERCSA"});
    // Ports are compared without regard to case, but the list keeps the spelling from the device's
    // key.
    EXPECT_EQ(Ports, Strings{"com5"});
}

TEST_F(FindInRegistry, EnumerationOrderAndDuplicatesStay)
{
    addDevice("VID_0403+PID_6001+SECOND00A", "COM6");
    addDevice("VID_0403+PID_6001+FIRST000A", "COM5");
    addDevice("VID_0403+PID_6001+THIRD000A", "COM5");
    addPresent("\\Device\\VCP0", "COM5");
    addPresent("\\Device\\VCP1", "COM6");
    find();
    // The order is that of the device keys, not of port numbers or names. Two devices that claim
    // the same port are both listed, since the filter only asks whether a port is present.
    EXPECT_EQ(Serials, (Strings{"SECOND00", "FIRST000", "THIRD000"}));
    EXPECT_EQ(Ports, (Strings{"COM6", "COM5", "COM5"}));
}

TEST_F(FindInRegistry, EarlierEntriesAreKeptOnlyWhenTheirPortIsPresent)
{
    Serials = {"OLDGONE", "OLDHERE"};
    Ports = {"COM2", "COM5"};
    addDevice("VID_0403+PID_6001+A1B2C3D4A", "COM5");
    addPresent("\\Device\\VCP0", "COM5");
    find();
    // The search appends to the lists and then filters them as a whole. OLDGONE falls out with its
    // absent COM2, while OLDHERE stays ahead of the new entry for the same port.
    EXPECT_EQ(Serials, (Strings{"OLDHERE", "A1B2C3D4"}));
    EXPECT_EQ(Ports, (Strings{"COM5", "COM5"}));
}

TEST_F(FindInRegistry, NoDriverKeyLeavesTheListsAlone)
{
    Serials = {"OLD"};
    Ports = {"COM2"};
    addPresent("\\Device\\VCP0", "COM5");
    find();
    // Without the converter's key the search ends before the filter, so even an entry whose port
    // is not present survives.
    EXPECT_EQ(Serials, Strings{"OLD"});
    EXPECT_EQ(Ports, Strings{"COM2"});
}

TEST_F(FindInRegistry, NoPresentPortsEmptiesTheLists)
{
    Serials = {"OLD"};
    Ports = {"COM5"};
    addDevice("VID_0403+PID_6001+A1B2C3D4A", "COM5");
    find();
    // Here the converter's key exists, so the filter does run. With no present ports it removes
    // the old entry and the newly found one alike.
    EXPECT_TRUE(Serials.empty());
    EXPECT_TRUE(Ports.empty());
}

TEST_F(FindInRegistry, ValueThatIsNoTextStopsTheSearch)
{
    addDevice("VID_0403+PID_6001+FIRST000A", "COM5");
    Registry.setNumber(ftdiBus + "\\VID_0403+PID_6001+SECOND00A\\0000\\Device Parameters",
                       "PortName", 6);
    // COM5 is deliberately not among the present ports. If the filter still ran after the error,
    // it would remove the entry that the check below expects.
    addPresent("\\Device\\VCP0", "COM9");
    try {
        find();
        ADD_FAILURE() << "no error";
    } catch (const ERegistryError& error) {
        EXPECT_EQ(error.Message(), "The registry value 'PortName' is not a text.");
    }
    // What was found before stays, unfiltered; the view has no key open.
    EXPECT_EQ(Ports, Strings{"COM5"});
    // With no key open the list of value names is empty, so this shows that the search closed its
    // key although an exception ended it.
    EXPECT_TRUE(Registry.valueNames().empty());

    Registry.setNumber(ftdiBus + "\\VID_0403+PID_6001+SECOND00A\\0000\\Device Parameters",
                       "PortName", 0);
    Registry.setString(ftdiBus + "\\VID_0403+PID_6001+SECOND00A\\0000\\Device Parameters",
                       "PortName", "COM6");
    // The devices are now readable and the number sits among the present ports instead, so the
    // error comes from the second half of the search.
    Registry.setNumber(serialComm, "\\Device\\VCP1", 6);
    Serials.clear();
    Ports.clear();
    EXPECT_THROW(find(), ERegistryError);
}

TEST_F(FindInRegistry, ListsOfUnequalLength)
{
    addDevice("VID_0403+PID_6001+A1B2C3D4A", "COM5");
    addPresent("\\Device\\VCP0", "COM5");
    // The first list the longer: the filter runs out of ports.
    Serials = {"EXTRA"};
    try {
        find();
        ADD_FAILURE() << "no error";
    } catch (const Exception& error) {
        // After the new device is added there are two serials but one port. The filter walks the
        // serials, so index 0 finds COM5 and index 1 finds no port.
        EXPECT_EQ(error.Message(), "List index out of bounds (1)");
    }
    // The second the longer: entries pair by index, so the earlier port is
    // checked in place of the new one, and the new one stays unchecked.
    Serials.clear();
    Ports = {"COM9"};
    // The lists become one serial and two ports, COM9 and COM5. Index 0 pairs the new serial with
    // COM9, which is absent, so both are removed. No serial is left to check, and COM5 remains.
    find();
    EXPECT_TRUE(Serials.empty());
    EXPECT_EQ(Ports, Strings{"COM5"});
}

TEST(MemoryRegistry, KeysAndValues)
{
    TMemoryRegistry registry;
    registry.setString("A\\B", "Name", "text");
    registry.setNumber("A\\B", "Count", 3);
    registry.addKey("A\\B\\C");
    EXPECT_FALSE(registry.openKeyReadOnly("A\\X"));
    // A failed open leaves no key open, and listing then gives nothing instead of an error.
    EXPECT_TRUE(registry.keyNames().empty());
    ASSERT_TRUE(registry.openKeyReadOnly("a\\b"));
    EXPECT_EQ(registry.keyNames(), Strings{"C"});
    EXPECT_EQ(registry.valueNames(), (Strings{"Name", "Count"}));
    // Key and value names are matched without regard to case, as in the Windows registry, while
    // the lists give names as they were written.
    EXPECT_EQ(registry.readString("NAME"), "text");
    // A missing value reads as empty text, but a value of another type throws. The search relies
    // on this difference: a device without a port name is passed over, a malformed one stops it.
    EXPECT_EQ(registry.readString("Missing"), "");
    EXPECT_THROW(registry.readString("Count"), ERegistryError);
    registry.closeKey();
    EXPECT_EQ(registry.readString("Name"), "");
}

// A sysfs tree as the kernel lays it out for USB serial ports: the class/tty
// entry links to the port's place below its USB interface, whose parent is
// the USB device with idVendor, idProduct and serial.
class FindInSysfs : public testing::Test {
protected:
    // Each file ends in a line break, as sysfs attributes do, so the reader has to strip it. An
    // empty serial writes no file at all, which is how a device without a serial number appears.
    fs::path usbDevice(const std::string& name, const std::string& vendor,
                       const std::string& product, const std::string& serial)
    {
        const fs::path dir = Dir.path() / "devices/pci0000:00/0000:00:14.0/usb1" / name;
        fs::create_directories(dir);
        writeWholeFile(dir / "idVendor", vendor + "\n");
        writeWholeFile(dir / "idProduct", product + "\n");
        if (!serial.empty())
            writeWholeFile(dir / "serial", serial + "\n");
        return dir;
    }

    // A port of a converter such as the meter's: .../1-1:1.0/ttyUSB0/tty/ttyUSB0.
    void converterPort(const fs::path& device, int interface, const std::string& tty)
    {
        // The interface directory repeats the device's name: device 1-3 with interface 1 gives
        // 1-3:1.1.
        const fs::path interfaceDir =
            device / (device.filename().string() + ":1." + std::to_string(interface));
        const fs::path port = interfaceDir / tty;
        fs::create_directories(port / "tty" / tty);
        writeWholeFile(interfaceDir / "bInterfaceNumber", "0" + std::to_string(interface) + "\n");
        // A relative link is resolved from the directory that holds it. Three steps up from
        // port/tty/ttyUSB0 lead to the interface directory, and the name leads back down to the
        // port.
        fs::create_directory_symlink("../../../" + tty, port / "tty" / tty / "device");
        classEntry(tty, port / "tty" / tty);
    }

    // A port of a modem-class device: .../1-2:1.0/tty/ttyACM0.
    void modemPort(const fs::path& device, const std::string& tty)
    {
        const fs::path interfaceDir = device / (device.filename().string() + ":1.0");
        fs::create_directories(interfaceDir / "tty" / tty);
        writeWholeFile(interfaceDir / "bInterfaceNumber", "00\n");
        // There is no port directory in between here, so three steps up lead to the USB device and
        // the link ends at the interface itself. A reader must cope with both depths when it looks
        // for the USB device.
        fs::create_directory_symlink("../../../" + interfaceDir.filename().string(),
                                     interfaceDir / "tty" / tty / "device");
        classEntry(tty, interfaceDir / "tty" / tty);
    }

    void classEntry(const std::string& tty, const fs::path& target)
    {
        fs::create_directories(Dir.path() / "class/tty");
        // The link is relative, as in the real tree, so it works wherever the temporary directory
        // lies.
        fs::create_directory_symlink(fs::relative(target, Dir.path() / "class/tty"),
                                     Dir.path() / "class/tty" / tty);
    }

    TempDir Dir;
};

TEST_F(FindInSysfs, ConverterPortsBecomeDeviceKeys)
{
    converterPort(usbDevice("1-1", "0403", "6001", "A1B2C3D4"), 0, "ttyUSB0");
    const fs::path dual = usbDevice("1-3", "0403", "6010", "FTX1Y2Z3");
    // The interface number and the tty number run in opposite order on purpose: the key's last
    // letter must come from the interface, so interface 0 gets A although its port is ttyUSB10.
    converterPort(dual, 0, "ttyUSB10");
    converterPort(dual, 1, "ttyUSB2");
    converterPort(usbDevice("1-4", "0403", "6015", ""), 0, "ttyUSB3");
    modemPort(usbDevice("1-2", "2341", "0043", "85736323"), "ttyACM0");
    // A built-in port and a virtual terminal: no USB device behind them.
    fs::create_directories(Dir.path() / "devices/platform/serial8250/tty/ttyS0");
    fs::create_directory_symlink("../../../serial8250",
                                 Dir.path() / "devices/platform/serial8250/tty/ttyS0/device");
    classEntry("ttyS0", Dir.path() / "devices/platform/serial8250/tty/ttyS0");
    fs::create_directories(Dir.path() / "devices/virtual/tty/tty0");
    classEntry("tty0", Dir.path() / "devices/virtual/tty/tty0");

    TSysfsRegistry registry(Dir.path());
    ASSERT_TRUE(registry.openKeyReadOnly(ftdiBus));
    // Keys follow the number of the port, not its spelling: ttyUSB10 comes after ttyUSB3, where
    // sorting as text would put it before ttyUSB2. The device without a serial number is named by
    // its place on the bus, 1-4. The modem gets no key.
    EXPECT_EQ(registry.keyNames(),
              (Strings{"VID_0403+PID_6001+A1B2C3D4A", "VID_0403+PID_6010+FTX1Y2Z3B",
                       "VID_0403+PID_6015+1-4A", "VID_0403+PID_6010+FTX1Y2Z3A"}));
    ASSERT_TRUE(registry.openKeyReadOnly(ftdiBus +
                                         "\\VID_0403+PID_6001+A1B2C3D4A\\0000\\Device Parameters"));
    EXPECT_EQ(registry.readString("PortName"), "/dev/ttyUSB0");
    ASSERT_TRUE(registry.openKeyReadOnly(serialComm));
    // The modem's port is present too, but under a USBSER name instead of a VCP one, so the search
    // does not take it for a converter. The built-in port and the virtual terminal are left out.
    EXPECT_EQ(registry.valueNames(),
              (Strings{"\\Device\\USBSER000", "\\Device\\VCP0", "\\Device\\VCP1", "\\Device\\VCP2",
                       "\\Device\\VCP3"}));
    EXPECT_EQ(registry.readString("\\Device\\USBSER000"), "/dev/ttyACM0");

    Strings serials;
    Strings ports;
    TDmSQMLUR().Find(&serials, &ports, registry);
    // The rule of the ninth letter shows again: FTX1Y2Z3A loses its A, FTX1Y2Z3B keeps its B, and
    // 1-4A is too short to be cut. The two ports of the dual converter thus stay distinct.
    EXPECT_EQ(serials, (Strings{"A1B2C3D4", "FTX1Y2Z3B", "1-4A", "FTX1Y2Z3"}));
    EXPECT_EQ(ports, (Strings{"/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB3", "/dev/ttyUSB10"}));
}

TEST_F(FindInSysfs, NoUsbSerialPortGivesNoKeys)
{
    TSysfsRegistry registry(Dir.path());
    EXPECT_FALSE(registry.openKeyReadOnly(ftdiBus));
    EXPECT_FALSE(registry.openKeyReadOnly(serialComm));

    modemPort(usbDevice("1-2", "2341", "0043", "85736323"), "ttyACM0");
    TSysfsRegistry modemOnly(Dir.path());
    EXPECT_FALSE(modemOnly.openKeyReadOnly(ftdiBus));
    Strings serials{"OLD"};
    Strings ports{"COM1"};
    // A modem alone creates no converter key, so the search ends early and leaves the earlier
    // entries untouched, although COM1 is no port of this system.
    TDmSQMLUR().Find(&serials, &ports, modemOnly);
    EXPECT_EQ(ports, Strings{"COM1"});
}

TEST(FindOnThisSystem, ReadsWithoutOpeningAnyPort)
{
    Strings serials;
    Strings ports;
    TDmSQMLUR meter;
    // What is attached to the machine running the test is unknown, so only the form of the result
    // is checked: lists of equal length and device paths as ports. With nothing attached the loop
    // simply has no rounds.
    meter.Find(&serials, &ports);
    EXPECT_EQ(serials.size(), ports.size());
    for (const std::string& port : ports)
        EXPECT_EQ(port.rfind("/dev/", 0), 0u) << port;
    EXPECT_FALSE(meter.Comm->IsOpen());
}

} // namespace
