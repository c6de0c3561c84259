#pragma once
// Reference-tracked objects: a counted base class whose live instances are
// registered by class name, helpers that take, drop and free references alike
// for counted and plain objects, and a list holding a reference on each item.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ovlib/OvSysUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/Interfaces.h"

namespace ovlib {

// Small blocks for reference-tracked objects and what they hold. Configuration
// trees of thousands of objects are made and dropped at once, a rate at which
// the system heap is slow: blocks of up to 256 bytes come from size classes of
// 16 bytes carved from 64 KB chunks, and a returned block is kept for reuse.
// When the last block has come back, up to 8 MB of chunks are kept for the next
// tree and the rest go back to the system. Any thread may take and return blocks.
void* AllocateSmallBlock(std::size_t size);
void FreeSmallBlock(void* p, std::size_t size) noexcept;
// Gives the spare chunks back to the system, for a library being unloaded;
// chunks that hold blocks in use stay.
void FreeSpareSmallBlocks() noexcept;

template <typename T>
class SmallBlockAllocator {
public:
    using value_type = T;
    SmallBlockAllocator() noexcept = default;
    template <typename U>
    SmallBlockAllocator(const SmallBlockAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(AllocateSmallBlock(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { FreeSmallBlock(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const SmallBlockAllocator<U>&) const noexcept { return true; }
};

// A string kept in small blocks.
using SmallBlockString = std::basic_string<char, std::char_traits<char>, SmallBlockAllocator<char>>;

class RefObjectRegistry;

// Destroying an object that is still referenced.
class EInvalidPointer : public rtl::Exception {
public:
    EInvalidPointer() : rtl::Exception("Invalid pointer operation") {}
};

// A counted object (count 0 after construction) that may hold links to other
// counted objects. Each class passes its own name to the constructor: the
// registry files live instances under it. Destroy through Free, Release or
// FreeRefObject, which refuse an instance that others still reference.
class TRefObject : public rtl::InterfacedObject, public TObject {
public:
    explicit TRefObject(const char* className = "TRefObject");
    ~TRefObject() override;
    TRefObject(const TRefObject&) = delete;
    TRefObject& operator=(const TRefObject&) = delete;

    // Takes a reference; the new count.
    LONG AddRef() noexcept { return static_cast<LONG>(AddRefObject()); }
    // Drops a reference, destroying the object at zero; refuses a count of 0 or less.
    void Release();
    // The class name given at construction (a name of static storage); "Не известно" when there is none.
    std::string SafeClassName() const;
    TRefObject* AsRefObject() noexcept override { return this; }
    // Drops the references this object holds to others, so that cycles can be broken.
    virtual void ReleaseLinks() {}
    // Kind 0 adds "RefCount", kind 1 the current count; other kinds add nothing.
    virtual void GetDebugInfo(uint8_t kind, TStringList& lines);

    // Destroys obj unless it is still referenced (EInvalidPointer, obj intact); nil: nothing.
    static void Free(TRefObject* obj);

    // An instance whose destructor chain left a reference behind keeps its memory.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

private:
    friend class RefObjectRegistry;
    const char* className_;
    // Its place among the live instances of its class (registration order), so
    // that leaving the registry needs no search; no entry when not registered.
    void* classEntry_ = nullptr;
    TRefObject* prevOfClass_ = nullptr;
    TRefObject* nextOfClass_ = nullptr;
};

// Counted reference on obj when it is a counted object, then dest := obj. The
// previous value of dest is not released.
void AssignRef(TObject*& dest, TObject* obj);
// Drops one reference of a counted object (plain objects are left alone), then obj := nil.
void ReleaseRef(TObject*& obj);
// Breaks the links of a TRefObject and drops the caller's reference; other
// counted objects lose one reference; plain objects are freed; then obj := nil.
void FreeRefObject(TObject*& obj);
// Fails an assertion naming obj's class unless refCount is positive.
void CheckRefInitialized(LONG refCount, const TObject* obj);

// Typed forms of the helpers for variables of a derived type.
template <typename T>
void AssignRef(T*& dest, T* obj) {
    TObject* d = dest;
    AssignRef(d, static_cast<TObject*>(obj));
    dest = obj;
}
template <typename T>
void ReleaseRef(T*& obj) {
    TObject* o = obj;
    ReleaseRef(o);
    obj = static_cast<T*>(o);
}
template <typename T>
void FreeRefObject(T*& obj) {
    TObject* o = obj;
    FreeRefObject(o);
    obj = static_cast<T*>(o);
}

// The owner of one counted reference on an object, taken with AssignRef and let
// go with FreeRefObject, so that a configuration and its elements, which
// reference each other, go together with their owner. Move-only; a failure of
// the release is raised from reset() and never from the destructor.
template <typename T>
class RefObjectOwner {
public:
    RefObjectOwner() noexcept = default;
    // Takes a reference on obj (a new object whose count is still 0 included).
    explicit RefObjectOwner(T* obj) { AssignRef(p_, obj); }
    RefObjectOwner(RefObjectOwner&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    RefObjectOwner& operator=(RefObjectOwner&& o) {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    RefObjectOwner(const RefObjectOwner&) = delete;
    RefObjectOwner& operator=(const RefObjectOwner&) = delete;
    ~RefObjectOwner() {
        try {
            reset();
        } catch (...) {
        }
    }

    // Lets the object go (nothing without one); empty afterwards, also when the release fails.
    void reset() {
        T* obj = std::exchange(p_, nullptr);
        FreeRefObject(obj);
    }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// The registry of live instances, for diagnostics: the registered class names
// in the registry's order, and the live instances of one class in
// registration order.
std::vector<std::string> RefObjectClassNames();
std::vector<TRefObject*> RefObjectInstances(const std::string& className);
bool RefObjectRegistryExists();
// Frees the registry at library unload; live instances stay allocated and are
// destroyed later without a registry.
void FinalizeRefObjects();

// A list of objects holding a counted reference on each item (or, when it owns
// them, freeing them with FreeRefObject on removal). Nil items are kept but
// cause no notification. A derived class whose overrides must see the final
// clearing calls Clear in its own destructor.
class TRefObjectList : public TObject {
public:
    enum class TListNotification { Added, Extracted, Deleted };

    explicit TRefObjectList(bool ownsObjects = false);
    ~TRefObjectList() override;
    TRefObjectList(const TRefObjectList&) = delete;
    TRefObjectList& operator=(const TRefObjectList&) = delete;

    bool OwnsObjects;
    std::function<void(TRefObjectList* sender)> OnChange;

    int Count() const noexcept { return static_cast<int>(items_.size()); }
    TObject* Items(int index) const;
    int IndexOf(const TObject* item) const;
    int Add(TObject* item);
    void Insert(int index, TObject* item);
    // Removes an item; its reference goes or, when owning, the item is freed.
    void Delete(int index);
    // Removes the first occurrence of item like Delete; its former index or -1.
    int Remove(TObject* item);
    // Takes the first occurrence out without dropping the list's reference: the caller takes it over.
    TObject* Extract(TObject* item);
    // Deletes every item, the last first.
    void Clear();

protected:
    virtual void Notify(TObject* item, TListNotification action);
    virtual void ItemAdded(TObject* item);
    virtual void ItemRemoved(TObject* item);

private:
    std::vector<TObject*, SmallBlockAllocator<TObject*>> items_;
};

}  // namespace ovlib
