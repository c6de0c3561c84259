#include "net/SimpleOrb.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "rtl/Format.h"

namespace net {

namespace {

// Rethrows a kept failure unless an exception is already propagating, which must
// not meet a second one.
void RaiseKept(const std::exception_ptr& failure) {
    if (failure && std::uncaught_exceptions() == 0) std::rethrow_exception(failure);
}

}  // namespace

// ---- TOrbProxy ------------------------------------------------------------------

TOrbProxy::TOrbProxy(TOrbClient* client, int32_t objectId) : client_(client), objectId_(objectId) {
    if (client_) {
        client_->proxies_.push_back(this);
        client_->AddRef();
    }
}

TOrbProxy::~TOrbProxy() {
    try {
        Detach();
    } catch (...) {
    }
}

ULONG TOrbProxy::Release() {
    if (RefCount() != 1) return ReleaseObject();
    // The last reference: the remote release is sent before the object goes, and
    // its response is read after, so the client the proxy held may be gone by then
    // (its reader then reads nothing).
    std::exception_ptr failure;
    rtl::ComPtr<IResponseReader> reader;
    try {
        reader = Detach();
    } catch (...) {
        failure = std::current_exception();
    }
    ReleaseObject();
    try {
        reader.reset();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    RaiseKept(failure);
    return 0;
}

rtl::ComPtr<IResponseReader> TOrbProxy::Detach() {
    TOrbClient* client = std::exchange(client_, nullptr);
    if (!client) return {};
    std::erase(client->proxies_, this);
    rtl::ComPtr<IResponseReader> reader;
    std::exception_ptr failure;
    try {
        if (objectId_ != OrbRootObjectId && client->Connected())
            reader = client->SendRequest(objectId_, OrbControlCommand, {});
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        client->Release();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    return reader;
}

rtl::ComPtr<IResponseReader> TOrbProxy::Request(int32_t command, std::string_view data) {
    if (!client_ || !client_->Connected()) throw ESimpleOrb();
    return client_->SendRequest(objectId_, command, data);
}

void TOrbProxy::CallInto(int32_t command, std::string_view data, TStrUnmarshal& response) {
    rtl::ComPtr<IResponseReader> reader = Request(command, data);
    response.Pos = 0;
    response.Pos = reader->ReadNext(response.Data) ? 1 : 0;
    reader.reset();  // reads and drops the rest of the response
}

TStrUnmarshal TOrbProxy::CallNoArgs(int32_t command) { return Call(command, {}); }

TStrUnmarshal TOrbProxy::Call(int32_t command, std::string_view data) {
    TStrUnmarshal response;
    CallInto(command, data, response);
    return response;
}

void TOrbProxy::Execute(int32_t command, std::string_view data) {
    rtl::ComPtr<IResponseReader> reader = Request(command, data);
    std::string block;
    reader->ReadNext(block);
    reader.reset();
}

// ---- TOrbClient -------------------------------------------------------------------

TOrbClient::TOrbClient() = default;

TOrbClient::~TOrbClient() {
    Disconnect();
    for (TOrbProxy* p : proxies_) p->client_ = nullptr;
    proxies_.clear();
}

HRESULT TOrbClient::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = FindInterface(iid);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

void* TOrbClient::FindInterface(const GUID& iid) noexcept {
    return rtl::SameGuid(iid, IID_IUnknown) ? static_cast<IUnknown*>(this) : nullptr;
}

ULONG TOrbClient::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

ULONG TOrbClient::Release() {
    LONG n = InterlockedDecrement(&refCount_);
    if (n != 0) return static_cast<ULONG>(n);
    std::exception_ptr failure;
    try {
        EndConnection();
    } catch (...) {
        failure = std::current_exception();
    }
    delete this;
    RaiseKept(failure);
    return 0;
}

rtl::ComPtr<TOrbProxy> TOrbClient::FindOrCreateProxy(int32_t objectId, TOrbProxyClass proxyClass) {
    for (TOrbProxy* p : proxies_)
        if (p->ObjectId() == objectId) return rtl::ComPtr<TOrbProxy>(p);
    return rtl::ComPtr<TOrbProxy>(proxyClass(this, objectId));
}

rtl::ComPtr<TOrbProxy> TOrbClient::GetRootObject(const std::string& name, TOrbProxyClass proxyClass) {
    rtl::ComPtr<IResponseReader> reader = SendRequest(OrbRootObjectId, OrbControlCommand, name);
    TStrUnmarshal response;
    response.Pos = 1;
    reader->ReadNext(response.Data);
    const int32_t id = response.ReadInteger();
    reader.reset();
    // Ids at or below the root's would alias the root object or name nothing.
    if (id <= OrbRootObjectId)
        throw ESimpleNet(rtl::Format("Object request error: invalid object id %d for \"%s\"", id, name));
    return FindOrCreateProxy(id, proxyClass);
}

}  // namespace net
