#include "OutsideCaller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "support/LocalInstall.h"
#include "support/TestUtils.h"

namespace exports_testing {

const char* LastError(const LoadedLibrary& library) {
    using TextFunction = const char*(__stdcall*)();
    return library.Get<TextFunction>("GetLastErrorException")();
}

std::string ServerConfig(int port, const char* password) {
    std::string attrs = testing_support::PortAttr(port);
    if (password && *password) {
        attrs += ' ';
        attrs += testing_support::PasswordAttr(password);
    }
    return testing_support::ServerConfig(attrs);
}

StoppedLocalServer::StoppedLocalServer() {
    testing_support::RemoveServerService();
    install.WriteKey(folder.Path());
    testing_support::WriteFileBytes(folder.File("OrvellaServer.exe"), "");
}

// ---- the frame-based handler ---------------------------------------------------

namespace {

// A registration on the handler chain: the two words the system walks (the next
// registration, the handler), then what our handler needs.
struct Registration {
    Registration* next;
    void* handler;
    void* jump[5];  // __builtin_setjmp's buffer
    StructuredException* caught;
};

// The head of the thread's handler chain, the first word of its thread block.
Registration* ChainHead() {
    Registration* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}
void SetChainHead(Registration* head) { asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

extern "C" EXCEPTION_DISPOSITION __cdecl CatchingHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT*, void*) {
    // Unwinding for a handler further up the chain passes by.
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    auto* registration = static_cast<Registration*>(frame);
    StructuredException& caught = *registration->caught;
    caught.code = record->ExceptionCode;
    caught.flags = record->ExceptionFlags;
    caught.arguments.assign(record->ExceptionInformation,
                            record->ExceptionInformation + record->NumberParameters);
    __builtin_longjmp(registration->jump, 1);
}

}  // namespace

bool CatchStructured(void (*call)(void* context), void* context, StructuredException& caught) {
    Registration registration{};
    registration.handler = reinterpret_cast<void*>(&CatchingHandler);
    registration.caught = &caught;
    registration.next = ChainHead();
    if (__builtin_setjmp(registration.jump) == 0) {
        SetChainHead(&registration);
        call(context);
        SetChainHead(registration.next);
        return false;
    }
    // Back from the handler: the system's own registrations made while it
    // dispatched lie on the stack left behind.
    SetChainHead(registration.next);
    return true;
}

// ---- failing the library's allocations -----------------------------------------

namespace {

using MallocFunction = void*(__cdecl*)(size_t);
MallocFunction realMalloc = nullptr;
size_t refusedFrom = 0;

extern "C" void* __cdecl RefusingMalloc(size_t size) { return size >= refusedFrom ? nullptr : realMalloc(size); }

// The import address slot of module's import of name from dll; nullptr when none.
void** ImportSlot(HMODULE module, const char* dll, const char* name) {
    const IMAGE_DATA_DIRECTORY& dir = testing_support::ImageDirectory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (!dir.VirtualAddress) return nullptr;
    BYTE* base = reinterpret_cast<BYTE*>(module);
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

void WriteSlot(void** slot, void* value) {
    DWORD old = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, old, &old);
}

}  // namespace

FailLibraryAllocations::FailLibraryAllocations(HMODULE library, size_t minSize) {
    slot_ = library ? ImportSlot(library, "msvcrt.dll", "malloc") : nullptr;
    if (!slot_) {
        ADD_FAILURE() << "the library imports no malloc from msvcrt.dll";
        return;
    }
    original_ = *slot_;
    realMalloc = reinterpret_cast<MallocFunction>(original_);
    refusedFrom = minSize;
    WriteSlot(slot_, reinterpret_cast<void*>(&RefusingMalloc));
}

FailLibraryAllocations::~FailLibraryAllocations() {
    if (slot_) WriteSlot(slot_, original_);
}

}  // namespace exports_testing
