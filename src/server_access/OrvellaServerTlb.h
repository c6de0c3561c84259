#pragma once
// The data server's interfaces as the client sees them, and the calling form of
// every method. On the wire a method is only its command number (its slot after
// the three IUnknown slots, counted from 1) on the receiving object's id; no name,
// dispatch id or GUID travels. The form tables below hold what the one shared
// proxy mechanism needs per method: what is sent, in order, and how the answer is
// taken. Failures are exceptions, so results come back directly and outputs
// through references.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/Interfaces.h"
#include "rtl/Variant.h"

// The response reader of the connection layer.
namespace net {
struct IResponseReader;
}

namespace server_access {

// The interfaces a server object can be reached through; an interface result
// names the one it hands out, which also says which proxy class to make for it.
enum class ServerInterface : uint8_t {
    Server,
    Admin,
    Db,
    UserManager,
    ObjectStorage,
    MapObjects,
    Modules,
    AddonData,
    RemoteComputer,
};

// A value in a request or in an answer. Sent: Integer, String, Variant and
// VarString (its current value, as a string). Read back: Integer, String,
// Variant and Boolean (one byte, non-zero is true).
enum class Kind : uint8_t { Integer, String, Variant, VarString, Boolean };

// How a request's payload is made.
enum class Payload : uint8_t {
    None,        // no argument: empty payload
    Raw,         // one string argument: its bytes alone, no length
    Marshalled,  // anything else: the arguments marshalled in order
};

// How the answer is taken.
enum class Result : uint8_t {
    Dropped,    // nothing is returned; one block read and dropped, the rest drained
    Whole,      // the first data block as it came is the string result, or the var string's new value
    Values,     // the outputs read in order from the first data block
    Interface,  // an object id turned into a proxy of the named interface
    Reader,     // the request's response reader, handed back unread
};

// Up to six kinds in order (the longest argument list and output list have six and five).
class Kinds {
public:
    static constexpr size_t Capacity = 6;

