#include "support/LoadedLibrary.h"

#include <gtest/gtest.h>

#include "support/TestUtils.h"

namespace testing_support {

std::string LibraryPath() { return ExeFolder() + "src\\admin\\OrvellaAdminControls.dll"; }

LoadedLibrary::LoadedLibrary(const std::string& path) : module_(LoadLibraryA(path.c_str())) {
    if (!module_) ADD_FAILURE() << "loading " << path << ": error " << GetLastError();
}

LoadedLibrary::~LoadedLibrary() {
    if (module_) FreeLibrary(module_);
}

const void* LoadedLibrary::ByName(const char* name) const {
    return module_ ? reinterpret_cast<const void*>(GetProcAddress(module_, name)) : nullptr;
}

const void* LoadedLibrary::ByOrdinal(WORD ordinal) const {
    return module_ ? reinterpret_cast<const void*>(GetProcAddress(module_, MAKEINTRESOURCEA(ordinal))) : nullptr;
}

const BYTE* ImageBase(HMODULE module) { return reinterpret_cast<const BYTE*>(module); }

const IMAGE_DATA_DIRECTORY& ImageDirectory(HMODULE module, int entry) {
    const BYTE* base = ImageBase(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[entry];
}


std::vector<std::pair<std::string, WORD>> LoadedLibrary::ExportedNames() const {
    std::vector<std::pair<std::string, WORD>> names;
    if (!module_) return names;
    const IMAGE_DATA_DIRECTORY& dir = ImageDirectory(module_, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (!dir.VirtualAddress) return names;
    const BYTE* base = ImageBase(module_);
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* indexes = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]),
                           static_cast<WORD>(exports->Base + indexes[i]));
    return names;
}

// ---- the stack-measuring thunk -------------------------------------------------

// uint32_t CallMeasuringStack(function, count, arguments, espDelta): the stack
// pointer is kept in esi (which the callee preserves) before the arguments go
// on, compared after the call and put back.
asm(R"(
    .text
    .globl _CallMeasuringStack
_CallMeasuringStack:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    movl 12(%ebp), %ecx
    movl 16(%ebp), %edx
    movl %esp, %esi
1:
    testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edx,%ecx,4)
    jmp 1b
2:
    call *8(%ebp)
    movl %esp, %edi
    subl %esi, %edi
    movl %esi, %esp
    movl 20(%ebp), %ecx
    movl %edi, (%ecx)
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

}  // namespace testing_support
