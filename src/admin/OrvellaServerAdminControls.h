#pragma once
// The administration control of one data server for one administrative
// operation, by default the local server: it finds the local installation
// (install folder, server program, the server configuration's port and stored
// administrator password), tells whether the server is installed and whether it
// is active, owns the connection to it and caches the server's root and
// administration interfaces.
#include <cstdint>
#include <string>

#include "net/SimpleNet.h"
#include "rtl/Interfaces.h"
#include "server_access/OrvellaServerProxy.h"
#include "server_access/OrvellaServerTlb.h"

namespace admin {

// The install key under HKEY_LOCAL_MACHINE and its value naming the install folder.
inline constexpr const char* InstallKeyPath = "Software\\Kestrava\\Orvella\\Install";
inline constexpr const char* InstallRootFolderValue = "RootFolder";
// The install folder named by the install key (opened read-only); false, and
// folder left alone, when the key or its value is missing.
bool ReadInstallFolder(std::string& folder);
// The server's port when nothing else names one.
inline constexpr int32_t DefaultServerPort = 3060;

// Used by one thread, the one that calls it; the disconnect notice reaches it
// only when that thread dispatches window messages.
class TOrvellaServerAdminControl {
public:
    // The local server on the default port, its local information loaded.
    TOrvellaServerAdminControl();
    ~TOrvellaServerAdminControl();
    TOrvellaServerAdminControl(const TOrvellaServerAdminControl&) = delete;
    TOrvellaServerAdminControl& operator=(const TOrvellaServerAdminControl&) = delete;

    // Empty for the local server.
    const std::string& ServerName() const noexcept { return serverName_; }
    int32_t Port() const noexcept { return port_; }
    // A value that differs (exactly) is stored and the connection reset.
    void SetServerName(const std::string& Value);
    void SetPort(int32_t Value);
    // Drops the connection and the interfaces and forgets the local information,
    // which the next query loads again.
    void ResetConnection();
    // An empty name, or "localhost" or "127.0.0.1" in any case (not trimmed).
    bool IsLocalServer() const;
    bool LocalInfoLoaded() const noexcept { return localInfoLoaded_; }
    // Once after creation or a reset: for the local server the install folder,
    // whether a server program is there, and the configuration's port and stored
    // password. Every failure leaves the fields as far as they were filled.
    void LoadLocalInfo();
    std::string GetRootFolder();
    bool GetServerInstalled();
    // The stored administrator password in clear; empty for a remote server.
    std::string GetAdminPassword();

    // The connection, made when there is none; nil when it cannot be made.
    rtl::ComPtr<server_access::IOrvellaClient> GetClient();
    // The server's root object; raises "Ошибка подлючения к серверу данных
    // Орвелла "<name>"" when there is no connection.
    rtl::ComPtr<server_access::IOrvellaServer> GetServer();
    // The administration object, obtained with Password when the server asks
    // for one and with the empty password otherwise; the server's refusal goes on.
    void OpenAdmin(const std::string& Password);
    // What OpenAdmin obtained; raises "Can't get OrvellaServerAdmin, no admin mode" before.
    rtl::ComPtr<server_access::IOrvellaServerAdmin> GetServerAdmin();
    // Connected; else, for an installed server whose service answers, whether the
    // service runs (nothing connects); else whether a connection can be made
    // (it stays open).
    bool GetActive();
    // True connects, starting the local server when it does not answer; the
    // failure goes on. False on an active server fails an assertion: stopping a
    // server is not supported.
    void SetActive(bool Value);
    // The connection's end, handed to it as its disconnect handler.
    void ClientDisconnected(net::TClientSide& Sender);

private:
    // The connection and the interfaces obtained through it. Members go in the
    // reverse order, so the interfaces go before the connection they hold.
    struct Connection {
        rtl::ComPtr<server_access::IOrvellaClient> Client;
        rtl::ComPtr<server_access::IOrvellaServer> Server;
        rtl::ComPtr<server_access::IOrvellaServerAdmin> Admin;
    };

    void ReadInstallInfo();
    void ReadServerConfig();
    // Connects (AutoStart: starting the local server when needed) and takes the connection.
    void Connect(bool AutoStart);
    // The connection ended by the server, kept since its notice: let go now.
    void ReleaseRetired() noexcept;
    static void Release(Connection& connection) noexcept;

    std::string serverName_;
    int32_t port_ = DefaultServerPort;
    std::string rootFolder_;
    bool serverInstalled_ = false;
    std::string adminPassword_;
    bool localInfoLoaded_ = false;
    Connection connection_;
    // The disconnect notice runs inside the connection's own window procedure,
    // where its last reference must not go: it moves the connection here, and
    // the next operation or the destructor lets it go once the notice has returned.
    Connection retired_;
};

// Whether the server's service could be asked for its state; Running then
// tells whether it runs, and is left alone otherwise.
bool QueryServerService(bool& Running);
// QueryServerService's answer.
bool QueryServerRunning(bool& Running);

// How one operation reaches the databases of the server a control points at:
// through its administration interface, or off-line in its configuration file.
enum class AdminAccess { Online, Offline };
// The choice for one operation. An active server gets its administration
// interface opened with password. An installed server that is not running is
// worked on off-line when password is the stored one, exactly; otherwise
// "Ошибка администрирования сервера данных: неверно задан пароль" is raised and
// nothing is touched. Any other is started (its failure goes on) and opened.
AdminAccess ChooseAdminAccess(TOrvellaServerAdminControl& control, const std::string& password);

}  // namespace admin
