# Cross build for 64-bit ARM (Debian's arm64: a Raspberry Pi 3, 4 or 5 under
# a 64-bit system) on a Debian machine of another architecture, with Debian's
# cross compilers (crossbuild-essential-arm64) and the :arm64 libraries of a
# multiarch system (dpkg --add-architecture arm64). scripts/package --arch
# arm64 builds the packages with it:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# pkg-config of the arm64 libraries (their .pc files under
# /usr/lib/aarch64-linux-gnu/pkgconfig).
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config of the arm64 libraries")

# Multiarch: the arm64 libraries and headers sit beside the build machine's
# in the same root, under their own triplet, which CMAKE_LIBRARY_ARCHITECTURE
# above makes CMake look in. Programs run at build time (moc, rcc) are the
# build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Qt's build tools (moc, rcc, uic) are the build machine's own, of the same
# Qt version (qt6-base-dev-tools, and the CMake files of qt6-base-dev).
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)

# The programs the build runs (the icons' drawer) and ctest's tests run under
# user-mode emulation (qemu-user-static).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