    constexpr Kinds() = default;
    constexpr Kinds(std::initializer_list<Kind> kinds) {
        if (kinds.size() > Capacity) throw rtl::Exception("Kinds: too many values");
        for (Kind k : kinds) items_[count_++] = k;
    }
    constexpr size_t size() const noexcept { return count_; }
    constexpr bool empty() const noexcept { return count_ == 0; }
    constexpr Kind operator[](size_t i) const noexcept { return items_[i]; }
    constexpr const Kind* begin() const noexcept { return items_; }
    constexpr const Kind* end() const noexcept { return items_ + count_; }
    constexpr bool operator==(const Kinds& o) const noexcept {
        if (count_ != o.count_) return false;
        for (size_t i = 0; i < count_; ++i)
            if (items_[i] != o.items_[i]) return false;
        return true;
    }

private:
    Kind items_[Capacity]{};
    uint8_t count_ = 0;
};

// One method's calling form: one row of its interface's command table.
struct MethodForm {
    int32_t command;
    const char* name;
    Kinds args;                 // the arguments sent, in declaration order (out arguments are not sent)
    Result result;
    Kinds outputs = {};         // Result::Values: what is read, in declaration order, a function result last
    ServerInterface handedOut = ServerInterface::Server;  // Result::Interface: the interface handed out
};

// The payload rule: a lone string goes raw, no argument gives an empty payload,
// anything else (a lone integer, variant or var string included) is marshalled.
constexpr Payload PayloadOf(const MethodForm& form) noexcept {
    if (form.args.empty()) return Payload::None;
    if (form.args.size() == 1 && form.args[0] == Kind::String) return Payload::Raw;
    return Payload::Marshalled;
}

// The row of a command in its table (commands run from 1 in slot order).
constexpr const MethodForm& FormOf(std::span<const MethodForm> table, int32_t command) {
    OV_ASSERT(command >= 1 && static_cast<size_t>(command) <= table.size() &&
                  table[command - 1].command == command,
              "No such command in the interface's table");
    return table[command - 1];
}

// The interfaces, those handed out first, each after its command table (in
// slot order, a row per command). Unnamed commands are called after their
// number, their arguments after their position.
namespace forms {
using enum Kind;
using enum Result;

inline constexpr MethodForm RemoteComputer[] = {
    {1, "Command1", {Integer, Variant}, Values, {Variant}},
    {2, "Command2", {String, Variant}, Values, {Variant}},
    {3, "Command3", {String, Variant}, Values, {Variant}},
    {4, "Command4", {String}, Dropped},
    {5, "Command5", {String, Variant}, Values, {Variant}},
    {6, "Command6", {}, Whole},
};
}  // namespace forms

struct IOrvellaServerRemoteComputer : IUnknown {
    static constexpr GUID Guid() { return {0x6E409F01, 0x1192, 0x11D2, {0x96, 0x4C, 0x00, 0xC0, 0x58, 0x20, 0x75, 0xAB}}; }
    virtual rtl::Variant Command1(int32_t Arg1, const rtl::Variant& Arg2) = 0;
    virtual rtl::Variant Command2(const std::string& Arg1, const rtl::Variant& Arg2) = 0;
    virtual rtl::Variant Command3(const std::string& Arg1, const rtl::Variant& Arg2) = 0;
    virtual void Command4(const std::string& Arg1) = 0;
    virtual rtl::Variant Command5(const std::string& Arg1, const rtl::Variant& Arg2) = 0;
    virtual std::string Command6() = 0;
};

namespace forms {
inline constexpr MethodForm ObjectStorage[] = {
    {1, "Command1", {}, Values, {Integer}},
    {2, "Command2", {String}, Dropped},
    {3, "Command3", {String}, Dropped},
    {4, "Command4", {String}, Whole},
    {5, "Command5", {String}, Dropped},
    {6, "Command6", {String, String}, Dropped},
    {7, "Command7", {String, String}, Whole},
    {8, "Command8", {}, Reader},
};
}  // namespace forms

struct IOrvellaServerObjectStorage : IUnknown {
    static constexpr GUID Guid() { return {0xFB5F7D2C, 0x8385, 0x11D1, {0x97, 0x35, 0x00, 0xC0, 0x58, 0x20, 0x75, 0xAB}}; }
    virtual int32_t Command1() = 0;
    virtual void Command2(const std::string& Arg1) = 0;
    virtual void Command3(const std::string& Arg1) = 0;
    virtual std::string Command4(const std::string& Arg1) = 0;
    virtual void Command5(const std::string& Arg1) = 0;
    virtual void Command6(const std::string& Arg1, const std::string& Arg2) = 0;
    virtual std::string Command7(const std::string& Arg1, const std::string& Arg2) = 0;
    virtual rtl::ComPtr<net::IResponseReader> Command8() = 0;
};

namespace forms {
inline constexpr MethodForm MapObjects[] = {
    {1, "Command1", {String}, Whole},
    {2, "Command2", {String, String}, Dropped},
    {3, "Command3", {String}, Values, {Boolean}},
    {4, "Command4", {String}, Values, {String, String}},
    {5, "Command5", {String, String, String}, Dropped},
    {6, "Command6", {String}, Dropped},
    {7, "Command7", {String}, Dropped},
    {8, "Command8", {String}, Reader},
    {9, "Command9", {String}, Reader},
    {10, "Command10", {String}, Values, {Variant}},
    {11, "Command11", {String, Variant}, Dropped},
};
}  // namespace forms

struct IOrvellaServerMapObjects : IUnknown {
    static constexpr GUID Guid() { return {0x53E0836B, 0x2860, 0x43EB, {0xB6, 0xF0, 0xEF, 0xCD, 0xDF, 0x35, 0x7E, 0x1F}}; }
    virtual std::string Command1(const std::string& Arg1) = 0;
    virtual void Command2(const std::string& Arg1, const std::string& Arg2) = 0;
    virtual bool Command3(const std::string& Arg1) = 0;
    virtual void Command4(const std::string& Arg1, std::string& Out1, std::string& Out2) = 0;
    virtual void Command5(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3) = 0;
    virtual void Command6(const std::string& Arg1) = 0;
    virtual void Command7(const std::string& Arg1) = 0;
    virtual rtl::ComPtr<net::IResponseReader> Command8(const std::string& Arg1) = 0;
    virtual rtl::ComPtr<net::IResponseReader> Command9(const std::string& Arg1) = 0;
    virtual rtl::Variant Command10(const std::string& Arg1) = 0;
    virtual void Command11(const std::string& Arg1, const rtl::Variant& Arg2) = 0;
};

namespace forms {
inline constexpr MethodForm Modules[] = {
    {1, "Command1", {}, Values, {Integer}},
    {2, "Command2", {String}, Reader},
    {3, "Command3", {String, String}, Values, {Boolean}},
    {4, "Command4", {String, String}, Whole},
    {5, "Command5", {String, String, String}, Dropped},
    {6, "Command6", {String, String, String}, Dropped},
    {7, "Command7", {String, String}, Dropped},
};
}  // namespace forms

struct IOrvellaServerModules : IUnknown {
    static constexpr GUID Guid() { return {0x76ECF640, 0x4C07, 0x4402, {0x8E, 0x6E, 0x05, 0x0B, 0xFA, 0xE0, 0x08, 0xC0}}; }
    virtual int32_t Command1() = 0;
    virtual rtl::ComPtr<net::IResponseReader> Command2(const std::string& Arg1) = 0;
    virtual bool Command3(const std::string& Arg1, const std::string& Arg2) = 0;
    virtual std::string Command4(const std::string& Arg1, const std::string& Arg2) = 0;
    virtual void Command5(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3) = 0;
    virtual void Command6(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3) = 0;
    virtual void Command7(const std::string& Arg1, const std::string& Arg2) = 0;
};

namespace forms {
inline constexpr MethodForm AddonData[] = {
    {1, "Command1", {}, Values, {Integer}},
    {2, "Command2", {String}, Values, {Boolean}},
    {3, "Command3", {String}, Whole},
    {4, "Command4", {String, String}, Dropped},
    {5, "Command5", {String, String}, Dropped},
    {6, "Command6", {String}, Dropped},
};
}  // namespace forms

struct IOrvellaServerAddonData : IUnknown {
    static constexpr GUID Guid() { return {0xB954355D, 0x33E5, 0x4508, {0x98, 0xC2, 0x9F, 0xCF, 0xEF, 0xB9, 0x92, 0x89}}; }
    virtual int32_t Command1() = 0;
    virtual bool Command2(const std::string& Arg1) = 0;
    virtual std::string Command3(const std::string& Arg1) = 0;
    virtual void Command4(const std::string& Arg1, const std::string& Arg2) = 0;
    virtual void Command5(const std::string& Arg1, const std::string& Arg2) = 0;
    virtual void Command6(const std::string& Arg1) = 0;
};

namespace forms {
inline constexpr MethodForm UserManager[] = {
    {1, "Command1", {}, Values, {Integer}},
    {2, "Command2", {}, Values, {Variant}},
    {3, "Command3", {}, Values, {Variant}},
    {4, "Command4", {String}, Values, {String, String, String, String, String}},
    {5, "Command5", {String}, Values, {String, String, String}},
    {6, "Command6", {String}, Dropped},
    {7, "Command7", {String}, Dropped},
    {8, "Command8", {String}, Values, {Variant}},
    {9, "Command9", {String, Variant}, Dropped},
    {10, "Command10", {String}, Values, {Variant}},
    {11, "Command11", {String, Variant}, Dropped},
    {12, "Command12", {String, String, String, String, String, String}, Dropped},
    {13, "Command13", {String, String, String, String}, Dropped},
    {14, "Command14", {VarString, String, String, String, String, String}, Whole},
    {15, "Command15", {VarString, String, String, String}, Whole},
    {16, "Command16", {String}, Dropped},
    {17, "Command17", {Integer, String, String, String}, Whole},
    {18, "Command18", {Integer, String, String, String}, Dropped},
    {19, "Command19", {String, String}, Values, {Variant}},
    {20, "Command20", {String, String, Variant}, Dropped},
    {21, "Command21", {String}, Values, {Variant}},
};
}  // namespace forms

struct IOrvellaServerUserManager : IUnknown {
    static constexpr GUID Guid() { return {0xCCC2A454, 0x54A3, 0x48EA, {0xBF, 0xEE, 0x87, 0x79, 0x2E, 0xF6, 0x27, 0x5A}}; }
    virtual int32_t Command1() = 0;
    virtual rtl::Variant Command2() = 0;
    virtual rtl::Variant Command3() = 0;
    virtual void Command4(const std::string& Arg1, std::string& Out1, std::string& Out2, std::string& Out3,
                          std::string& Out4, std::string& Out5) = 0;
    virtual void Command5(const std::string& Arg1, std::string& Out1, std::string& Out2, std::string& Out3) = 0;
    virtual void Command6(const std::string& Arg1) = 0;
    virtual void Command7(const std::string& Arg1) = 0;
    virtual rtl::Variant Command8(const std::string& Arg1) = 0;
    virtual void Command9(const std::string& Arg1, const rtl::Variant& Arg2) = 0;
    virtual rtl::Variant Command10(const std::string& Arg1) = 0;
    virtual void Command11(const std::string& Arg1, const rtl::Variant& Arg2) = 0;
    virtual void Command12(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3,
                           const std::string& Arg4, const std::string& Arg5, const std::string& Arg6) = 0;
    virtual void Command13(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3,
                           const std::string& Arg4) = 0;
    // Value is sent as it is and replaced by the whole answer.
    virtual void Command14(std::string& Value, const std::string& Arg2, const std::string& Arg3,
                           const std::string& Arg4, const std::string& Arg5, const std::string& Arg6) = 0;
    virtual void Command15(std::string& Value, const std::string& Arg2, const std::string& Arg3,
                           const std::string& Arg4) = 0;
    virtual void Command16(const std::string& Arg1) = 0;
    virtual std::string Command17(int32_t Arg1, const std::string& Arg2, const std::string& Arg3,
                                  const std::string& Arg4) = 0;
    virtual void Command18(int32_t Arg1, const std::string& Arg2, const std::string& Arg3,
                           const std::string& Arg4) = 0;
    virtual rtl::Variant Command19(const std::string& Arg1, const std::string& Arg2) = 0;
    virtual void Command20(const std::string& Arg1, const std::string& Arg2, const rtl::Variant& Arg3) = 0;
    virtual rtl::Variant Command21(const std::string& Arg1) = 0;
};

namespace forms {
inline constexpr MethodForm Db[] = {
    {1, "GetObjectStorage", {String}, Interface, {}, ServerInterface::ObjectStorage},
    {2, "GetUserManager", {}, Interface, {}, ServerInterface::UserManager},
    {3, "GetMapObjects", {}, Interface, {}, ServerInterface::MapObjects},
    {4, "GetModules", {}, Interface, {}, ServerInterface::Modules},
    {5, "GetAddonData", {}, Interface, {}, ServerInterface::AddonData},
    {6, "GetRemoteComputer", {}, Interface, {}, ServerInterface::RemoteComputer},
    {7, "Command7", {}, Whole},
    {8, "Command8", {}, Whole},
    {9, "Command9", {String, String, String, Variant}, Dropped},
    {10, "Command10", {}, Whole},
    {11, "Command11", {}, Values, {Integer}},
    {12, "Command12", {}, Values, {Integer}},
    {13, "Command13", {}, Dropped},
    {14, "Command14", {}, Dropped},
    {15, "Command15", {}, Whole},
    {16, "Command16", {}, Values, {Integer}},
    {17, "Command17", {String}, Dropped},
    {18, "Command18", {String}, Dropped},
    {19, "Command19", {String}, Values, {Integer, Integer, String}},
    {20, "Command20", {String}, Values, {Integer}},
    {21, "Command21", {Integer}, Dropped},
    {22, "Command22", {Integer}, Dropped},
    {23, "Command23", {Integer, Variant}, Values, {Integer}},
    {24, "Command24", {String, Integer}, Whole},
    {25, "Command25", {String}, Values, {String, Integer}},
    {26, "Command26", {}, Values, {Variant}},
    {27, "Command27", {String}, Values, {Integer}},
    {28, "Command28", {Variant}, Dropped},
    {29, "Command29", {String}, Reader},
};
}  // namespace forms

struct IOrvellaServerDb : IUnknown {
    static constexpr GUID Guid() { return {0xD71257B3, 0x83A4, 0x11D1, {0x97, 0x36, 0x00, 0xC0, 0x58, 0x20, 0x75, 0xAB}}; }
    virtual rtl::ComPtr<IOrvellaServerObjectStorage> GetObjectStorage(const std::string& Arg1) = 0;
    virtual rtl::ComPtr<IOrvellaServerUserManager> GetUserManager() = 0;
    virtual rtl::ComPtr<IOrvellaServerMapObjects> GetMapObjects() = 0;
    virtual rtl::ComPtr<IOrvellaServerModules> GetModules() = 0;
    virtual rtl::ComPtr<IOrvellaServerAddonData> GetAddonData() = 0;
    virtual rtl::ComPtr<IOrvellaServerRemoteComputer> GetRemoteComputer() = 0;
    virtual std::string Command7() = 0;
    virtual std::string Command8() = 0;
    virtual void Command9(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3,
                          const rtl::Variant& Arg4) = 0;
    virtual std::string Command10() = 0;
    virtual int32_t Command11() = 0;
    virtual int32_t Command12() = 0;
    virtual void Command13() = 0;
    virtual void Command14() = 0;
    virtual std::string Command15() = 0;
    virtual int32_t Command16() = 0;
    virtual void Command17(const std::string& Arg1) = 0;
    virtual void Command18(const std::string& Arg1) = 0;
    virtual void Command19(const std::string& Arg1, int32_t& Out1, int32_t& Out2, std::string& Out3) = 0;
    virtual int32_t Command20(const std::string& Arg1) = 0;
    virtual void Command21(int32_t Arg1) = 0;
    virtual void Command22(int32_t Arg1) = 0;
    virtual int32_t Command23(int32_t Arg1, const rtl::Variant& Arg2) = 0;
    virtual std::string Command24(const std::string& Arg1, int32_t Arg2) = 0;
    virtual void Command25(const std::string& Arg1, std::string& Out1, int32_t& Out2) = 0;
    virtual rtl::Variant Command26() = 0;
    virtual int32_t Command27(const std::string& Arg1) = 0;
    virtual void Command28(const rtl::Variant& Arg1) = 0;
    virtual rtl::ComPtr<net::IResponseReader> Command29(const std::string& Arg1) = 0;
};

namespace forms {
inline constexpr MethodForm Admin[] = {
    {1, "RegisterDb", {String, String}, Whole},
    {2, "UnRegisterDb", {String}, Dropped},
    {3, "Command3", {Integer}, Dropped},
    {4, "CheckDbLocation", {String}, Values, {Integer}},
    {5, "Command5", {String}, Dropped},
    {6, "Command6", {String}, Whole},
    {7, "Command7", {String, String, String}, Dropped},
    {8, "Command8", {String, String, String}, Dropped},
    {9, "Command9", {}, Reader},
    {10, "Command10", {String, String}, Dropped},
    {11, "Command11", {}, Values, {String, String}},
    {12, "GetRemoteComputer", {}, Interface, {}, ServerInterface::RemoteComputer},
};
}  // namespace forms

struct IOrvellaServerAdmin : IUnknown {
    static constexpr GUID Guid() { return {0x0D3A1D1F, 0x2B0C, 0x11D4, {0x97, 0x4B, 0x00, 0x00, 0x21, 0xC6, 0xD8, 0x45}}; }
    // Location is a connection-parameter text; the result is the server's new database ID.
    virtual std::string RegisterDb(const std::string& Location, const std::string& Caption) = 0;
    virtual void UnRegisterDb(const std::string& DbID) = 0;
    virtual void Command3(int32_t Arg1) = 0;
    // 0: no database at Location; 5: a database of a later version than the server.
    virtual int32_t CheckDbLocation(const std::string& Location) = 0;
    virtual void Command5(const std::string& Arg1) = 0;
    virtual std::string Command6(const std::string& Arg1) = 0;
    virtual void Command7(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3) = 0;
    virtual void Command8(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3) = 0;
    virtual rtl::ComPtr<net::IResponseReader> Command9() = 0;
    virtual void Command10(const std::string& Arg1, const std::string& Arg2) = 0;
    virtual void Command11(std::string& Out1, std::string& Out2) = 0;
    virtual rtl::ComPtr<IOrvellaServerRemoteComputer> GetRemoteComputer() = 0;
};

namespace forms {
inline constexpr MethodForm Server[] = {
    {1, "Command1", {}, Values, {Integer}},
    {2, "Command2", {}, Values, {Variant}},
    {3, "Command3", {String, String, String}, Dropped},
    {4, "GetDb", {String, String, String}, Interface, {}, ServerInterface::Db},
    {5, "Command5", {}, Values, {Variant}},
    {6, "GetAdmin", {String}, Interface, {}, ServerInterface::Admin},
    {7, "AdminPasswordRequired", {}, Values, {Boolean}},
    {8, "ProcessXMLRequest", {String}, Reader},
};
}  // namespace forms

// The server's root object, resolved by the name "OrvellaServer".
struct IOrvellaServer : IUnknown {
    static constexpr GUID Guid() { return {0xFB5F7D26, 0x8385, 0x11D1, {0x97, 0x35, 0x00, 0xC0, 0x58, 0x20, 0x75, 0xAB}}; }
    virtual int32_t Command1() = 0;
    virtual rtl::Variant Command2() = 0;
    virtual void Command3(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3) = 0;
    // The three strings are only forwarded to the server.
    virtual rtl::ComPtr<IOrvellaServerDb> GetDb(const std::string& Arg1, const std::string& Arg2,
                                                const std::string& Arg3) = 0;
    virtual rtl::Variant Command5() = 0;
    // The server refuses a wrong password with a server error.
    virtual rtl::ComPtr<IOrvellaServerAdmin> GetAdmin(const std::string& Password) = 0;
    // Whether GetAdmin needs the administration password.
    virtual bool AdminPasswordRequired() = 0;
    // Request is an XML text; the answer's blocks are read from the reader.
    virtual rtl::ComPtr<net::IResponseReader> ProcessXMLRequest(const std::string& Request) = 0;
};

// What each interface is: its name, its GUID and its command table.
struct InterfaceInfo {
    ServerInterface kind;
    const char* name;
    GUID guid;
    std::span<const MethodForm> methods;
};

// Every server interface, in the order of ServerInterface.
std::span<const InterfaceInfo> ServerInterfaces();
const InterfaceInfo& InfoOf(ServerInterface kind);

}  // namespace server_access
