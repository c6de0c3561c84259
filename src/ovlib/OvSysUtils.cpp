#include "ovlib/OvSysUtils.h"

#include <cstring>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Handles.h"

namespace ovlib {

int TStringList::Add(std::string text, TObject* object) {
    items_.push_back({std::move(text), object});
    return Count() - 1;
}

void TStringList::IndexError(int index) { throw rtl::Exception(rtl::Format("List index out of bounds (%d)", index)); }

void TStringList::Insert(int index, std::string text, TObject* object) {
    if (index != Count()) CheckIndex(index);  // the end is a place to insert too
    items_.insert(items_.begin() + index, Item{std::move(text), object});
}

void TStringList::Delete(int index) { items_.erase(items_.begin() + CheckIndex(index)); }

bool TStringList::Find(const std::string& text, int& index) const {
    int lo = 0, hi = Count() - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = CompareText(items_[mid].text, text);
        if (c == 0) {
            index = mid;
            return true;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    index = lo;
    return false;
}

int CompareText(const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                          static_cast<int>(b.size())) -
           CSTR_EQUAL;
}

void ClearStringListObjects(TStringList* list) {
    if (!list) return;
    // The count is read again after each deletion: freeing an object may touch the list.
    while (list->Count() > 0) {
        int last = list->Count() - 1;
        TObject* object = list->Objects(last);
        list->Delete(last);
        delete object;
    }
}

void FreeStringListAndObjects(TStringList* list) {
    ClearStringListObjects(list);
    delete list;
}

bool FileExists(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ExpandEnvironment(const std::string& s) {
    constexpr DWORD size = MAX_PATH;
    char buffer[size] = {};
    DWORD needed = ExpandEnvironmentStringsA(s.c_str(), buffer, size);
    if (needed == 0 || needed > size) return s;
    return std::string(buffer);
}

namespace {

// The directory part of a path: up to its last '\' or ':', without that '\'
// unless it ends a root such as "C:\".
std::string ExtractFileDir(const std::string& path) {
    size_t pos = path.find_last_of("\\:");
    if (pos == std::string::npos) return std::string();
    if (pos > 0 && path[pos] == '\\' && path[pos - 1] != '\\' && path[pos - 1] != ':') return path.substr(0, pos);
    return path.substr(0, pos + 1);
}

}  // namespace

bool DirectoryExists(const std::string& dir) {
    DWORD attributes = GetFileAttributesA(dir.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string WithDelimiter(const std::string& folder) {
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder;
    return folder + "\\";
}

bool ForceDirectories(const std::string& path) {
    // A trailing backslash (not of a root) would make the last creation fail on the
    // folder its parent step has just created.
    std::string dir = path;
    if (dir.size() > 1 && dir.back() == '\\' && dir[dir.size() - 2] != ':' && dir[dir.size() - 2] != '\\')
        dir.pop_back();
    if (DirectoryExists(dir)) return true;
    std::string parent = ExtractFileDir(dir);
    OV_ASSERT(parent.size() < dir.size(), "circular recursive call");
    return ForceDirectories(parent) && CreateDirectoryA(dir.c_str(), nullptr);
}

void TStringBuilder::Clear() {
    Buffer.clear();
    Buffer.shrink_to_fit();
    Length = 0;
}

void TStringBuilder::Insert(int32_t pos, const std::string& s) {
    if (s.empty()) return;
    const int32_t size = static_cast<int32_t>(s.size());
    const int32_t needed = Length + size;
    if (static_cast<int32_t>(Buffer.size()) < needed) {
        int32_t capacity = needed > 64 ? needed + needed / 4 : needed > 8 ? needed + 16 : needed + 4;
        Buffer.resize(static_cast<size_t>(capacity));
    }
    if (pos < 1) pos = 1;
    if (pos > Length + 1) pos = Length + 1;
    char* at = Buffer.data() + (pos - 1);
    if (pos <= Length) std::memmove(at + size, at, static_cast<size_t>(Length - pos + 1));
    std::memcpy(at, s.data(), s.size());
    Length = needed;
}

namespace {

using SHGetFolderPathAProc = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);

// One library's SHGetFolderPathA: false when the library or the function is missing.
bool TryShellLibrary(const char* library, int folder, std::string& path, bool& found) {
    found = false;
    rtl::unique_hmodule module(LoadLibraryA(library));
    if (!module) return false;
    auto proc = reinterpret_cast<SHGetFolderPathAProc>(
        reinterpret_cast<void*>(GetProcAddress(module.get(), "SHGetFolderPathA")));
    if (!proc) return false;
    found = true;
    char buffer[MAX_PATH + 1] = {};
    // Only a real answer counts: a folder built from an empty path would land at
    // the root of the current drive.
    if (proc(nullptr, folder, nullptr, 0, buffer) != S_OK || buffer[0] == '\0') return false;
    path = buffer;
    if (path.back() != '\\') path += '\\';
    return true;
}

}  // namespace

bool GetSpecialFolderPathFrom(const char* library, const char* fallback, int folder, std::string& path) {
    path.clear();
    bool found = false;
    // The fallback is only for a library without the call; once the first has
    // answered, its answer stands.
    bool ok = TryShellLibrary(library, folder, path, found);
    if (!found) ok = TryShellLibrary(fallback, folder, path, found);
    if (!ok) path.clear();
    return ok;
}

bool GetSpecialFolderPath(int folder, std::string& path) {
    return GetSpecialFolderPathFrom("Shell32.dll", "SHFolder.dll", folder, path);
}

}  // namespace ovlib
