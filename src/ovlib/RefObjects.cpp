#include "ovlib/RefObjects.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <typeinfo>

#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace ovlib {

namespace {

// ---- small blocks ----------------------------------------------------------------------

class SmallBlocks {
public:
    static constexpr std::size_t kGrain = 16;
    static constexpr std::size_t kLargest = 256;

    static void* Get(std::size_t size) {
        if (size == 0) size = 1;
        if (size > kLargest) return ::operator new(size);
        std::size_t cls = (size - 1) / kGrain;
        Guard g;
        void* p = free_[cls];
        if (p) {
            free_[cls] = *static_cast<void**>(p);
        } else {
            std::size_t bytes = (cls + 1) * kGrain;
            if (static_cast<std::size_t>(end_ - next_) < bytes) NewChunk();
            p = next_;
            next_ += bytes;
        }
        ++live_;
        return p;
    }

    static void Put(void* p, std::size_t size) noexcept {
        if (!p) return;
        if (size == 0) size = 1;
        if (size > kLargest) {
            ::operator delete(p);
            return;
        }
        Guard g;
        *static_cast<void**>(p) = free_[(size - 1) / kGrain];
        free_[(size - 1) / kGrain] = p;
        if (--live_ == 0) Reset();
    }

    static void FreeSpare() noexcept {
        Guard g;
        while (char* chunk = spare_) {
            spare_ = LinkOf(chunk);
            ::operator delete(chunk);
        }
        spareCount_ = 0;
    }

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    // Chunks kept for reuse once every block is back: memory the system would
    // hand out again only page by page, at a cost near that of filling it. The
    // rest go back to the system.
    static constexpr int kKeptChunks = 128;

    // A chunk begins with the link to the next chunk of its list; blocks follow at the grain.
    static char*& LinkOf(char* chunk) noexcept { return *reinterpret_cast<char**>(chunk); }

    static void NewChunk() {
        char* chunk = spare_;
        if (chunk) {
            spare_ = LinkOf(chunk);
            --spareCount_;
        } else {
            chunk = static_cast<char*>(::operator new(kChunk));
        }
        LinkOf(chunk) = chunks_;
        chunks_ = chunk;
        next_ = chunk + kGrain;
        end_ = chunk + kChunk;
    }

    // Every block is back: the chunks become spare, as many as are kept.
    static void Reset() noexcept {
        for (void*& f : free_) f = nullptr;
        while (char* chunk = chunks_) {
            chunks_ = LinkOf(chunk);
            if (spareCount_ < kKeptChunks) {
                LinkOf(chunk) = spare_;
                spare_ = chunk;
                ++spareCount_;
            } else {
                ::operator delete(chunk);
            }
        }
        next_ = end_ = nullptr;
    }

    struct Guard {
        Guard() noexcept {
            while (lock_.exchange(true, std::memory_order_acquire)) YieldProcessor();
        }
        ~Guard() { lock_.store(false, std::memory_order_release); }
    };

    // Plain data, zero before any constructor runs: objects made during static
    // initialisation may use it.
    static inline std::atomic<bool> lock_{false};
    static inline void* free_[kLargest / kGrain];
    static inline char* chunks_;  // in service, the newest first
    static inline char* spare_;
    static inline int spareCount_;
    static inline char* next_;
    static inline char* end_;
    static inline std::size_t live_;
};

}  // namespace

void* AllocateSmallBlock(std::size_t size) { return SmallBlocks::Get(size); }

void FreeSmallBlock(void* p, std::size_t size) noexcept { SmallBlocks::Put(p, size); }

void FreeSpareSmallBlocks() noexcept { SmallBlocks::FreeSpare(); }

