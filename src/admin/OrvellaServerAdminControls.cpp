#include "admin/OrvellaServerAdminControls.h"

#include <windows.h>

#include <utility>

#include "ovlib/OvSysUtils.h"
#include "ovlib/ProgConfigs.h"
#include "ovlib/RefObjects.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Registry.h"

namespace admin {

using server_access::IOrvellaClient;
using server_access::IOrvellaServer;
using server_access::IOrvellaServerAdmin;

namespace {

// The older name of the server program.
constexpr const char* OldServerProgramName = "OrvellaSrv.exe";

// The connection's settings: no local port range, keep-alive off.
constexpr uint32_t KeepAliveTimeMs = 30000;
constexpr uint32_t KeepAliveIntervalMs = 10000;

}  // namespace

TOrvellaServerAdminControl::TOrvellaServerAdminControl() { LoadLocalInfo(); }

TOrvellaServerAdminControl::~TOrvellaServerAdminControl() {
    ReleaseRetired();
    Release(connection_);
}

void TOrvellaServerAdminControl::SetServerName(const std::string& Value) {
    ReleaseRetired();
    if (Value == serverName_) return;
    serverName_ = Value;
    ResetConnection();
}

void TOrvellaServerAdminControl::SetPort(int32_t Value) {
    ReleaseRetired();
    if (Value == port_) return;
    port_ = Value;
    ResetConnection();
}

void TOrvellaServerAdminControl::ResetConnection() {
    ReleaseRetired();
    localInfoLoaded_ = false;
    Release(connection_);
    rootFolder_.clear();
    serverInstalled_ = false;
    adminPassword_.clear();
}

bool TOrvellaServerAdminControl::IsLocalServer() const {
    return serverName_.empty() || ovlib::CompareText(serverName_, "localhost") == 0 ||
           ovlib::CompareText(serverName_, "127.0.0.1") == 0;
}

void TOrvellaServerAdminControl::LoadLocalInfo() {
    ReleaseRetired();
    if (localInfoLoaded_) return;
    serverInstalled_ = false;
    if (IsLocalServer()) {
        ReadInstallInfo();
        ReadServerConfig();
    }
    localInfoLoaded_ = true;
}

bool ReadInstallFolder(std::string& folder) {
    rtl::RegistryKey key;
    return key.Open(HKEY_LOCAL_MACHINE, InstallKeyPath, KEY_READ) == ERROR_SUCCESS &&
           key.ReadString(InstallRootFolderValue, folder) == ERROR_SUCCESS;
}

void TOrvellaServerAdminControl::ReadInstallInfo() {
    if (!ReadInstallFolder(rootFolder_)) return;
    const std::string root = ovlib::WithDelimiter(rootFolder_);
    serverInstalled_ = ovlib::FileExists(root + server_access::ServerProgramName) ||
                       ovlib::FileExists(root + OldServerProgramName);
}

void TOrvellaServerAdminControl::ReadServerConfig() {
    // A configuration that cannot be read leaves the fields as far as they were filled.
    try {
        ovlib::RefObjectOwner<ovlib::TProgConfig> config(
            new ovlib::TProgConfig(rootFolder_, "Kestrava", "Orvella", "OrvellaServer", true));
        if (!ovlib::FileExists(config->FilePath)) return;
        config->Update([&] {
            if (ovlib::TConfigElement* root = config->GetRoot()) {
                port_ = root->GetAttrInteger("port", DefaultServerPort);
                adminPassword_.clear();
                root->GetAttrScrambled("admin-password", adminPassword_);
            }
        });
    } catch (...) {
    }
}

std::string TOrvellaServerAdminControl::GetRootFolder() {
    LoadLocalInfo();
    return rootFolder_;
}

bool TOrvellaServerAdminControl::GetServerInstalled() {
    LoadLocalInfo();
    return serverInstalled_;
}

std::string TOrvellaServerAdminControl::GetAdminPassword() {
    LoadLocalInfo();
    return adminPassword_;
}

void TOrvellaServerAdminControl::Connect(bool AutoStart) {
    rtl::ComPtr<IOrvellaClient> client =
        server_access::ConnectToServer(serverName_, port_, net::EmptyPortRange, false, KeepAliveTimeMs,
                                       KeepAliveIntervalMs, AutoStart);
    client->Set_OnDisconnect([this](net::TClientSide& sender) { ClientDisconnected(sender); });
    connection_.Client = std::move(client);
}

rtl::ComPtr<IOrvellaClient> TOrvellaServerAdminControl::GetClient() {
    ReleaseRetired();
    if (!connection_.Client) {
        // A server that cannot be reached is an answer here, not a failure.
        try {
            Connect(false);
        } catch (...) {
        }
    }
    return connection_.Client;
}

rtl::ComPtr<IOrvellaServer> TOrvellaServerAdminControl::GetServer() {
    ReleaseRetired();
    if (!connection_.Server) {
        rtl::ComPtr<IOrvellaClient> client = GetClient();
        if (!client)
            throw rtl::Exception(rtl::Format("Ошибка подлючения к серверу данных Орвелла \"%s\"", serverName_));
        connection_.Server = client->CreateOrvellaServer();
    }
    return connection_.Server;
}

void TOrvellaServerAdminControl::OpenAdmin(const std::string& Password) {
    rtl::ComPtr<IOrvellaServer> server = GetServer();
    connection_.Admin = server->GetAdmin(server->AdminPasswordRequired() ? Password : std::string());
}

rtl::ComPtr<IOrvellaServerAdmin> TOrvellaServerAdminControl::GetServerAdmin() {
    ReleaseRetired();
    if (!connection_.Admin) throw rtl::Exception("Can't get OrvellaServerAdmin, no admin mode");
    return connection_.Admin;
}

bool TOrvellaServerAdminControl::GetActive() {
    LoadLocalInfo();
    if (connection_.Client) return true;
    bool running = false;
    if (GetServerInstalled() && QueryServerRunning(running)) return running;
    return static_cast<bool>(GetClient());
}

void TOrvellaServerAdminControl::SetActive(bool Value) {
    LoadLocalInfo();
    if (Value == GetActive()) return;
    if (Value) {
        Connect(true);
        return;
    }
    OV_ASSERT(false, "Not implement");
}

void TOrvellaServerAdminControl::ClientDisconnected(net::TClientSide& Sender) {
    Release(retired_);  // an earlier connection's, whose notice has long returned
    retired_ = std::move(connection_);
}

void TOrvellaServerAdminControl::ReleaseRetired() noexcept { Release(retired_); }

void TOrvellaServerAdminControl::Release(Connection& connection) noexcept {
    Connection old = std::move(connection);
    // A holder of one of its proxies may keep the connection alive: its later
    // end must not reach this control.
    if (old.Client) old.Client->Set_OnDisconnect({});
}

bool QueryServerService(bool& Running) {
    using namespace server_access;
    return UseServerService(ServiceCall::QueryStatus, GENERIC_READ, SERVICE_QUERY_STATUS,
                            [&](const ServiceApi& api, SC_HANDLE service) {
                                SERVICE_STATUS status{};
                                if (!api.QueryServiceStatus(service, &status)) return false;
                                Running = status.dwCurrentState == SERVICE_RUNNING;
                                return true;
                            });
}

bool QueryServerRunning(bool& Running) { return QueryServerService(Running); }

AdminAccess ChooseAdminAccess(TOrvellaServerAdminControl& control, const std::string& password) {
    if (!control.GetActive()) {
        if (control.GetServerInstalled()) {
            if (password != control.GetAdminPassword())
                throw rtl::Exception("Ошибка администрирования сервера данных: неверно задан пароль");
            return AdminAccess::Offline;
        }
        control.SetActive(true);
    }
    control.OpenAdmin(password);
    return AdminAccess::Online;
}

}  // namespace admin
