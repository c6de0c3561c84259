#pragma once
// System helpers of the foundation library: a minimal string list that carries
// objects, environment expansion, directory creation, a growable text buffer
// and the special-folder lookup.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ovlib {

class TRefObject;

// A plain object that a string list can carry and free (the class library's
// root object): freed through its virtual destructor.
class TObject {
public:
    virtual ~TObject() = default;
    // The object as a TRefObject, or nil: the reference helpers ask it of every
    // object they are handed, and a virtual call costs a fraction of a cast.
    virtual TRefObject* AsRefObject() noexcept { return nullptr; }
    const TRefObject* AsRefObject() const noexcept { return const_cast<TObject*>(this)->AsRefObject(); }
};

// Strings, each with an optional object. The list never frees its objects by
// itself: ClearStringListObjects and FreeStringListAndObjects do.
class TStringList : public TObject {
public:
    int Count() const noexcept { return static_cast<int>(items_.size()); }
    const std::string& Strings(int index) const { return items_[CheckIndex(index)].text; }
    TObject* Objects(int index) const { return items_[CheckIndex(index)].object; }
    int Add(std::string text, TObject* object = nullptr);
    void Insert(int index, std::string text, TObject* object = nullptr);
    void Delete(int index);
    void Clear() noexcept { items_.clear(); }
    // Binary search of a list kept in the order of CompareText: true with the
    // item's index when found, else false with the index where it belongs.
    bool Find(const std::string& text, int& index) const;

private:
    // index itself when it names an item; else the list's index error.
    int CheckIndex(int index) const {
        if (index < 0 || index >= Count()) IndexError(index);
        return index;
    }
    [[noreturn]] static void IndexError(int index);
    struct Item {
        std::string text;
        TObject* object;
    };
    std::vector<Item> items_;
};

// Comparison ignoring case by the user's locale: negative, 0 or positive.
int CompareText(const std::string& a, const std::string& b);

// Frees the objects of List, the last item first (nil: nothing).
void ClearStringListObjects(TStringList* list);
// ClearStringListObjects, then the list itself is freed.
void FreeStringListAndObjects(TStringList* list);

// Path names an existing file (not a folder).
bool FileExists(const std::string& path);
// Dir names an existing folder.
bool DirectoryExists(const std::string& dir);

// Environment variables of S expanded; S unchanged when the expansion fails or
// does not fit in MAX_PATH characters.
std::string ExpandEnvironment(const std::string& s);

// The folder with a trailing backslash, added unless it ends in a backslash or "/".
std::string WithDelimiter(const std::string& folder);

// Creates Dir and its missing parents; true when Dir exists afterwards because
// it was there or was created. A walk that cannot reach an existing ancestor
// (a missing drive, a relative name whose first folder is missing) fails an
// assertion "circular recursive call".
bool ForceDirectories(const std::string& dir);

// A text buffer with amortised growth: Buffer is the storage (its length the
// capacity), the text is its first Length characters.
struct TStringBuilder {
    std::string Buffer;
    int32_t Length = 0;

    void Clear();
    // Inserts s before the 1-based position pos, clamped to 1..Length + 1.
    void Insert(int32_t pos, const std::string& s);
    void Append(const std::string& s) { Insert(Length + 1, s); }
    std::string ToString() const { return Buffer.substr(0, static_cast<size_t>(Length)); }
};

// Path of a special folder (CSIDL_COMMON_APPDATA, CSIDL_APPDATA...) with a
// trailing backslash. False, with an empty Path, when no shell library offers
// the lookup or it does not give a folder.
bool GetSpecialFolderPath(int folder, std::string& path);
// The same lookup through library, or through fallback only when library is
// missing or lacks SHGetFolderPathA; GetSpecialFolderPath asks Shell32.dll, then
// SHFolder.dll.
bool GetSpecialFolderPathFrom(const char* library, const char* fallback, int folder, std::string& path);

}  // namespace ovlib
