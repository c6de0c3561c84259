#pragma once
// One entry to a data server for the administration code: ConnectToServer
// connects to a server address and, for the local machine, starts the server
// (as its Windows service, else as the program beside the host executable) and
// connects again. The connection is handed out as IOrvellaClient, which gives
// the server's root object.
//
// A proxy class per server interface. Every method is one row of its
// interface's command table (OrvellaServerTlb) handed to Invoke, which builds
// the request and reads the answer by that row alone; a method's parameters are
// checked against its row when it compiles.
#include <windows.h>
#include <winsvc.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "net/SimpleNet.h"
#include "net/SimpleOrb.h"
#include "net/StrMarshals.h"
#include "rtl/Exceptions.h"
#include "rtl/Interfaces.h"
#include "rtl/Variant.h"
#include "server_access/OrvellaServerTlb.h"

namespace server_access {

// An interface result whose object id names a live proxy without that interface.
class EIntfCastError : public rtl::Exception {
public:
    EIntfCastError() : rtl::Exception("Interface not supported") {}
};

// The connection as the administration code holds it.
struct IOrvellaClient : IUnknown {
    static constexpr GUID Guid() {
        return {0x659159BE, 0xA45F, 0x4250, {0xAA, 0x63, 0x5E, 0xEB, 0x39, 0x14, 0x14, 0xE6}};
    }
    virtual void Set_OnDisconnect(net::TNotifyEvent Value) = 0;
    virtual void Set_OnMessage(net::TOnServerMessage Value) = 0;
    // Delivers the queued server messages now.
    virtual void ProcessMessages() = 0;
    // The server's root object "OrvellaServer"; EIntfCastError when its id is held
    // by a proxy of another interface.
    virtual rtl::ComPtr<IOrvellaServer> CreateOrvellaServer() = 0;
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
    rtl::ComPtr<IOrvellaServer> CreateOrvellaServer() override;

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

// The service control functions, as found in advapi32 loaded at run time.
struct ServiceApi {
    decltype(&::OpenSCManagerA) OpenSCManagerA;
    decltype(&::OpenServiceA) OpenServiceA;
    decltype(&::StartServiceA) StartServiceA;
    decltype(&::QueryServiceStatus) QueryServiceStatus;
    decltype(&::CloseServiceHandle) CloseServiceHandle;
};

// The function a use of the server's service calls beside opening and closing.
enum class ServiceCall { Start, QueryStatus };

// On the NT family only: loads advapi32 at run time, looks up the open and close
// functions and the one of call, opens the local service control manager with
// managerAccess and the server's service with serviceAccess, and answers what
// use answers. False when any of these steps fails (the system has no services,
// the library or a function is missing, the manager or the service does not
// open). The handles and the library are let go before it returns.
bool UseServerService(ServiceCall call, DWORD managerAccess, DWORD serviceAccess,
                      const std::function<bool(const ServiceApi& api, SC_HANDLE service)>& use);

// ---- The calling rules, once for every proxy ------------------------------------

namespace calls {

// The value type a kind travels as (a var string is a string).
template <Kind K>
struct ValueOf;
template <> struct ValueOf<Kind::Integer> { using type = int32_t; };
template <> struct ValueOf<Kind::String> { using type = std::string; };
template <> struct ValueOf<Kind::VarString> { using type = std::string; };
template <> struct ValueOf<Kind::Variant> { using type = rtl::Variant; };
template <> struct ValueOf<Kind::Boolean> { using type = bool; };

template <typename P>
constexpr bool IsKind(Kind kind) {
    using T = std::remove_cvref_t<P>;
    switch (kind) {
        case Kind::Integer: return std::is_same_v<T, int32_t>;
        case Kind::String: return std::is_same_v<T, std::string>;
        case Kind::VarString: return std::is_same_v<P, std::string&>;
        case Kind::Variant: return std::is_same_v<T, rtl::Variant>;
        case Kind::Boolean: return std::is_same_v<T, bool>;
    }
    return false;
}

template <typename P>
constexpr bool IsWritable = std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

template <const auto& Table, int32_t Command>
inline constexpr const MethodForm& RowOf = Table[Command - 1];

// How many of a method's outputs are out parameters (the rest, at most one, is
// its function result).
template <const auto& Table, int32_t Command, size_t Params>
constexpr size_t OutParams() {
    constexpr const MethodForm& row = RowOf<Table, Command>;
    return Params - row.args.size();
}

// The function result of a method of that row with Params parameters.
template <const auto& Table, int32_t Command, size_t Params>
auto ResultSample() {
    constexpr const MethodForm& row = RowOf<Table, Command>;
    if constexpr (row.result == Result::Whole && (row.args.empty() || row.args[0] != Kind::VarString))
        return std::string();
    else if constexpr (row.result == Result::Values &&
                       row.outputs.size() > OutParams<Table, Command, Params>())
        return typename ValueOf<row.outputs[row.outputs.size() - 1]>::type();
    else if constexpr (row.result == Result::Reader)
        return rtl::ComPtr<net::IResponseReader>();
    else if constexpr (row.result == Result::Interface)
        return std::integral_constant<ServerInterface, row.handedOut>();
    else
        return;
}

// Whether a method's parameters fit its row: the arguments sent first, in
// order, then its out parameters (writable, of the outputs' kinds in order), and
// at most one output left for the function result.
template <const auto& Table, int32_t Command, typename... P>
constexpr bool Fits() {
    constexpr const MethodForm& row = RowOf<Table, Command>;
    constexpr size_t n = sizeof...(P);
    if (row.command != Command || n < row.args.size()) return false;
    // Per parameter, whether it is of each kind (in the order of Kind), and writable.
    const bool is[n + 1][5] = {{IsKind<P>(Kind::Integer), IsKind<P>(Kind::String), IsKind<P>(Kind::Variant),
                                IsKind<P>(Kind::VarString), IsKind<P>(Kind::Boolean)}...,
                               {}};
    const bool writable[n + 1] = {IsWritable<P>..., false};
    for (size_t i = 0; i < n; ++i) {
        if (i < row.args.size()) {
            if (!is[i][static_cast<size_t>(row.args[i])]) return false;
            continue;
        }
        const size_t out = i - row.args.size();
        if (row.result != Result::Values || out >= row.outputs.size() ||
            !is[i][static_cast<size_t>(row.outputs[out])] || !writable[i])
            return false;
    }
    const size_t outs = n - row.args.size();
    return row.result != Result::Values || row.outputs.size() - outs <= 1;
}

// Writing and reading one value.
inline void Write(net::TStrMarshal& m, int32_t v) { m.WriteInteger(v); }
inline void Write(net::TStrMarshal& m, const std::string& v) { m.WriteString(v); }
inline void Write(net::TStrMarshal& m, const rtl::Variant& v) { m.WriteVariant(v); }
inline void Read(net::TStrUnmarshal& u, int32_t& v) { v = u.ReadInteger(); }
inline void Read(net::TStrUnmarshal& u, std::string& v) { u.ReadString(v); }
inline void Read(net::TStrUnmarshal& u, rtl::Variant& v) { u.ReadVariant(v); }
inline void Read(net::TStrUnmarshal& u, bool& v) { v = u.ReadByte() != 0; }

inline void Empty(std::string& s) { s.clear(); }
template <typename T>
void Empty(T&) {}

// The proxy of kind for id on from's client: the live proxy of that id whatever
// its class, else a new one of kind's class.
rtl::ComPtr<net::TOrbProxy> ProxyFor(net::TOrbProxy& from, int32_t id, ServerInterface kind);

// The interface I of a proxy; EIntfCastError when it lacks it.
template <typename I>
rtl::ComPtr<I> Cast(const rtl::ComPtr<net::TOrbProxy>& proxy) {
    rtl::ComPtr<I> result = proxy.template As<I>();
    if (!result) throw EIntfCastError();
    return result;
}

template <ServerInterface K>
struct InterfaceOf;
template <> struct InterfaceOf<ServerInterface::Server> { using type = IOrvellaServer; };
template <> struct InterfaceOf<ServerInterface::Admin> { using type = IOrvellaServerAdmin; };
template <> struct InterfaceOf<ServerInterface::Db> { using type = IOrvellaServerDb; };
template <> struct InterfaceOf<ServerInterface::UserManager> { using type = IOrvellaServerUserManager; };
template <> struct InterfaceOf<ServerInterface::ObjectStorage> { using type = IOrvellaServerObjectStorage; };
template <> struct InterfaceOf<ServerInterface::MapObjects> { using type = IOrvellaServerMapObjects; };
template <> struct InterfaceOf<ServerInterface::Modules> { using type = IOrvellaServerModules; };
template <> struct InterfaceOf<ServerInterface::AddonData> { using type = IOrvellaServerAddonData; };
template <> struct InterfaceOf<ServerInterface::RemoteComputer> { using type = IOrvellaServerRemoteComputer; };

// One call of the row (Table, Command) through proxy. The payload is built
// before anything is sent; out strings are emptied before the request goes;
// each output is stored as soon as it is read.
template <const auto& Table, int32_t Command, typename... P>
auto Invoke(net::TOrbProxy& proxy, P&&... params) {
    constexpr const MethodForm& row = RowOf<Table, Command>;
    static_assert(Fits<Table, Command, P...>(), "the method does not fit its command row");
    constexpr size_t sent = row.args.size();
    constexpr size_t outs = sizeof...(P) - sent;
    std::tuple<P&...> all(params...);

    net::TStrMarshal marshal;
    std::string_view payload;
    if constexpr (PayloadOf(row) == Payload::Raw && outs == 0) {
        payload = std::get<0>(all);
    } else if constexpr (PayloadOf(row) == Payload::Raw) {
        // A copy: the caller may pass one variable as the argument and an out
        // string, which is emptied before the request goes.
        marshal.Data = std::get<0>(all);
        payload = marshal.Data;
    } else if constexpr (PayloadOf(row) == Payload::Marshalled) {
        marshal.Clear();
        [&]<size_t... I>(std::index_sequence<I...>) { (Write(marshal, std::get<I>(all)), ...); }(
            std::make_index_sequence<sent>{});
        payload = marshal.Data;
    }

    auto eachOut = [&](auto&& f) {
        [&]<size_t... I>(std::index_sequence<I...>) { (f(std::get<sent + I>(all)), ...); }(
            std::make_index_sequence<outs>{});
    };
    using R = decltype(ResultSample<Table, Command, sizeof...(P)>());

    if constexpr (row.result == Result::Dropped) {
        proxy.Execute(Command, payload);
    } else if constexpr (row.result == Result::Reader) {
        return proxy.Request(Command, payload);
    } else if constexpr (row.result == Result::Whole) {
        net::TStrUnmarshal answer = proxy.Call(Command, payload);
        if constexpr (std::is_void_v<R>)
            std::get<0>(all) = std::move(answer.Data);
        else
            return std::move(answer.Data);
    } else if constexpr (row.result == Result::Interface) {
        using I = typename InterfaceOf<R::value>::type;
        net::TStrUnmarshal answer = proxy.Call(Command, payload);
        const int32_t id = answer.ReadInteger();
        return Cast<I>(ProxyFor(proxy, id, R::value));
    } else {
        eachOut([](auto& out) { Empty(out); });
        net::TStrUnmarshal answer = proxy.Call(Command, payload);
        eachOut([&](auto& out) { Read(answer, out); });
        if constexpr (!std::is_void_v<R>) {
            R result{};
            Read(answer, result);
            return result;
        }
    }
}

}  // namespace calls

// The base of the server proxies: a TOrbProxy answering for I, whose methods
// are the rows of Table.
template <typename I, const auto& Table>
class TServerProxy : public net::TOrbProxyOf<I> {
public:
    using net::TOrbProxyOf<I>::TOrbProxyOf;

protected:
    template <int32_t Command, typename... P>
    auto Invoke(P&&... params) {
        return calls::Invoke<Table, Command>(*this, std::forward<P>(params)...);
    }
};

// ---- The proxies, each after the interfaces it hands out ----------------------

class TOrvellaServerRemoteComputerProxy
    : public TServerProxy<IOrvellaServerRemoteComputer, forms::RemoteComputer> {
public:
    using TServerProxy::TServerProxy;
    rtl::Variant Command1(int32_t Arg1, const rtl::Variant& Arg2) override { return Invoke<1>(Arg1, Arg2); }
    rtl::Variant Command2(const std::string& Arg1, const rtl::Variant& Arg2) override { return Invoke<2>(Arg1, Arg2); }
    rtl::Variant Command3(const std::string& Arg1, const rtl::Variant& Arg2) override { return Invoke<3>(Arg1, Arg2); }
    void Command4(const std::string& Arg1) override { Invoke<4>(Arg1); }
    rtl::Variant Command5(const std::string& Arg1, const rtl::Variant& Arg2) override { return Invoke<5>(Arg1, Arg2); }
    std::string Command6() override { return Invoke<6>(); }
};

class TOrvellaServerObjectStorageProxy : public TServerProxy<IOrvellaServerObjectStorage, forms::ObjectStorage> {
public:
    using TServerProxy::TServerProxy;
    int32_t Command1() override { return Invoke<1>(); }
    void Command2(const std::string& Arg1) override { Invoke<2>(Arg1); }
    void Command3(const std::string& Arg1) override { Invoke<3>(Arg1); }
    std::string Command4(const std::string& Arg1) override { return Invoke<4>(Arg1); }
    void Command5(const std::string& Arg1) override { Invoke<5>(Arg1); }
    void Command6(const std::string& Arg1, const std::string& Arg2) override { Invoke<6>(Arg1, Arg2); }
    std::string Command7(const std::string& Arg1, const std::string& Arg2) override { return Invoke<7>(Arg1, Arg2); }
    rtl::ComPtr<net::IResponseReader> Command8() override { return Invoke<8>(); }
};

class TOrvellaServerMapObjectsProxy : public TServerProxy<IOrvellaServerMapObjects, forms::MapObjects> {
public:
    using TServerProxy::TServerProxy;
    std::string Command1(const std::string& Arg1) override { return Invoke<1>(Arg1); }
    void Command2(const std::string& Arg1, const std::string& Arg2) override { Invoke<2>(Arg1, Arg2); }
    bool Command3(const std::string& Arg1) override { return Invoke<3>(Arg1); }
    void Command4(const std::string& Arg1, std::string& Out1, std::string& Out2) override {
        Invoke<4>(Arg1, Out1, Out2);
    }
    void Command5(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3) override {
        Invoke<5>(Arg1, Arg2, Arg3);
    }
    void Command6(const std::string& Arg1) override { Invoke<6>(Arg1); }
    void Command7(const std::string& Arg1) override { Invoke<7>(Arg1); }
    rtl::ComPtr<net::IResponseReader> Command8(const std::string& Arg1) override { return Invoke<8>(Arg1); }
    rtl::ComPtr<net::IResponseReader> Command9(const std::string& Arg1) override { return Invoke<9>(Arg1); }
    rtl::Variant Command10(const std::string& Arg1) override { return Invoke<10>(Arg1); }
    void Command11(const std::string& Arg1, const rtl::Variant& Arg2) override { Invoke<11>(Arg1, Arg2); }
};

class TOrvellaServerModulesProxy : public TServerProxy<IOrvellaServerModules, forms::Modules> {
public:
    using TServerProxy::TServerProxy;
    int32_t Command1() override { return Invoke<1>(); }
    rtl::ComPtr<net::IResponseReader> Command2(const std::string& Arg1) override { return Invoke<2>(Arg1); }
    bool Command3(const std::string& Arg1, const std::string& Arg2) override { return Invoke<3>(Arg1, Arg2); }
    std::string Command4(const std::string& Arg1, const std::string& Arg2) override { return Invoke<4>(Arg1, Arg2); }
    void Command5(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3) override {
        Invoke<5>(Arg1, Arg2, Arg3);
    }
    void Command6(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3) override {
        Invoke<6>(Arg1, Arg2, Arg3);
    }
    void Command7(const std::string& Arg1, const std::string& Arg2) override { Invoke<7>(Arg1, Arg2); }
};

class TOrvellaServerAddonDataProxy : public TServerProxy<IOrvellaServerAddonData, forms::AddonData> {
public:
    using TServerProxy::TServerProxy;
    int32_t Command1() override { return Invoke<1>(); }
    bool Command2(const std::string& Arg1) override { return Invoke<2>(Arg1); }
    std::string Command3(const std::string& Arg1) override { return Invoke<3>(Arg1); }
    void Command4(const std::string& Arg1, const std::string& Arg2) override { Invoke<4>(Arg1, Arg2); }
    void Command5(const std::string& Arg1, const std::string& Arg2) override { Invoke<5>(Arg1, Arg2); }
    void Command6(const std::string& Arg1) override { Invoke<6>(Arg1); }
};

class TOrvellaServerUserManagerProxy : public TServerProxy<IOrvellaServerUserManager, forms::UserManager> {
public:
    using TServerProxy::TServerProxy;
    int32_t Command1() override { return Invoke<1>(); }
    rtl::Variant Command2() override { return Invoke<2>(); }
    rtl::Variant Command3() override { return Invoke<3>(); }
    void Command4(const std::string& Arg1, std::string& Out1, std::string& Out2, std::string& Out3, std::string& Out4,
                  std::string& Out5) override {
        Invoke<4>(Arg1, Out1, Out2, Out3, Out4, Out5);
    }
    void Command5(const std::string& Arg1, std::string& Out1, std::string& Out2, std::string& Out3) override {
        Invoke<5>(Arg1, Out1, Out2, Out3);
    }
    void Command6(const std::string& Arg1) override { Invoke<6>(Arg1); }
    void Command7(const std::string& Arg1) override { Invoke<7>(Arg1); }
    rtl::Variant Command8(const std::string& Arg1) override { return Invoke<8>(Arg1); }
    void Command9(const std::string& Arg1, const rtl::Variant& Arg2) override { Invoke<9>(Arg1, Arg2); }
    rtl::Variant Command10(const std::string& Arg1) override { return Invoke<10>(Arg1); }
    void Command11(const std::string& Arg1, const rtl::Variant& Arg2) override { Invoke<11>(Arg1, Arg2); }
    void Command12(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3, const std::string& Arg4,
                   const std::string& Arg5, const std::string& Arg6) override {
        Invoke<12>(Arg1, Arg2, Arg3, Arg4, Arg5, Arg6);
    }
    void Command13(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3,
                   const std::string& Arg4) override {
        Invoke<13>(Arg1, Arg2, Arg3, Arg4);
    }
    void Command14(std::string& Value, const std::string& Arg2, const std::string& Arg3, const std::string& Arg4,
                   const std::string& Arg5, const std::string& Arg6) override {
        Invoke<14>(Value, Arg2, Arg3, Arg4, Arg5, Arg6);
    }
    void Command15(std::string& Value, const std::string& Arg2, const std::string& Arg3,
                   const std::string& Arg4) override {
        Invoke<15>(Value, Arg2, Arg3, Arg4);
    }
    void Command16(const std::string& Arg1) override { Invoke<16>(Arg1); }
    std::string Command17(int32_t Arg1, const std::string& Arg2, const std::string& Arg3,
                          const std::string& Arg4) override {
        return Invoke<17>(Arg1, Arg2, Arg3, Arg4);
    }
    void Command18(int32_t Arg1, const std::string& Arg2, const std::string& Arg3, const std::string& Arg4) override {
        Invoke<18>(Arg1, Arg2, Arg3, Arg4);
    }
    rtl::Variant Command19(const std::string& Arg1, const std::string& Arg2) override { return Invoke<19>(Arg1, Arg2); }
    void Command20(const std::string& Arg1, const std::string& Arg2, const rtl::Variant& Arg3) override {
        Invoke<20>(Arg1, Arg2, Arg3);
    }
    rtl::Variant Command21(const std::string& Arg1) override { return Invoke<21>(Arg1); }
};

class TOrvellaServerDbProxy : public TServerProxy<IOrvellaServerDb, forms::Db> {
public:
    using TServerProxy::TServerProxy;
    rtl::ComPtr<IOrvellaServerObjectStorage> GetObjectStorage(const std::string& Arg1) override {
        return Invoke<1>(Arg1);
    }
    rtl::ComPtr<IOrvellaServerUserManager> GetUserManager() override { return Invoke<2>(); }
    rtl::ComPtr<IOrvellaServerMapObjects> GetMapObjects() override { return Invoke<3>(); }
    rtl::ComPtr<IOrvellaServerModules> GetModules() override { return Invoke<4>(); }
    rtl::ComPtr<IOrvellaServerAddonData> GetAddonData() override { return Invoke<5>(); }
    rtl::ComPtr<IOrvellaServerRemoteComputer> GetRemoteComputer() override { return Invoke<6>(); }
    std::string Command7() override { return Invoke<7>(); }
    std::string Command8() override { return Invoke<8>(); }
    void Command9(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3,
                  const rtl::Variant& Arg4) override {
        Invoke<9>(Arg1, Arg2, Arg3, Arg4);
    }
    std::string Command10() override { return Invoke<10>(); }
    int32_t Command11() override { return Invoke<11>(); }
    int32_t Command12() override { return Invoke<12>(); }
    void Command13() override { Invoke<13>(); }
    void Command14() override { Invoke<14>(); }
    std::string Command15() override { return Invoke<15>(); }
    int32_t Command16() override { return Invoke<16>(); }
    void Command17(const std::string& Arg1) override { Invoke<17>(Arg1); }
    void Command18(const std::string& Arg1) override { Invoke<18>(Arg1); }
    void Command19(const std::string& Arg1, int32_t& Out1, int32_t& Out2, std::string& Out3) override {
        Invoke<19>(Arg1, Out1, Out2, Out3);
    }
    int32_t Command20(const std::string& Arg1) override { return Invoke<20>(Arg1); }
    void Command21(int32_t Arg1) override { Invoke<21>(Arg1); }
    void Command22(int32_t Arg1) override { Invoke<22>(Arg1); }
    int32_t Command23(int32_t Arg1, const rtl::Variant& Arg2) override { return Invoke<23>(Arg1, Arg2); }
    std::string Command24(const std::string& Arg1, int32_t Arg2) override { return Invoke<24>(Arg1, Arg2); }
    void Command25(const std::string& Arg1, std::string& Out1, int32_t& Out2) override { Invoke<25>(Arg1, Out1, Out2); }
    rtl::Variant Command26() override { return Invoke<26>(); }
    int32_t Command27(const std::string& Arg1) override { return Invoke<27>(Arg1); }
    void Command28(const rtl::Variant& Arg1) override { Invoke<28>(Arg1); }
    rtl::ComPtr<net::IResponseReader> Command29(const std::string& Arg1) override { return Invoke<29>(Arg1); }
};

class TOrvellaServerAdminProxy : public TServerProxy<IOrvellaServerAdmin, forms::Admin> {
public:
    using TServerProxy::TServerProxy;
    std::string RegisterDb(const std::string& Location, const std::string& Caption) override {
        return Invoke<1>(Location, Caption);
    }
    void UnRegisterDb(const std::string& DbID) override { Invoke<2>(DbID); }
    void Command3(int32_t Arg1) override { Invoke<3>(Arg1); }
    int32_t CheckDbLocation(const std::string& Location) override { return Invoke<4>(Location); }
    void Command5(const std::string& Arg1) override { Invoke<5>(Arg1); }
    std::string Command6(const std::string& Arg1) override { return Invoke<6>(Arg1); }
    void Command7(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3) override {
        Invoke<7>(Arg1, Arg2, Arg3);
    }
    void Command8(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3) override {
        Invoke<8>(Arg1, Arg2, Arg3);
    }
    rtl::ComPtr<net::IResponseReader> Command9() override { return Invoke<9>(); }
    void Command10(const std::string& Arg1, const std::string& Arg2) override { Invoke<10>(Arg1, Arg2); }
    void Command11(std::string& Out1, std::string& Out2) override { Invoke<11>(Out1, Out2); }
    rtl::ComPtr<IOrvellaServerRemoteComputer> GetRemoteComputer() override { return Invoke<12>(); }
};

class TOrvellaServerProxy : public TServerProxy<IOrvellaServer, forms::Server> {
public:
    using TServerProxy::TServerProxy;
    int32_t Command1() override { return Invoke<1>(); }
    rtl::Variant Command2() override { return Invoke<2>(); }
    void Command3(const std::string& Arg1, const std::string& Arg2, const std::string& Arg3) override {
        Invoke<3>(Arg1, Arg2, Arg3);
    }
    rtl::ComPtr<IOrvellaServerDb> GetDb(const std::string& Arg1, const std::string& Arg2,
                                        const std::string& Arg3) override {
        return Invoke<4>(Arg1, Arg2, Arg3);
    }
    rtl::Variant Command5() override { return Invoke<5>(); }
    // The password is the bare payload; the server refuses a wrong one with ERemote.
    rtl::ComPtr<IOrvellaServerAdmin> GetAdmin(const std::string& Password) override { return Invoke<6>(Password); }
    bool AdminPasswordRequired() override { return Invoke<7>(); }
    rtl::ComPtr<net::IResponseReader> ProcessXMLRequest(const std::string& Request) override {
        return Invoke<8>(Request);
    }
};

}  // namespace server_access
