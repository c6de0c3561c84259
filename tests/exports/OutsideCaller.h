#pragma once
// The library as a program outside it uses it: loaded at run time, its exports
// found by name or by ordinal, called through a thunk of our own, and a failure
// caught as the structured exception it raises. Nothing here links the library.
#include <windows.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/LoadedLibrary.h"
#include "support/LocalInstall.h"
#include "support/StandInProgram.h"
#include "support/TestUtils.h"

namespace exports_testing {

using testing_support::CallMeasuringStack;
using testing_support::LibraryPath;
using testing_support::LoadedLibrary;

// The code of the library's structured exception, written out here on its own
// so that a wrong one in the library shows.
inline constexpr DWORD FailureCode = 0xE04F4143;

// GetLastErrorException of the library.
const char* LastError(const LoadedLibrary& library);

// The local server's configuration: its port and, unless empty or null, a
// stored administrator password.
std::string ServerConfig(int port, const char* password);

// An installed local server that does not run: the install key names a fresh
// folder holding the server's program, and the server's service is gone (the
// install and service locks held, in that order). The test writes the
// configuration.
struct StoppedLocalServer {
    StoppedLocalServer();
    std::string Config() const { return folder.File("OrvellaServer.cfg"); }

    testing_support::LocalInstall install;
    testing_support::ServerServiceLock serviceLock;
    testing_support::TempFolder folder;
};

// What a frame-based handler saw of a structured exception.
struct StructuredException {
    DWORD code = 0;
    DWORD flags = 0;
    std::vector<ULONG_PTR> arguments;
    // The text of the one argument; nullptr when there is not exactly one.
    const char* Text() const {
        return arguments.size() == 1 ? reinterpret_cast<const char*>(arguments[0]) : nullptr;
    }
};

// Runs call(context) under a frame-based handler of its own, registered at the
// head of the thread's handler chain (fs:0) as a compiled __try registers one.
// The handler jumps back here, and the chain is put back as it was: true and
// the exception in caught when one was raised. What call's frames held is left
// behind unwound, so call keeps no C++ object alive across the export it calls.
bool CatchStructured(void (*call)(void* context), void* context, StructuredException& caught);
template <typename F>
bool CatchStructured(F&& f, StructuredException& caught) {
    return CatchStructured([](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); }, &f, caught);
}

// For the lifetime of the object the library's own allocations of at least
// minSize bytes fail: its import of the C run-time's malloc is pointed at a
// function that refuses them (smaller ones go to malloc).
class FailLibraryAllocations {
public:
    FailLibraryAllocations(HMODULE library, size_t minSize);
    ~FailLibraryAllocations();
    FailLibraryAllocations(const FailLibraryAllocations&) = delete;
    FailLibraryAllocations& operator=(const FailLibraryAllocations&) = delete;

    // The import was found and redirected.
    bool Armed() const { return slot_ != nullptr; }

private:
    void** slot_ = nullptr;
    void* original_ = nullptr;
};

}  // namespace exports_testing
