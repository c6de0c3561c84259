#pragma once
// One move-only owner template for every kind of system handle: each kind is a
// one-line alias naming its invalid value and its close function. Closing keeps
// the thread's last error as it was, so a failure code read after a clean-up
// still belongs to the call that failed.
#include <winsock2.h>
#include <windows.h>
#include <msi.h>

#include <utility>

namespace rtl {

template <typename Traits>
class UniqueAny {
public:
    using Type = typename Traits::Type;

    UniqueAny() noexcept = default;
    explicit UniqueAny(Type h) noexcept : h_(h) {}
    UniqueAny(UniqueAny&& o) noexcept : h_(o.release()) {}
    UniqueAny& operator=(UniqueAny&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    ~UniqueAny() { reset(); }

    Type get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != Traits::Invalid(); }
    Type release() noexcept { return std::exchange(h_, Traits::Invalid()); }
    void reset(Type h = Traits::Invalid()) noexcept {
        Type old = std::exchange(h_, h);
        if (old != Traits::Invalid()) {
            DWORD saved = GetLastError();
            Traits::Close(old);
            SetLastError(saved);
        }
    }
    // Address for an out-parameter; drops what is held first.
    Type* put() noexcept {
        reset();
        return &h_;
    }

private:
    Type h_ = Traits::Invalid();
};

namespace handle_traits {
#define OV_HANDLE_TRAITS(Name, T, invalid, close)             \
    struct Name {                                             \
        using Type = T;                                       \
        static Type Invalid() noexcept { return invalid; }    \
        static void Close(Type h) noexcept { close; }         \
    };
OV_HANDLE_TRAITS(Handle, HANDLE, nullptr, ::CloseHandle(h))
OV_HANDLE_TRAITS(File, HANDLE, INVALID_HANDLE_VALUE, ::CloseHandle(h))
OV_HANDLE_TRAITS(Socket, SOCKET, INVALID_SOCKET, ::closesocket(h))
OV_HANDLE_TRAITS(WsaEvent, WSAEVENT, WSA_INVALID_EVENT, ::WSACloseEvent(h))
OV_HANDLE_TRAITS(HKey, HKEY, nullptr, ::RegCloseKey(h))
OV_HANDLE_TRAITS(ScHandle, SC_HANDLE, nullptr, ::CloseServiceHandle(h))
OV_HANDLE_TRAITS(Window, HWND, nullptr, ::DestroyWindow(h))
OV_HANDLE_TRAITS(Module, HMODULE, nullptr, ::FreeLibrary(h))
OV_HANDLE_TRAITS(FindFile, HANDLE, INVALID_HANDLE_VALUE, ::FindClose(h))
OV_HANDLE_TRAITS(MsiHandle, MSIHANDLE, 0, ::MsiCloseHandle(h))
#undef OV_HANDLE_TRAITS
}  // namespace handle_traits

using unique_handle = UniqueAny<handle_traits::Handle>;
using unique_file = UniqueAny<handle_traits::File>;
using unique_socket = UniqueAny<handle_traits::Socket>;
using unique_wsaevent = UniqueAny<handle_traits::WsaEvent>;
using unique_hkey = UniqueAny<handle_traits::HKey>;
using unique_schandle = UniqueAny<handle_traits::ScHandle>;
using unique_hwnd = UniqueAny<handle_traits::Window>;
using unique_hmodule = UniqueAny<handle_traits::Module>;
using unique_findfile = UniqueAny<handle_traits::FindFile>;
using unique_msihandle = UniqueAny<handle_traits::MsiHandle>;  // users link msi

}  // namespace rtl
