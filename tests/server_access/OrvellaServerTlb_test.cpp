#include "server_access/OrvellaServerTlb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "support/TestUtils.h"

namespace {

using testing_support::SlotOf;

using namespace server_access;

std::string GuidText(const GUID& guid) {
    wchar_t wide[40] = {};
    StringFromGUID2(guid, wide, 40);
    std::string text;
    for (const wchar_t* p = wide; *p; ++p) text += static_cast<char>(*p);
    return text;
}

const char* KindText(Kind kind) {
    switch (kind) {
        case Kind::Integer: return "Integer";
        case Kind::String: return "string";
        case Kind::Variant: return "Variant";
        case Kind::VarString: return "var string";
        case Kind::Boolean: return "Boolean";
    }
    return "?";
}

std::string ListText(const Kinds& kinds) {
    std::string text;
    for (Kind k : kinds) text += (text.empty() ? "" : ", ") + std::string(KindText(k));
    return text;
}

// A row in the words of the command tables: "<payload> | <result>".
std::string Describe(const MethodForm& form) {
    std::string text;
    switch (PayloadOf(form)) {
        case Payload::None: text = "none"; break;
        case Payload::Raw: text = "raw"; break;
        case Payload::Marshalled: text = "marshalled: " + ListText(form.args); break;
    }
    text += " | ";
    switch (form.result) {
        case Result::Dropped: text += "dropped"; break;
        case Result::Whole: text += "whole payload"; break;
        case Result::Values: text += "values: " + ListText(form.outputs); break;
        case Result::Reader: text += "reader"; break;
        case Result::Interface: {
            const InterfaceInfo& info = InfoOf(form.handedOut);
            text += std::string(info.name) + " " + GuidText(info.guid);
            break;
        }
    }
    return text;
}

TEST(OrvellaServerTlb, InterfacesHaveTheirGuidsAndCommandsOneToN) {
    struct Row {
        ServerInterface kind;
        const char* name;
        GUID declared;
        const char* guid;
        size_t methods;
    };
    const Row rows[] = {
        {ServerInterface::Server, "IOrvellaServer", IOrvellaServer::Guid(), "{FB5F7D26-8385-11D1-9735-00C0582075AB}", 8},
        {ServerInterface::Admin, "IOrvellaServerAdmin", IOrvellaServerAdmin::Guid(),
         "{0D3A1D1F-2B0C-11D4-974B-000021C6D845}", 12},
        {ServerInterface::Db, "IOrvellaServerDb", IOrvellaServerDb::Guid(), "{D71257B3-83A4-11D1-9736-00C0582075AB}",
         29},
        {ServerInterface::UserManager, "IOrvellaServerUserManager", IOrvellaServerUserManager::Guid(),
         "{CCC2A454-54A3-48EA-BFEE-87792EF6275A}", 21},
        {ServerInterface::ObjectStorage, "IOrvellaServerObjectStorage", IOrvellaServerObjectStorage::Guid(),
         "{FB5F7D2C-8385-11D1-9735-00C0582075AB}", 8},
        {ServerInterface::MapObjects, "IOrvellaServerMapObjects", IOrvellaServerMapObjects::Guid(),
         "{53E0836B-2860-43EB-B6F0-EFCDDF357E1F}", 11},
        {ServerInterface::Modules, "IOrvellaServerModules", IOrvellaServerModules::Guid(),
         "{76ECF640-4C07-4402-8E6E-050BFAE008C0}", 7},
        {ServerInterface::AddonData, "IOrvellaServerAddonData", IOrvellaServerAddonData::Guid(),
         "{B954355D-33E5-4508-98C2-9FCFEFB99289}", 6},
        {ServerInterface::RemoteComputer, "IOrvellaServerRemoteComputer", IOrvellaServerRemoteComputer::Guid(),
         "{6E409F01-1192-11D2-964C-00C0582075AB}", 6},
    };
    ASSERT_EQ(std::size(rows), ServerInterfaces().size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const InterfaceInfo& info = InfoOf(row.kind);
        EXPECT_STREQ(row.name, info.name);
        EXPECT_EQ(row.guid, GuidText(row.declared));
        EXPECT_EQ(row.guid, GuidText(info.guid));
        ASSERT_EQ(row.methods, info.methods.size());
        std::set<std::string> names;
        for (size_t i = 0; i < info.methods.size(); ++i) {
            EXPECT_EQ(static_cast<int32_t>(i + 1), info.methods[i].command);
            EXPECT_TRUE(names.insert(info.methods[i].name).second) << info.methods[i].name;
        }
    }
}

// The declared methods sit in the slot of their command (command + 2, after the
// three IUnknown slots) and carry the name of their table row; the last method of
// each interface fixes its length.
TEST(OrvellaServerTlb, DeclaredMethodsSitInTheSlotOfTheirCommand) {
    struct Row {
        const char* method;
        size_t slot;
        std::span<const MethodForm> table;
        int32_t command;
    };
#define SLOT(I, M, table, command) {#M, SlotOf(&I::M), table, command}
    const Row rows[] = {
        SLOT(IOrvellaServer, Command1, forms::Server, 1),
        SLOT(IOrvellaServer, GetDb, forms::Server, 4),
        SLOT(IOrvellaServer, GetAdmin, forms::Server, 6),
        SLOT(IOrvellaServer, AdminPasswordRequired, forms::Server, 7),
        SLOT(IOrvellaServer, ProcessXMLRequest, forms::Server, 8),
        SLOT(IOrvellaServerAdmin, RegisterDb, forms::Admin, 1),
        SLOT(IOrvellaServerAdmin, UnRegisterDb, forms::Admin, 2),
        SLOT(IOrvellaServerAdmin, CheckDbLocation, forms::Admin, 4),
        SLOT(IOrvellaServerAdmin, Command11, forms::Admin, 11),
        SLOT(IOrvellaServerAdmin, GetRemoteComputer, forms::Admin, 12),
        SLOT(IOrvellaServerDb, GetObjectStorage, forms::Db, 1),
        SLOT(IOrvellaServerDb, GetUserManager, forms::Db, 2),
        SLOT(IOrvellaServerDb, GetMapObjects, forms::Db, 3),
        SLOT(IOrvellaServerDb, GetModules, forms::Db, 4),
        SLOT(IOrvellaServerDb, GetAddonData, forms::Db, 5),
        SLOT(IOrvellaServerDb, GetRemoteComputer, forms::Db, 6),
        SLOT(IOrvellaServerDb, Command19, forms::Db, 19),
        SLOT(IOrvellaServerDb, Command29, forms::Db, 29),
        SLOT(IOrvellaServerUserManager, Command14, forms::UserManager, 14),
        SLOT(IOrvellaServerUserManager, Command21, forms::UserManager, 21),
        SLOT(IOrvellaServerObjectStorage, Command8, forms::ObjectStorage, 8),
        SLOT(IOrvellaServerMapObjects, Command11, forms::MapObjects, 11),
        SLOT(IOrvellaServerModules, Command7, forms::Modules, 7),
        SLOT(IOrvellaServerAddonData, Command6, forms::AddonData, 6),
        SLOT(IOrvellaServerRemoteComputer, Command6, forms::RemoteComputer, 6),
    };
#undef SLOT
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        EXPECT_EQ(static_cast<size_t>(row.command) + 2, row.slot);
        EXPECT_STREQ(row.method, FormOf(row.table, row.command).name);
    }
}