// The registry: class name -> the live instances of that class, in registration
// order. The instances of a class form a list threaded through the instances
// themselves, so an instance leaves it without a search. The class names are a
// string list sorted by CompareText; a small cache from the name pointer each
// class passes (of static storage) to its entry spares that comparison, which
// asks the system's locale, on nearly every construction.
class RefObjectRegistry {
public:
    static void Register(TRefObject* obj) {
        ClassEntry* entry = Cached(obj->className_);
        if (!entry) entry = Lookup(obj->className_);
        obj->classEntry_ = entry;
        obj->prevOfClass_ = entry->last;
        obj->nextOfClass_ = nullptr;
        (entry->last ? entry->last->nextOfClass_ : entry->first) = obj;
        entry->last = obj;
    }

    static void Unregister(TRefObject* obj) noexcept {
        auto* entry = static_cast<ClassEntry*>(obj->classEntry_);
        if (!entry) return;  // filed in a registry that was freed at unload
        (obj->prevOfClass_ ? obj->prevOfClass_->nextOfClass_ : entry->first) = obj->nextOfClass_;
        (obj->nextOfClass_ ? obj->nextOfClass_->prevOfClass_ : entry->last) = obj->prevOfClass_;
        obj->classEntry_ = nullptr;
        obj->prevOfClass_ = obj->nextOfClass_ = nullptr;
        if (entry->first) return;
        Forget(entry);
        int index = 0;
        if (registry->Find(entry->name, index)) registry->Delete(index);
        delete entry;
        if (registry->Count() == 0) {
            delete registry;
            registry = nullptr;
        }
    }

    static std::vector<std::string> ClassNames() {
        std::vector<std::string> names;
        if (registry)
            for (int i = 0; i < registry->Count(); ++i) names.push_back(registry->Strings(i));
        return names;
    }

    static std::vector<TRefObject*> Instances(const std::string& className) {
        std::vector<TRefObject*> items;
        int index = 0;
        if (!registry || !registry->Find(className, index)) return items;
        for (TRefObject* o = static_cast<ClassEntry*>(registry->Objects(index))->first; o; o = o->nextOfClass_)
            items.push_back(o);
        return items;
    }

    static bool Exists() noexcept { return registry != nullptr; }

    // Live instances stay allocated and unfiled; a later one starts a new registry.
    static void Finalize() {
        for (Slot& s : cache) s = Slot{};
        FreeStringListAndObjects(registry);
        registry = nullptr;
    }

private:
    // One class: its name as registered and its first and last live instances.
    struct ClassEntry : TObject {
        explicit ClassEntry(std::string n) : name(std::move(n)) {}
        // Freed with live instances only at unload: they are left unfiled.
        ~ClassEntry() override {
            for (TRefObject* o = first; o;) {
                TRefObject* next = o->nextOfClass_;
                o->classEntry_ = nullptr;
                o->prevOfClass_ = o->nextOfClass_ = nullptr;
                o = next;
            }
        }
        std::string name;
        TRefObject* first = nullptr;
        TRefObject* last = nullptr;
    };
    struct Slot {
        const char* name;
        ClassEntry* entry;
    };
    static constexpr size_t kSlots = 16;

    static Slot& SlotOf(const char* name) noexcept {
        return cache[(reinterpret_cast<uintptr_t>(name) >> 2) % kSlots];
    }

    static ClassEntry* Cached(const char* name) noexcept {
        Slot& s = SlotOf(name);
        return s.name == name ? s.entry : nullptr;
    }

    // The entry of a class name by the sorted list's binary search; a new one
    // when the class has no live instance.
    static ClassEntry* Lookup(const char* name) {
        if (!registry) registry = new TStringList;
        int index = 0;
        ClassEntry* entry;
        if (registry->Find(name, index)) {
            entry = static_cast<ClassEntry*>(registry->Objects(index));
        } else {
            entry = new ClassEntry(name);
            try {
                registry->Insert(index, name, entry);
            } catch (...) {
                delete entry;
                throw;
            }
        }
        SlotOf(name) = {name, entry};
        return entry;
    }

    static void Forget(ClassEntry* entry) noexcept {
        for (Slot& s : cache)
            if (s.entry == entry) s = Slot{};
    }

