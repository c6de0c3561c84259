#include "server_access/OrvellaServerTlb.h"

namespace server_access {

namespace {

// In the order of ServerInterface, so a kind is its own index.
constexpr InterfaceInfo interfaces[] = {
    {ServerInterface::Server, "IOrvellaServer", IOrvellaServer::Guid(), forms::Server},
    {ServerInterface::Admin, "IOrvellaServerAdmin", IOrvellaServerAdmin::Guid(), forms::Admin},
    {ServerInterface::Db, "IOrvellaServerDb", IOrvellaServerDb::Guid(), forms::Db},
    {ServerInterface::UserManager, "IOrvellaServerUserManager", IOrvellaServerUserManager::Guid(), forms::UserManager},
    {ServerInterface::ObjectStorage, "IOrvellaServerObjectStorage", IOrvellaServerObjectStorage::Guid(),
     forms::ObjectStorage},
    {ServerInterface::MapObjects, "IOrvellaServerMapObjects", IOrvellaServerMapObjects::Guid(), forms::MapObjects},
    {ServerInterface::Modules, "IOrvellaServerModules", IOrvellaServerModules::Guid(), forms::Modules},
    {ServerInterface::AddonData, "IOrvellaServerAddonData", IOrvellaServerAddonData::Guid(), forms::AddonData},
    {ServerInterface::RemoteComputer, "IOrvellaServerRemoteComputer", IOrvellaServerRemoteComputer::Guid(),
     forms::RemoteComputer},
};

constexpr bool InKindOrder() {
    for (size_t i = 0; i < std::size(interfaces); ++i)
        if (static_cast<size_t>(interfaces[i].kind) != i) return false;
    return true;
}
static_assert(InKindOrder());

}  // namespace

std::span<const InterfaceInfo> ServerInterfaces() { return interfaces; }

const InterfaceInfo& InfoOf(ServerInterface kind) {
    const auto index = static_cast<size_t>(kind);
    OV_ASSERT(index < std::size(interfaces), "Unknown server interface");
    return interfaces[index];
}

}  // namespace server_access
