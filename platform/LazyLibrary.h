#pragma once

#include <mutex>
#include <string>

// A shared library that the program loads when one of its functions is first
// called, not when the program starts. The system's loader maps every library
// the program names, and every library those name, before main: libmosquitto
// brings TLS with it, whose loading alone took longer than a whole reading of
// a meter, and every command paid for it, also those that never publish.
// The library's functions are defined in the program as forwarders that find
// the library's own at their first call (output/MosquittoLibrary.cpp).
class TLazyLibrary {
public:
    // FileName as the system's loader finds it, with the version of its
    // interface ("libmosquitto.so.1"); What names it in messages ("The MQTT
    // library").
    TLazyLibrary(std::string FileName, std::string What);
    TLazyLibrary(const TLazyLibrary&) = delete;
    TLazyLibrary& operator=(const TLazyLibrary&) = delete;

    // The address of one of its functions; the first call loads the library,
    // for the program's life. Throws Exception when the library cannot be
    // loaded or lacks the function.
    void* Function(const char* Name);

private:
    const std::string FFileName;
    const std::string FWhat;
    std::once_flag FLoad;
    void* FHandle = nullptr;
    std::string FLoadError;
};

// The forwarders of one library's functions. The file that defines them
// first defines LUMIVAR_LIBRARY as the function that gives its TLazyLibrary,
// then writes one LUMIVAR_FORWARD a function, with the function's parameters
// and the names to pass on; each forwarder looks its function up once.
#define LUMIVAR_FORWARD(Name, Parameters, Arguments)                                               \
    auto Name Parameters->decltype(Name Arguments)                                                 \
    {                                                                                              \
        static const auto function =                                                               \
            reinterpret_cast<decltype(&Name)>(LUMIVAR_LIBRARY().Function(#Name));                  \
        return function Arguments;                                                                 \
    }
