#include "platform/LazyLibrary.h"

#include "platform/Exception.h"

#include <dlfcn.h>

TLazyLibrary::TLazyLibrary(std::string FileName, std::string What)
    : FFileName(std::move(FileName))
    , FWhat(std::move(What))
{}

void* TLazyLibrary::Function(const char* Name)
{
    std::call_once(FLoad, [this] {
        // Its own symbols stay its own: the program defines the same names
        // as forwarders.
        FHandle = ::dlopen(FFileName.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (FHandle == nullptr) {
            const char* error = ::dlerror();
            FLoadError = error != nullptr ? error : "unknown error";
        }
    });
    if (FHandle == nullptr)
        throw Exception(FWhat + " " + FFileName + " cannot be loaded: " + FLoadError + ".");
    void* function = ::dlsym(FHandle, Name);
    if (function == nullptr)
        throw Exception(FWhat + " " + FFileName + " has no function " + Name +
                        ": it is older than this program needs.");
    return function;
}
