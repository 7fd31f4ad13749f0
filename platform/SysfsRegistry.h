#pragma once

#include "platform/Registry.h"

#include <filesystem>

// The registry places that the search for USB meters reads, built from the
// serial ports that the kernel lists in sysfs when the view is made:
//
// - each USB serial port of vendor 0403 (the meter's converter) is a device
//   key "SYSTEM\CurrentControlSet\Enum\FTDIBUS\VID_0403+PID_<pid>+<serial><L>",
//   L being "A" for the converter's first interface, "B" for its second and
//   so on, whose "0000\Device Parameters" value "PortName" is the port's
//   device path (/dev/ttyUSB0), and a value "\Device\VCP<n>" holding that
//   path under "HARDWARE\DEVICEMAP\SERIALCOMM";
// - each other USB serial port is a value "\Device\USBSER<nnn>" there.
//
// A converter without a serial number is named by its place on the bus. The
// FTDIBUS key exists only when such a port is present, SERIALCOMM only when
// any USB serial port is. Ports are taken in the order of their names
// (ttyUSB2 before ttyUSB10).
class TSysfsRegistry : public TMemoryRegistry {
public:
    explicit TSysfsRegistry(const std::filesystem::path& SysfsRoot = "/sys");
};
