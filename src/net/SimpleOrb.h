#pragma once
// Remote objects over a client connection. The server names its objects by
// 32-bit ids; the client keeps one local proxy per id, sends a proxy's calls as
// requests to that id and releases the remote object when the proxy's last
// reference goes. Object 0 is the server's root, which looks objects up by name.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/SimpleNet.h"
#include "net/StrMarshals.h"
#include "rtl/Interfaces.h"

namespace net {

// The root object, which resolves names.
constexpr int32_t OrbRootObjectId = 0;
// Sent to the root with a name: the id of the object of that name. Sent to any
// other object: release it.
constexpr int32_t OrbControlCommand = -1;

// A request through a proxy whose connection is gone.
class ESimpleOrb : public ESimpleNet {
public:
    ESimpleOrb() : ESimpleNet("Object request error: server disconnected") {}
};

class TOrbClient;

struct IOrbProxy : IUnknown {
    static constexpr GUID Guid() {
        return {0x5D17C8B1, 0x574D, 0x403F, {0xBA, 0xA5, 0x58, 0x98, 0x50, 0x0E, 0x97, 0x35}};
    }
    // The proxy's client; nullptr once the client is destroyed.
    virtual TOrbClient* GetClient() = 0;
};

// The base of every proxy: the client (one counted reference on it) and the
// remote object's id. Count 0 after construction, like every counted object.
class TOrbProxy : public rtl::Implements<IOrbProxy> {
public:
    TOrbProxy(TOrbClient* client, int32_t objectId);
    ~TOrbProxy() override;

    // The last reference also releases the remote object and waits for the
    // server's answer; a failure there is raised from this call (and swallowed
    // while an exception is already propagating).
    ULONG STDMETHODCALLTYPE Release() override;
    TOrbClient* GetClient() override { return client_; }
    int32_t ObjectId() const noexcept { return objectId_; }

    // ESimpleOrb without a client or a connection; otherwise the request is queued
    // and its reader handed back unread.
    rtl::ComPtr<IResponseReader> Request(int32_t command, std::string_view data);
    // The first data block of the response (Pos 1), or an empty response with Pos 0
    // when there is none; returns once the whole response has been read.
    void CallInto(int32_t command, std::string_view data, TStrUnmarshal& response);
    TStrUnmarshal CallNoArgs(int32_t command);
    TStrUnmarshal Call(int32_t command, std::string_view data);
    // Reads the response to its end and drops it.
    void Execute(int32_t command, std::string_view data);

private:
    friend class TOrbClient;
    // Leaves the client: off its list, the remote release queued, the client's
    // reference dropped. Returns the release's reader (empty when nothing was sent).
    rtl::ComPtr<IResponseReader> Detach();

    TOrbClient* client_;
    int32_t objectId_;
};

// A proxy that also answers for the server interface I. The class reference a
// client builds proxies from is NewOrbProxy<T>.
template <typename I>
class TOrbProxyOf : public TOrbProxy, public I {
public:
    using TOrbProxy::TOrbProxy;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return TOrbProxy::QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return TOrbProxy::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return TOrbProxy::Release(); }

protected:
    void* FindInterface(const GUID& iid) noexcept override {
        if (rtl::SameGuid(iid, I::Guid())) return static_cast<I*>(this);
        return TOrbProxy::FindInterface(iid);
    }
};

// Builds a proxy of the class chosen by the caller.
using TOrbProxyClass = TOrbProxy* (*)(TOrbClient* client, int32_t objectId);
template <typename T>
TOrbProxy* NewOrbProxy(TOrbClient* client, int32_t objectId) {
    return new T(client, objectId);
}

// A client connection that resolves remote objects and keeps one proxy per id.
// It has a reference count of its own (0 after construction): held through
// interfaces, it goes with its last reference, which every proxy holds one of.
class TOrbClient : public TClientSide, public IUnknown {
public:
    TOrbClient();
    // Disconnects and leaves the live proxies without a client: their requests
    // raise ESimpleOrb and their release sends nothing.
    ~TOrbClient() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    // The last reference disconnects and destroys the client; a failure of the
    // connection's end is raised from this call.
    ULONG STDMETHODCALLTYPE Release() override;
    LONG RefCount() const noexcept { return refCount_; }

    // The first live proxy of objectId whatever its class, else a new one of proxyClass.
    rtl::ComPtr<TOrbProxy> FindOrCreateProxy(int32_t objectId, TOrbProxyClass proxyClass = &NewOrbProxy<TOrbProxy>);
    // The proxy of the root-level object of that name. An answer without an id
    // raises end-of-data; an id that is not above 0 raises ESimpleNet.
    rtl::ComPtr<TOrbProxy> GetRootObject(const std::string& name, TOrbProxyClass proxyClass = &NewOrbProxy<TOrbProxy>);
    // The live proxies in creation order (no references held).
    const std::vector<TOrbProxy*>& Proxies() const noexcept { return proxies_; }

protected:
    // The interface pointer for iid (IUnknown here), or nullptr.
    virtual void* FindInterface(const GUID& iid) noexcept;

private:
    friend class TOrbProxy;
    std::vector<TOrbProxy*> proxies_;
    volatile LONG refCount_ = 0;
};

}  // namespace net