TEST(OrvellaServerTlb, EdgeRowsHaveTheirCallingForm) {
    struct Row {
        const char* where;
        std::span<const MethodForm> table;
        int32_t command;
        const char* form;
    };
    const Row rows[] = {
        {"Server", forms::Server, 4, "marshalled: string, string, string | IOrvellaServerDb {D71257B3-83A4-11D1-9736-00C0582075AB}"},
        {"Server", forms::Server, 6, "raw | IOrvellaServerAdmin {0D3A1D1F-2B0C-11D4-974B-000021C6D845}"},
        {"Server", forms::Server, 7, "none | values: Boolean"},
        {"Server", forms::Server, 8, "raw | reader"},
        {"Admin", forms::Admin, 1, "marshalled: string, string | whole payload"},
        {"Admin", forms::Admin, 2, "raw | dropped"},
        {"Admin", forms::Admin, 3, "marshalled: Integer | dropped"},
        {"Admin", forms::Admin, 4, "raw | values: Integer"},
        {"Admin", forms::Admin, 9, "none | reader"},
        {"Admin", forms::Admin, 11, "none | values: string, string"},
        {"Admin", forms::Admin, 12, "none | IOrvellaServerRemoteComputer {6E409F01-1192-11D2-964C-00C0582075AB}"},
        {"Db", forms::Db, 1, "raw | IOrvellaServerObjectStorage {FB5F7D2C-8385-11D1-9735-00C0582075AB}"},
        {"Db", forms::Db, 2, "none | IOrvellaServerUserManager {CCC2A454-54A3-48EA-BFEE-87792EF6275A}"},
        {"Db", forms::Db, 3, "none | IOrvellaServerMapObjects {53E0836B-2860-43EB-B6F0-EFCDDF357E1F}"},
        {"Db", forms::Db, 4, "none | IOrvellaServerModules {76ECF640-4C07-4402-8E6E-050BFAE008C0}"},
        {"Db", forms::Db, 5, "none | IOrvellaServerAddonData {B954355D-33E5-4508-98C2-9FCFEFB99289}"},
        {"Db", forms::Db, 6, "none | IOrvellaServerRemoteComputer {6E409F01-1192-11D2-964C-00C0582075AB}"},
        {"Db", forms::Db, 7, "none | whole payload"},
        {"Db", forms::Db, 11, "none | values: Integer"},
        {"Db", forms::Db, 13, "none | dropped"},
        {"Db", forms::Db, 17, "raw | dropped"},
        {"Db", forms::Db, 18, "raw | dropped"},
        {"Db", forms::Db, 19, "raw | values: Integer, Integer, string"},
        {"Db", forms::Db, 20, "raw | values: Integer"},
        {"Db", forms::Db, 21, "marshalled: Integer | dropped"},
        {"Db", forms::Db, 24, "marshalled: string, Integer | whole payload"},
        {"Db", forms::Db, 25, "raw | values: string, Integer"},
        {"Db", forms::Db, 27, "raw | values: Integer"},
        {"Db", forms::Db, 28, "marshalled: Variant | dropped"},
        {"Db", forms::Db, 29, "raw | reader"},
        {"UserManager", forms::UserManager, 1, "none | values: Integer"},
        {"UserManager", forms::UserManager, 4, "raw | values: string, string, string, string, string"},
        {"UserManager", forms::UserManager, 6, "raw | dropped"},
        {"UserManager", forms::UserManager, 8, "raw | values: Variant"},
        {"UserManager", forms::UserManager, 14, "marshalled: var string, string, string, string, string, string | whole payload"},
        {"UserManager", forms::UserManager, 15, "marshalled: var string, string, string, string | whole payload"},
        {"UserManager", forms::UserManager, 17, "marshalled: Integer, string, string, string | whole payload"},
        {"UserManager", forms::UserManager, 18, "marshalled: Integer, string, string, string | dropped"},
        {"UserManager", forms::UserManager, 21, "raw | values: Variant"},
        {"ObjectStorage", forms::ObjectStorage, 8, "none | reader"},
        {"MapObjects", forms::MapObjects, 4, "raw | values: string, string"},
        {"MapObjects", forms::MapObjects, 8, "raw | reader"},
        {"MapObjects", forms::MapObjects, 9, "raw | reader"},
        {"Modules", forms::Modules, 2, "raw | reader"},
        {"AddonData", forms::AddonData, 2, "raw | values: Boolean"},
        {"RemoteComputer", forms::RemoteComputer, 1, "marshalled: Integer, Variant | values: Variant"},
        {"RemoteComputer", forms::RemoteComputer, 6, "none | whole payload"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.form, Describe(FormOf(row.table, row.command))) << row.where << " command " << row.command;
}

// Only a lone plain string travels raw; a lone integer, variant or var string is marshalled.
TEST(OrvellaServerTlb, PayloadRule) {
    struct Row {
        Kinds args;
        Payload payload;
    };
    const Row rows[] = {
        {{}, Payload::None},
        {{Kind::String}, Payload::Raw},
        {{Kind::Integer}, Payload::Marshalled},
        {{Kind::Variant}, Payload::Marshalled},
        {{Kind::VarString}, Payload::Marshalled},
        {{Kind::String, Kind::String}, Payload::Marshalled},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.payload, PayloadOf(MethodForm{1, "Probe", row.args, Result::Dropped})) << ListText(row.args);
}

// What the calling rules allow, over every row of every table: Booleans are only
// read, a var string is only sent and takes the whole answer, and only a values
// answer has outputs.
TEST(OrvellaServerTlb, EveryRowKeepsTheCallingRules) {
    for (const InterfaceInfo& info : ServerInterfaces()) {
        for (const MethodForm& form : info.methods) {
            SCOPED_TRACE(std::string(info.name) + "." + form.name);
            int varStrings = 0;
            for (Kind k : form.args) {
                EXPECT_NE(Kind::Boolean, k);
                if (k == Kind::VarString) ++varStrings;
            }
            EXPECT_LE(varStrings, 1);
            if (varStrings) {
                EXPECT_EQ(Result::Whole, form.result);
            }
            for (Kind k : form.outputs) EXPECT_NE(Kind::VarString, k);
            EXPECT_EQ(form.result == Result::Values, !form.outputs.empty());
        }
    }
}

TEST(OrvellaServerTlb, UnknownCommandOrInterfaceIsAnAssertion) {
    EXPECT_THROW(FormOf(forms::Db, 0), rtl::EAssertionFailed);
    EXPECT_THROW(FormOf(forms::Db, 30), rtl::EAssertionFailed);
    EXPECT_EQ(29, FormOf(forms::Db, 29).command);
    EXPECT_THROW(InfoOf(static_cast<ServerInterface>(9)), rtl::EAssertionFailed);
}

}  // namespace
