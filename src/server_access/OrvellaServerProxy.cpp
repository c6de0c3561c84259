#include "server_access/OrvellaServerProxy.h"

#include <windows.h>

#include <string>
#include <utility>

#include "rtl/Handles.h"
#include "rtl/Strings.h"

namespace server_access {

int32_t ExtractPort(std::string_view Address, int32_t Default) {
    size_t colon = Address.find(':');
    if (colon == std::string_view::npos) return Default;
    std::string_view text = Address.substr(colon + 1);
    size_t k = 0;
    bool negative = false;
    if (k < text.size() && (text[k] == '-' || text[k] == '+')) negative = text[k++] == '-';
    if (k == text.size()) return Default;
    int64_t value = 0;
    for (; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') return Default;
        value = value * 10 + (text[k] - '0');
        if (value > 0x80000000LL) return Default;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return Default;
    return static_cast<int32_t>(value);
}

namespace {

std::string HostExecutableFolder() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of("\\/") + 1);
}

bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsNtPlatform() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    BOOL ok = GetVersionExA(&info);
#pragma GCC diagnostic pop
    return ok && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

template <typename F>
bool Lookup(HMODULE library, const char* name, F& function) {
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return function != nullptr;
}

// Owner of a service handle, closed through the run-time looked-up function;
// the library it came from must outlive it.
class ServiceHandle {
public:
    ServiceHandle(const ServiceApi& api, SC_HANDLE handle) noexcept : api_(api), handle_(handle) {}
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    ~ServiceHandle() {
        if (handle_) {
            DWORD saved = GetLastError();
            api_.CloseServiceHandle(handle_);
            SetLastError(saved);
        }
    }
    SC_HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

private:
    const ServiceApi& api_;
    SC_HANDLE handle_;
};

}  // namespace

bool IsLocalServerAddress(std::string_view Address) {
    std::string_view trimmed = rtl::Trim(Address);
    return trimmed.empty() || Address == "127.0.0.1" || trimmed == "localhost";
}

namespace {

// The retry after a start: the first attempt right away, then one every pause
// until the time is up; the last failure goes on.
void ConnectAfterStart(TOrvellaClient& client) {
    DWORD started = GetTickCount();
    for (;;) {
        try {
            client.Connect();
            return;
        } catch (...) {
            if (GetTickCount() - started >= ServerStartConnectWaitMs) throw;
        }
        Sleep(ServerStartConnectPauseMs);
    }
}

}  // namespace

rtl::ComPtr<IOrvellaClient> ConnectToServer(const std::string& Address, int32_t DefaultPort,
                                            const net::TPortRange& LocalPortRange, bool KeepAliveOn,
                                            uint32_t KeepAliveTime, uint32_t KeepAliveInterval, bool AutoStart) {
    auto* client = new TOrvellaClient;
    // Held from here on, so every failure below releases the client.
    rtl::ComPtr<IOrvellaClient> result(static_cast<IOrvellaClient*>(client));
    client->SetHost(Address);
    client->SetPort(ExtractPort(Address, DefaultPort));
    client->LocalPortRange = LocalPortRange;
    client->SetKeepAliveOn(KeepAliveOn);
    client->SetKeepAliveTime(KeepAliveTime);
    client->SetKeepAliveInterval(KeepAliveInterval);
    try {
        client->Connect();
        return result;
    } catch (...) {
        if (!(AutoStart && IsLocalServerAddress(Address) && StartLocalServer())) throw;
    }
    ConnectAfterStart(*client);
    return result;
}

bool StartLocalServer() { return StartServerService() || StartServerProcess(); }

bool UseServerService(ServiceCall call, DWORD managerAccess, DWORD serviceAccess,
                      const std::function<bool(const ServiceApi& api, SC_HANDLE service)>& use) {
    if (!IsNtPlatform()) return false;
    rtl::unique_hmodule library(LoadLibraryA("advapi32.dll"));
    if (!library) return false;
    ServiceApi api{};
    HMODULE lib = library.get();
    const bool called = call == ServiceCall::Start ? Lookup(lib, "StartServiceA", api.StartServiceA)
                                                   : Lookup(lib, "QueryServiceStatus", api.QueryServiceStatus);
    if (!Lookup(lib, "OpenSCManagerA", api.OpenSCManagerA) || !Lookup(lib, "OpenServiceA", api.OpenServiceA) ||
        !called || !Lookup(lib, "CloseServiceHandle", api.CloseServiceHandle))
        return false;
    ServiceHandle manager(api, api.OpenSCManagerA(nullptr, nullptr, managerAccess));
    if (!manager) return false;
    ServiceHandle service(api, api.OpenServiceA(manager.get(), ServerServiceName, serviceAccess));
    if (!service) return false;
    return use(api, service.get());
}

bool StartServerService() {
    return UseServerService(ServiceCall::Start, GENERIC_EXECUTE, GENERIC_EXECUTE,
                            [](const ServiceApi& api, SC_HANDLE service) {
                                return api.StartServiceA(service, 0, nullptr) ||
                                       GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
                            });
}

bool StartServerProcess() {
    std::string path = HostExecutableFolder() + ServerProgramName;
    if (!FileExists(path)) return false;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(path.c_str(), nullptr, nullptr, nullptr, FALSE,
                        CREATE_DEFAULT_ERROR_MODE | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &info))
        return false;
    rtl::unique_handle process(info.hProcess);
    rtl::unique_handle thread(info.hThread);
    // A program that never becomes idle (or is not a GUI program) only costs the wait.
    WaitForInputIdle(process.get(), ServerProcessIdleWaitMs);
    return true;
}

// ---- The server's objects ----------------------------------------------------

rtl::ComPtr<IOrvellaServer> TOrvellaClient::CreateOrvellaServer() {
    rtl::ComPtr<net::TOrbProxy> root = GetRootObject("OrvellaServer", &net::NewOrbProxy<TOrvellaServerProxy>);
    if (!root) return {};
    return calls::Cast<IOrvellaServer>(root);
}

namespace calls {

namespace {

net::TOrbProxyClass ProxyClassOf(ServerInterface kind) {
    switch (kind) {
        case ServerInterface::Server: return &net::NewOrbProxy<TOrvellaServerProxy>;
        case ServerInterface::Admin: return &net::NewOrbProxy<TOrvellaServerAdminProxy>;
        case ServerInterface::Db: return &net::NewOrbProxy<TOrvellaServerDbProxy>;
        case ServerInterface::UserManager: return &net::NewOrbProxy<TOrvellaServerUserManagerProxy>;
        case ServerInterface::ObjectStorage: return &net::NewOrbProxy<TOrvellaServerObjectStorageProxy>;
        case ServerInterface::MapObjects: return &net::NewOrbProxy<TOrvellaServerMapObjectsProxy>;
        case ServerInterface::Modules: return &net::NewOrbProxy<TOrvellaServerModulesProxy>;
        case ServerInterface::AddonData: return &net::NewOrbProxy<TOrvellaServerAddonDataProxy>;
        case ServerInterface::RemoteComputer: return &net::NewOrbProxy<TOrvellaServerRemoteComputerProxy>;
    }
    OV_ASSERT(false, "Unknown server interface");
    return nullptr;
}

}  // namespace

rtl::ComPtr<net::TOrbProxy> ProxyFor(net::TOrbProxy& from, int32_t id, ServerInterface kind) {
    net::TOrbClient* client = from.GetClient();
    if (!client) throw net::ESimpleOrb();
    return client->FindOrCreateProxy(id, ProxyClassOf(kind));
}

}  // namespace calls

}  // namespace server_access
