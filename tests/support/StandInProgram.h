#pragma once
// The stand-in server program OrvellaServer.exe (built beside the test
// executables) run as a plain program or as the Windows service
// "OrvellaServerService" of the bench's Wine prefix.
#include <windows.h>

#include <cstdint>
#include <string>

#include "rtl/Handles.h"

namespace testing_support {

// Tells a stand-in program started by this process (without a command line)
// which port to listen on.
constexpr const char* StandInPortVariable = "ORVELLA_STANDIN_PORT";

// The object ids of the administration model the program serves.
constexpr int32_t StandInProgramRootId = 1;
constexpr int32_t StandInProgramAdminId = 2;

// What the program is started with beside its port (each option only when set).
struct StandInOptions {
    DWORD delayMs = 0;         // --delay: the wait before it listens
    std::string password;      // --password: the administration password it asks for
    std::string stateFile;     // --state: where it keeps the model's state file
    std::string journalFile;   // --journal: where it keeps its journal by method name
};

// The program's command line after its quoted path: "--port N", then the options set,
// each value quoted so that the program reads it back byte for byte.
std::string StandInArguments(int port, const StandInOptions& options);

// The named objects of a plain stand-in program listening on port: the event
// that stops it, and the mutex it owns until it has stopped listening.
std::string StandInStopEventName(int port);
std::string StandInAliveMutexName(int port);

// A loopback port that could be bound just now (then released), taken below the
// system's ephemeral range.
int FreeLoopbackPort();
// True when a connection to 127.0.0.1:port is accepted.
bool Accepts(int port);
// True when the server on 127.0.0.1:port answers a request that has no scripted
// reply the way the stand-in does: its payload back as one data block, then the end.
bool EchoesARequest(int port);
// Polls Accepts until it holds or timeoutMs has passed.
bool WaitAccepts(int port, DWORD timeoutMs);

// Sets an environment variable of this process for the lifetime of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_;
};

// Stops a stand-in program listening on port: signals its stop event and waits
// until it has stopped. False when no such program runs or it does not stop.
bool StopStandInProgram(int port, DWORD timeoutMs = 10000);

// A plain stand-in program shows the server's indicator window, which the
// installer's action closes by its class and title, whoever's it is: every test
// that runs a plain program or closes the indicator holds this lock (a named
// mutex across the test processes; taken after the other locks of the bench).
class StandInProgramLock {
public:
    StandInProgramLock();
    ~StandInProgramLock();
    StandInProgramLock(const StandInProgramLock&) = delete;
    StandInProgramLock& operator=(const StandInProgramLock&) = delete;

private:
    rtl::unique_handle mutex_;
};

// Ends, at the end of a test, every stand-in program this process started that
// still runs (a failed test would leave it behind, and a Wine child keeps the
// test runner's output pipe open). Returns how many it ended.
int EndLeftoverStandInPrograms();
// Holds the programs' lock for the test's run and ends the leftovers at its end.
class StandInProgramCleanup {
public:
    StandInProgramCleanup() = default;
    ~StandInProgramCleanup() { EndLeftoverStandInPrograms(); }
    StandInProgramCleanup(const StandInProgramCleanup&) = delete;
    StandInProgramCleanup& operator=(const StandInProgramCleanup&) = delete;

private:
    StandInProgramLock lock_;
};

// The stand-in program beside the test executables.
std::string StandInProgramPath();

// The plain stand-in program started here with --port port and the options, for
// the lifetime of the object: waited for until its message loop runs and it
// listens (a start that does not get there fails the running test); stopped at
// the end when it still runs. The caller holds a StandInProgramCleanup.
class StandInProgramProcess {
public:
    explicit StandInProgramProcess(int port, const StandInOptions& options = {});
    ~StandInProgramProcess();
    StandInProgramProcess(const StandInProgramProcess&) = delete;
    StandInProgramProcess& operator=(const StandInProgramProcess&) = delete;

    bool Listening() const { return listening_; }
    // Waits at most timeoutMs for the program to end: its exit code, or
    // STILL_ACTIVE while it runs.
    DWORD WaitForExit(DWORD timeoutMs) const;

private:
    int port_;
    rtl::unique_handle process_;
    bool listening_ = false;
};

// The server's service is one per Wine prefix while ctest runs test executables
// in parallel: every test that creates, starts or relies on the absence of the
// service holds this lock (a named mutex) for its whole run.
class ServerServiceLock {
public:
    ServerServiceLock();
    ~ServerServiceLock();
    ServerServiceLock(const ServerServiceLock&) = delete;
    ServerServiceLock& operator=(const ServerServiceLock&) = delete;

private:
    rtl::unique_handle mutex_;
};

// Stops and deletes the server's service when it exists; the caller holds the lock.
void RemoveServerService();

// The stand-in program installed as the service "OrvellaServerService" with
// --service --port port and the options (--delay delayMs before it listens),
// demand start, for the lifetime of the object; stopped and deleted again at the
// end. The caller holds the lock.
class StandInService {
public:
    explicit StandInService(int port, DWORD delayMs = 0);
    StandInService(int port, const StandInOptions& options);
    ~StandInService();
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    bool Installed() const { return installed_; }
    // The service's current state (SERVICE_RUNNING...), 0 when it cannot be read.
    DWORD State() const;
    // Polls State until it is state or timeoutMs has passed.
    bool WaitState(DWORD state, DWORD timeoutMs) const;
    // Starts it through the service control manager; the system's error code, 0 on success.
    DWORD Start() const;

private:
    bool installed_ = false;
};

}  // namespace testing_support
