// OrvellaServer.exe of the test bench: the stand-in data server as a program of
// its own, run either as a plain program (what the library starts from the host
// executable's folder) or as the Windows service "OrvellaServerService".
//
//   OrvellaServer.exe [--service] [--port N] [--delay MS] [--password P]
//                     [--state FILE] [--journal FILE]
//
// --delay makes it wait before it listens, as a real server busy loading its
// databases does: a service whose start was accepted is not listening yet.
//
// It serves the stand-in's administration model (root object "OrvellaServer"
// with the id StandInProgramRootId, administration object StandInProgramAdminId).
// --password sets the administration password it asks for (none without it);
// --state writes the model's state file to FILE at the start and after every
// change; --journal writes its journal by method name to FILE at the start and
// after every request.
//
// It listens on 127.0.0.1 and relays each connection to the packet-level stand-in
// server (tests/support) running inside it. The port comes from --port, else from
// the environment variable ORVELLA_STANDIN_PORT (the library starts the program
// without a command line but with the caller's environment, so each test process
// tells its own instance its port), else 3060, the server's default port.
//
// It is a GUI-subsystem program: the library waits for the program it starts with
// WaitForInputIdle, which returns once a GUI program's message loop waits for
// input and fails at once for a console program. The program listens before it
// enters its loop, so a start that returns found it listening. Like the real
// server it shows an indicator window (hidden here); WM_QUIT posted to it ends the
// program.
//
// A plain program is stopped by a test through the named event
// "OrvellaServerHost.Stop.<port>"; it owns the named mutex
// "OrvellaServerHost.Alive.<port>" until it has stopped listening, so a test can
// wait for it to be gone. The service is stopped through the service control
// manager.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtl/Handles.h"
#include "support/StandInProgram.h"
#include "support/StandInServer.h"

namespace {

constexpr const char* ServiceName = "OrvellaServerService";
constexpr int DefaultPort = 3060;

struct Options {
    bool service = false;
    int port = DefaultPort;
    DWORD delayMs = 0;
    std::string password, stateFile, journalFile;
};

bool ParseNumber(const char* text, long lo, long hi, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return *text && !*end && value >= lo && value <= hi;
}

bool ParsePort(const char* text, int& port) {
    long value;
    if (!ParseNumber(text, 1, 65535, value)) return false;
    port = static_cast<int>(value);
    return true;
}

bool ParseOptions(Options& options) {
    const char* env = std::getenv(testing_support::StandInPortVariable);
    if (env && !ParsePort(env, options.port)) return false;
    for (int i = 1; i < __argc; ++i) {
        if (std::strcmp(__argv[i], "--service") == 0) {
            options.service = true;
        } else if (std::strcmp(__argv[i], "--port") == 0 && i + 1 < __argc) {
            if (!ParsePort(__argv[++i], options.port)) return false;
        } else if (std::strcmp(__argv[i], "--delay") == 0 && i + 1 < __argc) {
            long ms;
            if (!ParseNumber(__argv[++i], 0, 60000, ms)) return false;
            options.delayMs = static_cast<DWORD>(ms);
        } else if (std::strcmp(__argv[i], "--password") == 0 && i + 1 < __argc) {
            options.password = __argv[++i];
        } else if (std::strcmp(__argv[i], "--state") == 0 && i + 1 < __argc) {
            options.stateFile = __argv[++i];
        } else if (std::strcmp(__argv[i], "--journal") == 0 && i + 1 < __argc) {
            options.journalFile = __argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

// Listens on 127.0.0.1:port and relays every connection, byte for byte and with
// half-closes passed on, to the in-process stand-in server, which listens on a
// port of its own choosing. One thread serves all connections.
class Server {
public:
    ~Server() { Stop(); }

    bool Start(const Options& options) {
        Sleep(options.delayMs);
        try {
            standIn_ = std::make_unique<standin::StandInServer>();
        } catch (const std::exception&) {
            return false;
        }
        standIn_->ServeAdministration(testing_support::StandInProgramRootId, testing_support::StandInProgramAdminId);
        standIn_->SetAdminPassword(options.password);
        if (!options.stateFile.empty()) standIn_->WriteStateTo(options.stateFile);
        if (!options.journalFile.empty()) standIn_->WriteMethodJournalTo(options.journalFile);
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
        started_ = true;
        listener_.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address = Loopback(options.port);
        if (!listener_ || bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_.get(), SOMAXCONN) != 0) {
            listener_.reset();
            return false;
        }
        worker_ = std::thread([this] { Serve(); });
        return true;
    }

    void Stop() {
        stopping_ = true;
        if (worker_.joinable()) worker_.join();
        links_.clear();
        listener_.reset();
        if (started_) WSACleanup();
        started_ = false;
        standIn_.reset();
    }

private:
    // One relayed connection: the client's socket and ours to the stand-in.
    struct Link {
        rtl::unique_socket end[2];
        bool readClosed[2] = {false, false};
        bool broken = false;
        bool Done() const { return broken || (readClosed[0] && readClosed[1]); }
    };

    static sockaddr_in Loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<u_short>(port));
        return address;
    }

    static void NoDelay(SOCKET s) {
        int on = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    }

    void Accept() {
        auto link = std::make_unique<Link>();
        link->end[0].reset(accept(listener_.get(), nullptr, nullptr));
        if (!link->end[0]) return;
        link->end[1].reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in upstream = Loopback(standIn_->Port());
        if (!link->end[1] ||
            connect(link->end[1].get(), reinterpret_cast<sockaddr*>(&upstream), sizeof upstream) != 0)
            return;
        NoDelay(link->end[0].get());
        NoDelay(link->end[1].get());
        links_.push_back(std::move(link));
    }

    // Moves what side from has to the other side; a close is passed on as a half-close.
    static void Pump(Link& link, int from) {
        char buffer[64 * 1024];
        int n = recv(link.end[from].get(), buffer, sizeof buffer, 0);
        SOCKET to = link.end[1 - from].get();
        if (n == 0) {
            link.readClosed[from] = true;
            shutdown(to, SD_SEND);
            return;
        }
        if (n < 0) {
            link.broken = true;
            return;
        }
        for (int sent = 0; sent < n;) {
            int k = send(to, buffer + sent, n - sent, 0);
            if (k <= 0) {
                link.broken = true;
                return;
            }
            sent += k;
        }
    }

    void Serve() {
        while (!stopping_) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(listener_.get(), &readable);
            for (auto& link : links_)
                for (int i = 0; i < 2; ++i)
                    if (!link->readClosed[i]) FD_SET(link->end[i].get(), &readable);
            timeval tick{0, 50 * 1000};
            if (select(0, &readable, nullptr, nullptr, &tick) <= 0) continue;
            for (auto& link : links_)
                for (int i = 0; i < 2; ++i)
                    if (!link->readClosed[i] && !link->broken && FD_ISSET(link->end[i].get(), &readable))
                        Pump(*link, i);
            std::erase_if(links_, [](const std::unique_ptr<Link>& link) { return link->Done(); });
            if (FD_ISSET(listener_.get(), &readable) && 2 * links_.size() + 3 < FD_SETSIZE) Accept();
        }
    }

