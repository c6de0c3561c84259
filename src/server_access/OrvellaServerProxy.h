#pragma once
// One entry to a data server for the administration code: ConnectToServer
// connects to a server address and, for the local machine, starts the server
// (as its Windows service, else as the program beside the host executable) and
// connects again. The connection is handed out as IOrvellaClient.
#include <cstdint>
#include <string>
#include <string_view>

#include "net/SimpleNet.h"
#include "net/SimpleOrb.h"
#include "rtl/Interfaces.h"

namespace server_access {

// The connection as the administration code holds it. The server's root object
// (CreateOrvellaServer) follows as the next slot together with its proxy class.
struct IOrvellaClient : IUnknown {
    static constexpr GUID Guid() {
        return {0x659159BE, 0xA45F, 0x4250, {0xAA, 0x63, 0x5E, 0xEB, 0x39, 0x14, 0x14, 0xE6}};
    }
    virtual void Set_OnDisconnect(net::TNotifyEvent Value) = 0;
    virtual void Set_OnMessage(net::TOnServerMessage Value) = 0;
    // Delivers the queued server messages now.
    virtual void ProcessMessages() = 0;
};

// The remote-object client behind IOrvellaClient; it lives as long as
// references to it (its interface's and its proxies') exist.
class TOrvellaClient : public net::TOrbClient, public IOrvellaClient {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return net::TOrbClient::QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return net::TOrbClient::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return net::TOrbClient::Release(); }

    void Set_OnDisconnect(net::TNotifyEvent Value) override { OnServerDisconnect = std::move(Value); }
    void Set_OnMessage(net::TOnServerMessage Value) override { OnServerMessage = std::move(Value); }
    void ProcessMessages() override { ProcessServerMessages(); }

protected:
    void* FindInterface(const GUID& iid) noexcept override {
        if (rtl::SameGuid(iid, IOrvellaClient::Guid())) return static_cast<IOrvellaClient*>(this);
        return net::TOrbClient::FindInterface(iid);
    }
};

// After a start of the local server, how long the connection is tried again
// (a started service listens only some time after its start was accepted), and
// the pause between the attempts.
inline constexpr uint32_t ServerStartConnectWaitMs = 30000;
inline constexpr uint32_t ServerStartConnectPauseMs = 100;

// A connected client for Address (its port, else DefaultPort). When the
// connection fails, AutoStart is set, the address is the local machine and a
// start of the local server was made, the connection is tried again until it
// succeeds or ServerStartConnectWaitMs have passed, and the last failure is
// raised; otherwise the first failure is raised unchanged.
rtl::ComPtr<IOrvellaClient> ConnectToServer(const std::string& Address, int32_t DefaultPort,
                                            const net::TPortRange& LocalPortRange, bool KeepAliveOn,
                                            uint32_t KeepAliveTime, uint32_t KeepAliveInterval, bool AutoStart);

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
