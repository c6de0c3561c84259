// Registration through a running server: the location check, the registration,
// the data source and the "sem-location" extra information, undone on failure.
#include "admin/OrvellaDbRegistrators.h"

#include <cstdint>

#include "ovlib/GisLogs.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "server_access/OrvellaServerXMLRequests.h"

namespace admin {

namespace {

// The location check's answers that refuse a registration.
constexpr int32_t kNoDatabase = 0;
constexpr int32_t kLaterVersion = 5;

// One undo step that failed: the caller gets the failure that started the undo,
// so this one is only logged.
void LogUndoFailure(const char* step, const std::string& dbId) noexcept {
    try {
        std::string text;
        try {
            throw;
        } catch (const rtl::Exception& e) {
            text = e.Message();
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
            text = "unknown error";
        }
        if (ovlib::TLogFile* log = ovlib::ErrorLog())
            log->WriteFmt("Undo of the registration of database \"%s\": %s failed: %s", dbId, step, text);
    } catch (...) {
    }
}

}  // namespace

TOnLineDbRegistrator::TOnLineDbRegistrator(rtl::ComPtr<server_access::IOrvellaServer> AServer,
                                           rtl::ComPtr<server_access::IOrvellaServerAdmin> AAdmin)
    : Server(std::move(AServer)), Admin(std::move(AAdmin)) {}

void TOnLineDbRegistrator::CheckDbAvailable(const std::string& location) {
    const int32_t status = Admin->CheckDbLocation(location);
    if (status == kNoDatabase) throw rtl::Exception("По заданным параметрам база данных не найдена");
    if (status == kLaterVersion)
        throw rtl::Exception(
            "Указанное Вами местоположение содержит базу данных Орвелла более поздней версии чем сервер данных. "
            "Для работы с этой базой данных Вам необходимо обновить сервер данных Орвелла.");
}

void TOnLineDbRegistrator::RegisterDb(rtl::IXmlNode* Element, std::string& DbID) {
    rtl::ComPtr<IConnParams> spatial = GetSpatialParams(Element);
    if (!spatial) throw rtl::Exception("Can't find spatial params");
    const std::string location = MakeDbString(spatial.get());
    CheckDbAvailable(location);
    const std::string caption = Element->GetAttr("Caption", "Новая база данных");
    DbID = Admin->RegisterDb(location, caption);

    std::string createdDsn;
    try {
        std::string dsnName;
        if (rtl::ComPtr<ovlib::IXMLParams> dsn = GetDsnParams(Element, DbID, dsnName))
            createdDsn = dsnName = CreateSystemDsn(dsn.get(), dsnName);
        rtl::ComPtr<ovlib::IXMLParams> semLocation = MakeSemLocation(Element, dsnName);
        if (!semLocation) return;
        rtl::ComPtr<rtl::IXmlDocument> info = rtl::CreateXmlDocument("ExtraDbInfo");
        info->GetDocumentElement()->AppendChild(semLocation->GetNode().get());
        server_access::TServerXMLRequest request;
        request.Init(Server);
        request.SetExtraDbInformation(DbID, info.get());
    } catch (...) {
        UndoRegistration(DbID, createdDsn);
        throw;
    }
}

// Both steps run whatever the other did: a data source left behind would name a
// database the server no longer knows, and a registration left behind one
// nobody asked for.
void TOnLineDbRegistrator::UndoRegistration(const std::string& dbId, const std::string& createdDsn) noexcept {
    if (!createdDsn.empty()) {
        try {
            DeleteDsnIfExists(createdDsn, ovlib::TOdbcDsnKind::System);
        } catch (...) {
            LogUndoFailure("deleting the data source", dbId);
        }
    }
    try {
        Admin->UnRegisterDb(dbId);
    } catch (...) {
        LogUndoFailure("unregistering", dbId);
    }
}

void TOnLineDbRegistrator::UnRegisterDb(const std::string& DbID) {
    ovlib::CheckDbId(DbID);
    Admin->UnRegisterDb(DbID);
    TDbRegistrator::UnRegisterDb(DbID);
}

void TOnLineDbRegistrator::ChangeDbGenerator(const std::string& DbID) {
    try {
        server_access::TServerXMLRequest request;
        request.Init(Server);
        request.ChangeDbGenerator(DbID);
    } catch (...) {
        throw ChangeDbGeneratorError(DbID);
    }
}

rtl::Exception ChangeDbGeneratorError(const std::string& DbID) {
    return rtl::Exception(rtl::Format("Can't change generator for base \"%s\"\r\nError: %s", DbID,
                                      rtl::CaughtException().Message()));
}

}  // namespace admin
