#pragma once
// One entry to a data server for the administration code: the address helpers
// and the start of the local server, as its Windows service or as the program
// beside the host executable.
#include <cstdint>
#include <string_view>

namespace server_access {

// The name of the server's Windows service and of its program.
inline constexpr const char* ServerServiceName = "OrvellaServerService";
inline constexpr const char* ServerProgramName = "OrvellaServer.exe";
// How long the start of the program waits for it to become idle.
inline constexpr uint32_t ServerProcessIdleWaitMs = 30000;

// The decimal port after the first ":" of Address; Default when there is no
// ":" or the rest does not convert ("srv:4000" gives 4000, "srv:" Default).
int32_t ExtractPort(std::string_view Address, int32_t Default);

// True for the local machine: an address that is empty once blanks and control
// characters are trimmed, exactly "127.0.0.1", or "localhost" after trimming
// (case-sensitive). An address that carries a port is never local.
bool IsLocalServerAddress(std::string_view Address);

// Starts the service, else the program; True when a start was made.
bool StartLocalServer();

// Asks the service control manager to start the server's service; True when
// the start was accepted or the service already runs. Does not wait for the
// service to run. advapi32 is loaded at run time.
bool StartServerService();

// Starts the server program from the host executable's folder (not this
// library's) and waits up to ServerProcessIdleWaitMs for it to become idle;
// False when the program is absent or cannot be started.
bool StartServerProcess();

}  // namespace server_access
