#include "support/StandInProgram.h"

#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "rtl/Handles.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

namespace testing_support {

namespace {

constexpr const char* ServiceName = "OrvellaServerService";

struct WinsockUse {
    WinsockUse() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUse() { WSACleanup(); }
};

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    return address;
}

// Waits until pred holds, polling every 20 ms, at most timeoutMs.
template <typename Pred>
bool Poll(Pred pred, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (pred()) return true;
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(20);
    }
}

rtl::unique_schandle OpenManager() {
    return rtl::unique_schandle(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
}

DWORD QueryState(SC_HANDLE service) {
    SERVICE_STATUS status{};
    return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

}  // namespace

std::string StandInStopEventName(int port) {
    std::string name = "OrvellaServerHost.Stop.";
    return name.append(std::to_string(port));
}

std::string StandInAliveMutexName(int port) {
    std::string name = "OrvellaServerHost.Alive.";
    return name.append(std::to_string(port));
}

// The port is often bound by another process, a moment later. Ports the system
// hands out itself (a bind to port 0, the local end of every connection the
// bench makes) come from its ephemeral range, so one of those could take the
// port in between; these come from below it, in an order of this process's own.
int FreeLoopbackPort() {
    constexpr unsigned First = 20000, Count = 12000;
    static std::atomic<unsigned> next{GetCurrentProcessId() * 7919u + GetTickCount()};
    WinsockUse winsock;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = static_cast<int>(First + next.fetch_add(4099u) % Count);
        rtl::unique_socket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        const sockaddr_in address = Loopback(port);
        if (s && bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return port;
    }
    return 0;
}

bool Accepts(int port) {
    WinsockUse winsock;
    rtl::unique_socket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address = Loopback(port);
    return s && connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

namespace {

bool ReadAll(SOCKET s, char* out, int size) {
    for (int got = 0; got < size;) {
        int n = recv(s, out + got, size - got, 0);
        if (n <= 0) return false;
        got += n;
    }
    return true;
}

bool ReadPacket(SOCKET s, standin::Packet& p) {
    char header[20];
    if (!ReadAll(s, header, sizeof header)) return false;
    standin::ByteReader r(std::string_view(header, sizeof header));
    p.kind = r.I32();
    p.requestId = r.I32();
    p.receiver = r.I32();
    p.command = r.I32();
    int32_t length = r.I32();
    if (length < 0 || length > 1024) return false;
    p.data.resize(static_cast<size_t>(length));
    return ReadAll(s, p.data.data(), length);
}

}  // namespace

bool EchoesARequest(int port) {
    WinsockUse winsock;
    rtl::unique_socket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address = Loopback(port);
    if (!s || connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    std::string request = standin::EncodePacket({standin::Request, 7, 0, 3, "ping"});
    if (send(s.get(), request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size()))
        return false;
    standin::Packet data, end;
    return ReadPacket(s.get(), data) && ReadPacket(s.get(), end) && data.kind == standin::ResponseData &&
           data.requestId == 7 && data.data == "ping" && end.kind == standin::ResponseEnd && end.requestId == 7;
}

bool WaitAccepts(int port, DWORD timeoutMs) {
    return Poll([&] { return Accepts(port); }, timeoutMs);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
    char buffer[1024];
    DWORD n = GetEnvironmentVariableA(name_.c_str(), buffer, sizeof buffer);
    had_ = n > 0 && n < sizeof buffer;
    if (had_) old_.assign(buffer, n);
    SetEnvironmentVariableA(name_.c_str(), value.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
    SetEnvironmentVariableA(name_.c_str(), had_ ? old_.c_str() : nullptr);
}

bool StopStandInProgram(int port, DWORD timeoutMs) {
    rtl::unique_handle alive(OpenMutexA(SYNCHRONIZE, FALSE, StandInAliveMutexName(port).c_str()));
    rtl::unique_handle stop(OpenEventA(EVENT_MODIFY_STATE, FALSE, StandInStopEventName(port).c_str()));
    if (!alive || !stop) return false;
    SetEvent(stop.get());
    DWORD wait = WaitForSingleObject(alive.get(), timeoutMs);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return false;
    ReleaseMutex(alive.get());
    return true;
}

int EndLeftoverStandInPrograms() {
    rtl::unique_file snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return 0;
    int ended = 0;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more; more = Process32Next(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID != GetCurrentProcessId() || lstrcmpiA(entry.szExeFile, "OrvellaServer.exe") != 0)
            continue;
        rtl::unique_handle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID));
        if (process && TerminateProcess(process.get(), 1)) {
            WaitForSingleObject(process.get(), 10000);
            ++ended;
        }
    }
    return ended;
}

std::string StandInProgramPath() { return ExeFolder() + "OrvellaServer.exe"; }

StandInProgramProcess::StandInProgramProcess(int port, const StandInOptions& options) : port_(port) {
    const std::string program = StandInProgramPath();
    process_ = StartProcess(program, "\"" + program + "\" " + StandInArguments(port, options));
    if (!process_) return;
    listening_ = WaitForInputIdle(process_.get(), 10000) == 0 && WaitAccepts(port, 10000);
    if (!listening_) ADD_FAILURE() << "the stand-in program did not come to listen on port " << port;
}

StandInProgramProcess::~StandInProgramProcess() {
    if (process_ && WaitForExit(0) == STILL_ACTIVE) StopStandInProgram(port_);
}

DWORD StandInProgramProcess::WaitForExit(DWORD timeoutMs) const {
    DWORD code = STILL_ACTIVE;
    if (process_ && WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process_.get(), &code);
    return code;
}

StandInProgramLock::StandInProgramLock()
    : mutex_(CreateMutexA(nullptr, FALSE, "OrvellaAdminControls.Bench.StandInProgram")) {
    // An abandoned lock (a test that crashed) is taken over.
    if (mutex_) WaitForSingleObject(mutex_.get(), INFINITE);
}

StandInProgramLock::~StandInProgramLock() {
    if (mutex_) ReleaseMutex(mutex_.get());
}

ServerServiceLock::ServerServiceLock()
    : mutex_(CreateMutexA(nullptr, FALSE, "OrvellaAdminControls.Bench.ServerService")) {
    // An abandoned lock (a test that crashed) is taken over; RemoveServerService clears its leftovers.
    if (mutex_) WaitForSingleObject(mutex_.get(), INFINITE);
}

ServerServiceLock::~ServerServiceLock() {
    if (mutex_) ReleaseMutex(mutex_.get());
}

void RemoveServerService() {
    rtl::unique_schandle manager = OpenManager();
    if (!manager) return;
    rtl::unique_schandle service(OpenServiceA(manager.get(), ServiceName, SERVICE_ALL_ACCESS));
    if (!service) return;
    SERVICE_STATUS status{};
    if (QueryState(service.get()) != SERVICE_STOPPED) ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    Poll([&] { return QueryState(service.get()) == SERVICE_STOPPED; }, 10000);
    DeleteService(service.get());
}

namespace {

// One argument as the C run-time's command-line parser reads it back: in quotes,
// a quote escaped by a backslash, and backslashes before a quote (or the closing
// one) doubled.
std::string Quoted(const std::string& value) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : value) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out += '"';
}

}  // namespace