    // Absent while nothing is registered.
    static inline TStringList* registry = nullptr;
    static inline Slot cache[kSlots];  // zero: empty
};

namespace {

// The instance whose destructor chain left a reference behind, and its class
// name: set by the destructor, read by operator delete (which keeps its memory)
// and by the destroying call (which raises the assertion).
thread_local void* leftReferenced = nullptr;
thread_local const char* leftReferencedName = nullptr;
// The number of threads with such an instance on record. Reaching a thread's
// own variables costs a call here, so every destruction looks at this first and
// at them only when it is not 0, which is next to never.
std::atomic<int> leftPending{0};

void RecordLeftReferenced(void* obj, const char* className) noexcept {
    if (!leftReferenced) leftPending.fetch_add(1, std::memory_order_relaxed);
    leftReferenced = obj;
    leftReferencedName = className;
}

// Takes this thread's record: true, with the class name, when there was one.
bool TakeLeftReferenced(std::string& className) {
    if (leftPending.load(std::memory_order_relaxed) == 0 || !leftReferenced) return false;
    className = leftReferencedName ? leftReferencedName : "Не известно";
    leftReferenced = nullptr;
    leftReferencedName = nullptr;
    leftPending.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

// Runs a destruction; raises the assertion when a destructor left a reference behind.
template <typename F>
void DestroyChecked(F destroy) {
    std::string name;
    TakeLeftReferenced(name);  // an earlier destruction's, not this one's
    destroy();
    if (TakeLeftReferenced(name))
        OV_ASSERT(false, rtl::Format("Уничтожение объекта на которые имеются внешние ссылки \"%s\"", name));
}

// The name of a counted object's class: its own for a TRefObject, else the C++ one.
std::string ClassNameOf(const TObject* obj) {
    if (!obj) return "Не известно";
    if (const TRefObject* ref = obj->AsRefObject()) return ref->SafeClassName();
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(*obj).name(), nullptr, nullptr, &status);
    std::string result = status == 0 && name ? name : "Не известно";
    std::free(name);
    return result;
}

}  // namespace

TRefObject::TRefObject(const char* className) : className_(className ? className : "Не известно") {
    RefObjectRegistry::Register(this);
}

TRefObject::~TRefObject() {
    RefObjectRegistry::Unregister(this);
    if (RefCount() != 0) {
        RecordLeftReferenced(this, className_);
    }
}

void* TRefObject::operator new(std::size_t size) { return AllocateSmallBlock(size); }

void TRefObject::operator delete(void* p, std::size_t size) noexcept {
    // Holders of the left-behind reference still point at the memory.
    if (p && leftPending.load(std::memory_order_relaxed) != 0 && p == leftReferenced) return;
    FreeSmallBlock(p, size);
}

void TRefObject::Release() {
    CheckRefInitialized(RefCount(), this);
    DestroyChecked([this] { ReleaseObject(); });
}

std::string TRefObject::SafeClassName() const { return className_; }

void TRefObject::GetDebugInfo(uint8_t kind, TStringList& lines) {
    if (kind == 0)
        lines.Add("RefCount");
    else if (kind == 1)
        lines.Add(rtl::IntToStr(RefCount()));
}

void TRefObject::Free(TRefObject* obj) {
    if (!obj) return;
    if (obj->RefCount() != 0) throw EInvalidPointer();
    DestroyChecked([obj] { delete obj; });
}

void CheckRefInitialized(LONG refCount, const TObject* obj) {
    if (refCount > 0) return;
    OV_ASSERT(false, rtl::Format("Объект не инициализирован, имя класса \"%s\"", ClassNameOf(obj)));
}

namespace {

// The counted object obj is, or nil. Nearly all are TRefObjects, which say so
// themselves; only other objects need the cast across.
rtl::InterfacedObject* CountedOf(TObject* obj) {
    if (!obj) return nullptr;
    if (TRefObject* ref = obj->AsRefObject()) return ref;
    return dynamic_cast<rtl::InterfacedObject*>(obj);
}

}  // namespace

