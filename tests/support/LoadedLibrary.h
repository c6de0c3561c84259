#pragma once
// The shipped library as a program outside it loads it: at run time, its
// exports found by name or by ordinal and called through a thunk of our own
// that shows whether the callee removed its arguments. Nothing here links it.
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The built library, where the build puts it beside the test executables.
std::string LibraryPath();

// The library loaded for the lifetime of the object; a load that fails fails
// the running test.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& path = LibraryPath());
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    HMODULE Handle() const { return module_; }
    // GetProcAddress by name and by ordinal; nullptr when there is none.
    const void* ByName(const char* name) const;
    const void* ByOrdinal(WORD ordinal) const;
    template <typename F>
    F Get(const char* name) const {
        return reinterpret_cast<F>(reinterpret_cast<void (*)()>(ByName(name)));
    }
    // Every name of the export directory with its ordinal, in the directory's order.
    std::vector<std::pair<std::string, WORD>> ExportedNames() const;

private:
    HMODULE module_;
};

// A loaded module's image base and one entry of its data directory.
const BYTE* ImageBase(HMODULE module);
const IMAGE_DATA_DIRECTORY& ImageDirectory(HMODULE module, int entry);

// Calls a function with count 32-bit arguments, pushed right to left by an
// assembly thunk, and gives its 32-bit result. espDelta is the stack pointer
// after the call less the one before the arguments were pushed: 0 when the
// callee removed them, as __stdcall does.
extern "C" uint32_t __cdecl CallMeasuringStack(const void* function, int count, const uint32_t* arguments,
                                               int32_t* espDelta);

}  // namespace testing_support