    std::unique_ptr<standin::StandInServer> standIn_;
    rtl::unique_socket listener_;
    std::vector<std::unique_ptr<Link>> links_;
    std::thread worker_;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
};

Options g_options;

// ---- plain program ----------------------------------------------------------

LRESULT CALLBACK IndicatorProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(window, message, w, l);
}

rtl::unique_hwnd CreateIndicator(HINSTANCE instance) {
    WNDCLASSA cls{};
    cls.lpfnWndProc = IndicatorProc;
    cls.hInstance = instance;
    cls.lpszClassName = "CLS:OrVELLA.Server.Indicator";
    RegisterClassA(&cls);
    return rtl::unique_hwnd(CreateWindowA(cls.lpszClassName, "WND:OrVELLA.Server.Indicator", WS_OVERLAPPED,
                                          0, 0, 0, 0, nullptr, nullptr, instance, nullptr));
}

int RunProgram(HINSTANCE instance) {
    using namespace testing_support;
    rtl::unique_handle alive(CreateMutexA(nullptr, TRUE, StandInAliveMutexName(g_options.port).c_str()));
    rtl::unique_handle stop(CreateEventA(nullptr, TRUE, FALSE, StandInStopEventName(g_options.port).c_str()));
    if (!alive || !stop) return 3;
    int result = 0;
    {
        Server server;
        if (!server.Start(g_options)) {
            result = 2;
        } else {
            rtl::unique_hwnd indicator = CreateIndicator(instance);
            HANDLE stopEvent = stop.get();
            for (bool running = true; running;) {
                DWORD wait = MsgWaitForMultipleObjects(1, &stopEvent, FALSE, INFINITE, QS_ALLINPUT);
                if (wait != WAIT_OBJECT_0 + 1) break;
                MSG msg;
                while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    if (msg.message == WM_QUIT) {
                        running = false;
                        break;
                    }
                    TranslateMessage(&msg);
                    DispatchMessageA(&msg);
                }
            }
        }
    }
    ReleaseMutex(alive.get());
    return result;
}

// ---- service ----------------------------------------------------------------

SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
HANDLE g_serviceStop = nullptr;

void ReportStatus(DWORD state, DWORD exitCode = NO_ERROR) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exitCode;
    status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 5000;
    SetServiceStatus(g_statusHandle, &status);
}

DWORD WINAPI ServiceControl(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        ReportStatus(SERVICE_STOP_PENDING);
        SetEvent(g_serviceStop);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
    g_statusHandle = RegisterServiceCtrlHandlerExA(ServiceName, ServiceControl, nullptr);
    if (!g_statusHandle) return;
    ReportStatus(SERVICE_START_PENDING);
    rtl::unique_handle stop(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    g_serviceStop = stop.get();
    Server server;
    if (!stop || !server.Start(g_options)) {
        ReportStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
        return;
    }
    ReportStatus(SERVICE_RUNNING);
    WaitForSingleObject(stop.get(), INFINITE);
    server.Stop();
    ReportStatus(SERVICE_STOPPED);
}

int RunService() {
    char name[] = "OrvellaServerService";
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 4;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    if (!ParseOptions(g_options)) return 1;
    return g_options.service ? RunService() : RunProgram(instance);
}
