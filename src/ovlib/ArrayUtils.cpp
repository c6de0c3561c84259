#include "ovlib/ArrayUtils.h"

#include <windows.h>

#include <utility>

#include "ovlib/OvSysUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"

namespace ovlib {

namespace {

void ResizeStorage(std::vector<std::string>& items, int32_t capacity) {
    items.resize(capacity > 0 ? static_cast<size_t>(capacity) : 0);
    if (capacity <= 0) items.shrink_to_fit();
}

int32_t AddItem(std::vector<std::string>& items, int32_t& count, const std::string& s) {
    if (static_cast<size_t>(count) >= items.size()) {
        size_t length = items.size() < 1 ? 1 : items.size();
        items.resize(length * 2);
    }
    items[static_cast<size_t>(count)] = s;
    return count++;
}

// Walks s piece by piece between separators, the last piece included.
template <typename Add>
void ForEachPiece(const std::string& s, const std::string& separator, Add add) {
    if (s.empty()) return;
    size_t from = 0;
    for (;;) {
        size_t p = separator.empty() ? std::string::npos : s.find(separator, from);
        if (p == std::string::npos) {
            add(s.substr(from));
            return;
        }
        add(s.substr(from, p - from));
        from = p + separator.size();
    }
}

bool IsBlank(const std::string& s) {
    for (unsigned char c : s)
        if (c > ' ') return false;
    return true;
}

}  // namespace

void CheckIndex(int32_t index, int32_t count) {
    OV_ASSERT(index >= 0 && index < count, "Assertion failure");
}

void TStrArray::Clear(int32_t capacity) {
    ItemCount = 0;
    ResizeStorage(Items, capacity);
}

int32_t TStrArray::Add(const std::string& s) { return AddItem(Items, ItemCount, s); }

int32_t TStrArray::IndexOf(const std::string& s) const {
    for (int32_t i = 0; i < ItemCount; ++i)
        if (Items[static_cast<size_t>(i)] == s) return i;
    return -1;
}

void TStrArray::Split(const std::string& s, const std::string& separator) {
    Clear(0);
    ForEachPiece(s, separator, [this](std::string piece) { Add(piece); });
}

std::string TStrArray::JoinRange(int32_t start, int32_t count, const std::string& separator,
                                 const std::string& fmt) const {
    if (start < 0) start = 0;
    if (count <= 0 || start >= ItemCount) return std::string();
    const int32_t last = (count > ItemCount - start ? ItemCount : start + count) - 1;
    TStringBuilder text;
    for (int32_t i = start; i <= last; ++i) {
        if (i > start) text.Append(separator);
        const std::string& item = Items[static_cast<size_t>(i)];
        text.Append(fmt.empty() ? item : rtl::Format(fmt, item));
    }
    return text.ToString();
}

void TStrDictionary::Clear(int32_t capacity) {
    ResizeStorage(Items, capacity);
    ItemCount = 0;
}

int32_t TStrDictionary::Add(const std::string& s) { return AddItem(Items, ItemCount, s); }

std::string TStrDictionary::Get(int32_t index) const {
    CheckIndex(index, ItemCount);
    return Items[static_cast<size_t>(index)];
}

std::string TStrDictionary::Names(int32_t index) const {
    CheckIndex(index, ItemCount);
    const std::string& item = Items[static_cast<size_t>(index)];
    size_t p = item.find('=');
    OV_ASSERT(p != std::string::npos, "Assertion failure");
    return item.substr(0, p);
}

std::string TStrDictionary::Values(int32_t index) const {
    CheckIndex(index, ItemCount);
    const std::string& item = Items[static_cast<size_t>(index)];
    size_t p = item.find('=');
    OV_ASSERT(p != std::string::npos, "Assertion failure");
    return item.substr(p + 1);
}

int32_t TStrDictionary::IndexOfName(const std::string& name) const {
    for (int32_t i = 0; i < ItemCount; ++i) {
        const std::string n = Names(i);
        if (CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, n.data(), static_cast<int>(n.size()), name.data(),
                           static_cast<int>(name.size())) == CSTR_EQUAL)
            return i;
    }
    return -1;
}

std::string TStrDictionary::ValueOf(const std::string& name, const std::string& defaultValue) const {
    int32_t i = IndexOfName(name);
    return i < 0 ? defaultValue : Values(i);
}

void TStrDictionary::SetText(const std::string& s, const std::string& separator) {
    Clear(0);
    ForEachPiece(s, separator, [this](std::string piece) {
        if (!IsBlank(piece)) Add(piece);
    });
}

void TStrDictionary::Sort() {
    // Every item is checked before the first swap, so a bad one leaves the order as it was.
    for (int32_t i = 0; i < ItemCount; ++i) Names(i);
    if (ItemCount > 0) QuickSort(0, ItemCount - 1);
}

void TStrDictionary::QuickSort(int32_t lo, int32_t hi) {
    int32_t i = lo, j = hi;
    const std::string pivot = Names((lo + hi) / 2);
    do {
        while (Names(i) < pivot) ++i;
        while (Names(j) > pivot) --j;
        if (i <= j) {
            std::swap(Items[static_cast<size_t>(i)], Items[static_cast<size_t>(j)]);
            ++i;
            --j;
        }
    } while (i <= j);
    if (lo < j) QuickSort(lo, j);
    if (i < hi) QuickSort(i, hi);
}

}  // namespace ovlib