std::string StandInArguments(int port, const StandInOptions& options) {
    std::string arguments = "--port " + std::to_string(port);
    if (options.delayMs) arguments.append(" --delay ").append(std::to_string(options.delayMs));
    if (!options.password.empty()) arguments.append(" --password ").append(Quoted(options.password));
    if (!options.stateFile.empty()) arguments.append(" --state ").append(Quoted(options.stateFile));
    if (!options.journalFile.empty()) arguments.append(" --journal ").append(Quoted(options.journalFile));
    return arguments;
}

StandInService::StandInService(int port, DWORD delayMs) : StandInService(port, [&] {
    StandInOptions options;
    options.delayMs = delayMs;
    return options;
}()) {}

StandInService::StandInService(int port, const StandInOptions& options) {
    RemoveServerService();
    rtl::unique_schandle manager = OpenManager();
    if (!manager) return;
    std::string command = "\"";
    command.append(ExeFolder()).append("OrvellaServer.exe\" --service ").append(StandInArguments(port, options));
    rtl::unique_schandle service(CreateServiceA(manager.get(), ServiceName, ServiceName, SERVICE_ALL_ACCESS,
                                                SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                                SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                                nullptr, nullptr));
    installed_ = static_cast<bool>(service);
}

StandInService::~StandInService() {
    if (installed_) RemoveServerService();
}

DWORD StandInService::State() const {
    rtl::unique_schandle manager = OpenManager();
    if (!manager) return 0;
    rtl::unique_schandle service(OpenServiceA(manager.get(), ServiceName, SERVICE_QUERY_STATUS));
    return service ? QueryState(service.get()) : 0;
}

bool StandInService::WaitState(DWORD state, DWORD timeoutMs) const {
    return Poll([&] { return State() == state; }, timeoutMs);
}

DWORD StandInService::Start() const {
    rtl::unique_schandle manager = OpenManager();
    if (!manager) return GetLastError();
    rtl::unique_schandle service(OpenServiceA(manager.get(), ServiceName, SERVICE_START));
    if (!service) return GetLastError();
    return StartServiceA(service.get(), 0, nullptr) ? 0 : GetLastError();
}

}  // namespace testing_support
