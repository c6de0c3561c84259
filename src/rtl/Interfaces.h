#pragma once
// Reference-counted interfaces. An interface derives from IUnknown (so its slot
// order is the COM one: QueryInterface, AddRef, Release, then its own methods in
// declaration order) and names its GUID in a static Guid(). An interface declared
// without one is reached only through the object that made it: a query never
// finds it, and asking for it by a query does not compile. An object implements
// interfaces through Implements<...>; ComPtr owns one counted reference.
#include <windows.h>
#include <unknwn.h>

#include <concepts>
#include <type_traits>
#include <utility>

namespace rtl {

inline bool SameGuid(const GUID& a, const GUID& b) noexcept {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           *reinterpret_cast<const unsigned long long*>(a.Data4) == *reinterpret_cast<const unsigned long long*>(b.Data4);
}

template <typename I>
concept HasGuid = std::is_same_v<I, IUnknown> || requires {
    { I::Guid() } -> std::convertible_to<GUID>;
};

template <typename I>
    requires HasGuid<I>
constexpr GUID GuidOf() {
    if constexpr (std::is_same_v<I, IUnknown>)
        return IID_IUnknown;
    else
        return I::Guid();
}

// Whether a query for iid is answered with interface I.
template <typename I>
bool AnswersQuery(const GUID& iid) noexcept {
    if constexpr (HasGuid<I>)
        return SameGuid(iid, GuidOf<I>());
    else
        return false;
}

// The counted object behind interfaces: count 0 after construction, freed when the
// last reference goes (the class library's interfaced object).
class InterfacedObject {
public:
    virtual ~InterfacedObject() = default;
    ULONG AddRefObject() noexcept { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }
    ULONG ReleaseObject() {
        LONG n = InterlockedDecrement(&refCount_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    LONG RefCount() const noexcept { return refCount_; }

protected:
    InterfacedObject() = default;
    // The interface pointer for iid, or nullptr; the base knows only IUnknown.
    virtual void* FindInterface(const GUID& iid) noexcept { return nullptr; }

private:
    volatile LONG refCount_ = 0;
};

template <typename... I>
class Implements : public InterfacedObject, public I... {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = FindInterface(iid);
        if (!*out) return E_NOINTERFACE;
        AddRefObject();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefObject(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseObject(); }

protected:
    void* FindInterface(const GUID& iid) noexcept override {
        void* found = nullptr;
        ((found = found ? found : (AnswersQuery<I>(iid) ? static_cast<I*>(this) : nullptr)), ...);
        if (!found && SameGuid(iid, IID_IUnknown)) found = static_cast<IUnknown*>(static_cast<First*>(this));
        return found;
    }

private:
    template <typename F, typename...>
    struct Head {
        using type = F;
    };
    using First = typename Head<I...>::type;
};

template <typename T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    ComPtr(T* p) noexcept : p_(p) {  // takes a new reference
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) noexcept : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <typename U>
    ComPtr(const ComPtr<U>& o) noexcept : ComPtr(static_cast<T*>(o.get())) {}
    // A Release that fails (a response drained on the last reference) raises from
    // reset(); a destructor never lets it out.
    ~ComPtr() {
        try {
            reset();
        } catch (...) {
        }
    }
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }

    // Takes over a reference the caller already holds.
    static ComPtr Attach(T* p) noexcept {
        ComPtr r;
        r.p_ = p;
        return r;
    }
    T* Detach() noexcept { return std::exchange(p_, nullptr); }
    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T** put() noexcept {
        reset();
        return &p_;
    }

    // QueryInterface for U; empty when the object does not support it.
    template <typename U>
        requires HasGuid<U>
    ComPtr<U> As() const {
        ComPtr<U> r;
        if (p_) p_->QueryInterface(GuidOf<U>(), reinterpret_cast<void**>(r.put()));
        return r;
    }

private:
    T* p_ = nullptr;
};

}  // namespace rtl
