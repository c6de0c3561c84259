#include "ovlib/RefObjects.h"

#include <cxxabi.h>

#include <cstdlib>
#include <new>
#include <typeinfo>

#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace ovlib {

namespace {

// The live instances of one class, in registration order.
class TPointerList : public TObject {
public:
    std::vector<TRefObject*> items;
};

// Class name -> TPointerList, sorted by CompareText; absent while nothing is registered.
TStringList* registry = nullptr;

// The instance whose destructor chain left a reference behind, and its class
// name: set by the destructor, read by operator delete (which keeps its memory)
// and by the destroying call (which raises the assertion).
thread_local void* leftReferenced = nullptr;
thread_local const char* leftReferencedName = nullptr;

void RegisterRefObject(TRefObject* obj, const char* className) {
    if (!registry) registry = new TStringList;
    int index = 0;
    TPointerList* list;
    if (registry->Find(className, index)) {
        list = static_cast<TPointerList*>(registry->Objects(index));
    } else {
        list = new TPointerList;
        registry->Insert(index, className, list);
    }
    list->items.push_back(obj);
}

void UnregisterRefObject(TRefObject* obj, const char* className) noexcept {
    if (!registry) return;
    int index = 0;
    if (!registry->Find(className, index)) return;
    auto* list = static_cast<TPointerList*>(registry->Objects(index));
    for (auto it = list->items.begin(); it != list->items.end(); ++it) {
        if (*it == obj) {
            list->items.erase(it);
            break;
        }
    }
    if (!list->items.empty()) return;
    delete list;
    registry->Delete(index);
    if (registry->Count() == 0) {
        delete registry;
        registry = nullptr;
    }
}

// Runs a destruction; raises the assertion when a destructor left a reference behind.
template <typename F>
void DestroyChecked(F destroy) {
    leftReferenced = nullptr;
    leftReferencedName = nullptr;
    destroy();
    if (leftReferenced) {
        std::string name = leftReferencedName ? leftReferencedName : "Не известно";
        leftReferenced = nullptr;
        leftReferencedName = nullptr;
        OV_ASSERT(false, rtl::Format("Уничтожение объекта на которые имеются внешние ссылки \"%s\"", name));
    }
}

// The name of a counted object's class: its own for a TRefObject, else the C++ one.
std::string ClassNameOf(const TObject* obj) {
    if (!obj) return "Не известно";
    if (auto* ref = dynamic_cast<const TRefObject*>(obj)) return ref->SafeClassName();
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(*obj).name(), nullptr, nullptr, &status);
    std::string result = status == 0 && name ? name : "Не известно";
    std::free(name);
    return result;
}

}  // namespace

TRefObject::TRefObject(const char* className) : className_(className ? className : "Не известно") {
    RegisterRefObject(this, className_);
}

TRefObject::~TRefObject() {
    UnregisterRefObject(this, className_);
    if (RefCount() != 0) {
        leftReferenced = this;
        leftReferencedName = className_;
    }
}

void* TRefObject::operator new(std::size_t size) { return ::operator new(size); }

void TRefObject::operator delete(void* p) noexcept {
    // Holders of the left-behind reference still point at the memory.
    if (p && p == leftReferenced) return;
    ::operator delete(p);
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

void AssignRef(TObject*& dest, TObject* obj) {
    if (auto* counted = dynamic_cast<rtl::InterfacedObject*>(obj)) counted->AddRefObject();
    dest = obj;
}

void ReleaseRef(TObject*& obj) {
    if (!obj) return;
    if (auto* counted = dynamic_cast<rtl::InterfacedObject*>(obj)) {
        CheckRefInitialized(counted->RefCount(), obj);
        DestroyChecked([counted] { counted->ReleaseObject(); });
    }
    obj = nullptr;
}

void FreeRefObject(TObject*& obj) {
    if (auto* ref = dynamic_cast<TRefObject*>(obj)) {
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

std::vector<std::string> RefObjectClassNames() {
    std::vector<std::string> names;
    if (registry)
        for (int i = 0; i < registry->Count(); ++i) names.push_back(registry->Strings(i));
    return names;
}

std::vector<TRefObject*> RefObjectInstances(const std::string& className) {
    int index = 0;
    if (!registry || !registry->Find(className, index)) return {};
    return static_cast<TPointerList*>(registry->Objects(index))->items;
}

bool RefObjectRegistryExists() { return registry != nullptr; }

void FinalizeRefObjects() {
    FreeStringListAndObjects(registry);
    registry = nullptr;
}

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