void AssignRef(TObject*& dest, TObject* obj) {
    if (rtl::InterfacedObject* counted = CountedOf(obj)) counted->AddRefObject();
    dest = obj;
}

void ReleaseRef(TObject*& obj) {
    if (!obj) return;
    if (rtl::InterfacedObject* counted = CountedOf(obj)) {
        CheckRefInitialized(counted->RefCount(), obj);
        DestroyChecked([counted] { counted->ReleaseObject(); });
    }
    obj = nullptr;
}

void FreeRefObject(TObject*& obj) {
    if (TRefObject* ref = obj ? obj->AsRefObject() : nullptr) {
        CheckRefInitialized(ref->RefCount(), ref);
        ref->AddRef();  // keeps the object alive while its links go
        try {
            ref->ReleaseLinks();
        } catch (...) {
            ref->Release();
            throw;
        }
        ref->Release();
        ref->Release();  // the caller's reference
    } else if (auto* counted = dynamic_cast<rtl::InterfacedObject*>(obj)) {
        CheckRefInitialized(counted->RefCount(), obj);
        DestroyChecked([counted] { counted->ReleaseObject(); });
    } else {
        delete obj;
    }
    obj = nullptr;
}

std::vector<std::string> RefObjectClassNames() { return RefObjectRegistry::ClassNames(); }

std::vector<TRefObject*> RefObjectInstances(const std::string& className) {
    return RefObjectRegistry::Instances(className);
}

bool RefObjectRegistryExists() { return RefObjectRegistry::Exists(); }

void FinalizeRefObjects() { RefObjectRegistry::Finalize(); }

TRefObjectList::TRefObjectList(bool ownsObjects) : OwnsObjects(ownsObjects) {}

TRefObjectList::~TRefObjectList() {
    // Clear without letting a failing item stop the others or leave the destructor.
    while (!items_.empty()) {
        try {
            Delete(Count() - 1);
        } catch (...) {
        }
    }
}

TObject* TRefObjectList::Items(int index) const {
    if (index < 0 || index >= Count()) throw rtl::Exception(rtl::Format("List index out of bounds (%d)", index));
    return items_[index];
}

int TRefObjectList::IndexOf(const TObject* item) const {
    for (int i = 0; i < Count(); ++i)
        if (items_[i] == item) return i;
    return -1;
}

int TRefObjectList::Add(TObject* item) {
    Insert(Count(), item);
    return Count() - 1;
}

void TRefObjectList::Insert(int index, TObject* item) {
    if (index < 0 || index > Count()) throw rtl::Exception(rtl::Format("List index out of bounds (%d)", index));
    items_.insert(items_.begin() + index, item);
    if (item) Notify(item, TListNotification::Added);
}

void TRefObjectList::Delete(int index) {
    TObject* item = Items(index);
    items_.erase(items_.begin() + index);
    if (item) Notify(item, TListNotification::Deleted);
}

int TRefObjectList::Remove(TObject* item) {
    int index = IndexOf(item);
    if (index >= 0) Delete(index);
    return index;
}

TObject* TRefObjectList::Extract(TObject* item) {
    int index = IndexOf(item);
    if (index < 0) return nullptr;
    items_.erase(items_.begin() + index);
    if (item) Notify(item, TListNotification::Extracted);
    return item;
}

void TRefObjectList::Clear() {
    while (Count() > 0) Delete(Count() - 1);
}

void TRefObjectList::Notify(TObject* item, TListNotification action) {
    if (action == TListNotification::Added)
        ItemAdded(item);
    else if (action == TListNotification::Deleted)
        ItemRemoved(item);
    if (OnChange) OnChange(this);
}

void TRefObjectList::ItemAdded(TObject* item) {
    TObject* temp = nullptr;
    AssignRef(temp, item);
}

void TRefObjectList::ItemRemoved(TObject* item) {
    TObject* temp = item;
    if (OwnsObjects)
        FreeRefObject(temp);
    else
        ReleaseRef(temp);
}

}  // namespace ovlib
