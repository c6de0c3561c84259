#pragma once
// Two small value records over a growable array of 8-bit strings: a plain
// string list with split and join, and a list of name=value items looked up by
// name ignoring case in the user's locale.
#include <cstdint>
#include <string>
#include <vector>

namespace ovlib {

// Nothing when 0 <= index < count; otherwise an assertion fails.
void CheckIndex(int32_t index, int32_t count);

// Items holds the storage (its size is the capacity); only the first ItemCount
// entries are items.
struct TStrArray {
    std::vector<std::string> Items;
    int32_t ItemCount = 0;

    // Empties the list and sets the capacity (0 releases the storage).
    void Clear(int32_t capacity = 0);
    // Appends s, doubling the capacity when full; returns its index.
    int32_t Add(const std::string& s);
    int32_t Count() const noexcept { return ItemCount; }
    // No check: the caller keeps index within 0..Count()-1.
    const std::string& Get(int32_t index) const { return Items[static_cast<size_t>(index)]; }
    // First item equal to s byte for byte; -1 when none.
    int32_t IndexOf(const std::string& s) const;
    // Replaces the items by the pieces of s between separators, empty pieces
    // included; an empty s gives no items, an empty separator the whole text.
    void Split(const std::string& s, const std::string& separator);
    // Items start..start+count-1 (clipped to the list; a negative start counts
    // as 0) with separator between neighbours, each passed through
    // Format(fmt, item) when fmt is not empty.
    std::string JoinRange(int32_t start, int32_t count, const std::string& separator, const std::string& fmt) const;
    std::string Join(const std::string& separator, const std::string& fmt) const {
        return JoinRange(0, ItemCount, separator, fmt);
    }
};

// Items are "name=value" texts: the name is the text before the first "=".
struct TStrDictionary {
    std::vector<std::string> Items;
    int32_t ItemCount = 0;

    void Clear(int32_t capacity = 0);
    // Stores s as given, "=" or not.
    int32_t Add(const std::string& s);
    int32_t Count() const noexcept { return ItemCount; }
    std::string Get(int32_t index) const;
    // Name and value of an item; an item without "=" fails an assertion.
    std::string Names(int32_t index) const;
    std::string Values(int32_t index) const;
    // First item whose name equals name ignoring case (user's locale); -1 when none.
    int32_t IndexOfName(const std::string& name) const;
    std::string ValueOf(const std::string& name, const std::string& defaultValue) const;
    // Replaces the items by the pieces of s that are not blank, kept untrimmed.
    void SetText(const std::string& s, const std::string& separator);
    // By name, ordinal byte order; items with equal names may change places.
    void Sort();

private:
    void QuickSort(int32_t lo, int32_t hi);
};

}  // namespace ovlib
