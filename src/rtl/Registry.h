#pragma once
// A registry key owned by one object: open or create it under a root with an
// access mask, read and write its values, list its values and sub-keys, delete
// values and sub-keys. Every operation answers with the Win32 error code
// (ERROR_SUCCESS when it worked); a read that fails leaves its out-value as it
// was. Names and texts are 8-bit strings in the ANSI code page. Move-only.
#include "rtl/Handles.h"

#include <string>
#include <string_view>
#include <vector>

namespace rtl {

class RegistryKey {
public:
    RegistryKey() noexcept = default;
    RegistryKey(RegistryKey&&) noexcept = default;
    RegistryKey& operator=(RegistryKey&&) noexcept = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens an existing key; a key held before is closed first, also on failure.
    LONG Open(HKEY root, std::string_view path, REGSAM access = KEY_READ);
    // Opens the key, creating it and its missing parents.
    LONG Create(HKEY root, std::string_view path, REGSAM access = KEY_READ | KEY_WRITE);
    void Close() noexcept;

    bool Valid() const noexcept { return static_cast<bool>(key_); }
    HKEY Handle() const noexcept { return key_.get(); }
    // The root and path given to the last successful Open or Create.
    HKEY Root() const noexcept { return root_; }
    const std::string& Path() const noexcept { return path_; }

    // REG_SZ or REG_EXPAND_SZ, as stored (no expansion); other types give ERROR_UNSUPPORTED_TYPE.
    LONG ReadString(std::string_view name, std::string& value) const;
    // REG_DWORD; other types give ERROR_UNSUPPORTED_TYPE.
    LONG ReadDword(std::string_view name, DWORD& value) const;
    // The raw bytes of a value of any type.
    LONG ReadBinary(std::string_view name, std::string& value) const;
    // The type of a value (REG_SZ, REG_DWORD...).
    LONG ReadType(std::string_view name, DWORD& type) const;

    LONG WriteString(std::string_view name, std::string_view value);
    LONG WriteExpandString(std::string_view name, std::string_view value);
    LONG WriteDword(std::string_view name, DWORD value);
    LONG WriteBinary(std::string_view name, std::string_view bytes);

    bool ValueExists(std::string_view name) const;
    // A direct or deeper sub-key (path relative to this key) that opens for reading.
    bool KeyExists(std::string_view subKey) const;

    // Value names and sub-key names in the registry's order.
    LONG GetValueNames(std::vector<std::string>& names) const;
    LONG GetKeyNames(std::vector<std::string>& names) const;

    LONG DeleteValue(std::string_view name);
    // Deletes the sub-key with everything beneath it.
    LONG DeleteKey(std::string_view subKey);
    // Writes the key's changes to disk now instead of lazily.
    LONG Flush();

private:
    LONG Write(std::string_view name, DWORD type, const void* data, size_t size);
    LONG Query(std::string_view name, DWORD& type, std::string& data) const;

    unique_hkey key_;
    HKEY root_ = nullptr;
    std::string path_;
};

}  // namespace rtl
