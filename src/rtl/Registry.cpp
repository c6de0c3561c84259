#include "rtl/Registry.h"

#include <cstring>

namespace rtl {

namespace {

// The registry API wants NUL-terminated names; views may not be.
std::string Terminated(std::string_view s) { return std::string(s); }

// Longest value name the registry allows (16383 characters) and longest key name (255).
constexpr DWORD kMaxValueName = 16384;
constexpr DWORD kMaxKeyName = 256;

}  // namespace

LONG RegistryKey::Open(HKEY root, std::string_view path, REGSAM access) {
    Close();
    LONG rc = RegOpenKeyExA(root, Terminated(path).c_str(), 0, access, key_.put());
    if (rc != ERROR_SUCCESS) {
        key_.release();  // RegOpenKeyEx leaves no handle on failure
        return rc;
    }
    root_ = root;
    path_ = std::string(path);
    return ERROR_SUCCESS;
}

LONG RegistryKey::Create(HKEY root, std::string_view path, REGSAM access) {
    Close();
    LONG rc = RegCreateKeyExA(root, Terminated(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                              nullptr, key_.put(), nullptr);
    if (rc != ERROR_SUCCESS) {
        key_.release();
        return rc;
    }
    root_ = root;
    path_ = std::string(path);
    return ERROR_SUCCESS;
}

void RegistryKey::Close() noexcept {
    key_.reset();
    root_ = nullptr;
    path_.clear();
}

LONG RegistryKey::Query(std::string_view name, DWORD& type, std::string& data) const {
    if (!key_) return ERROR_INVALID_HANDLE;
    const std::string n = Terminated(name);
    std::string buffer(64, '\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD t = REG_NONE;
        LONG rc = RegQueryValueExA(key_.get(), n.c_str(), nullptr, &t, reinterpret_cast<BYTE*>(buffer.data()), &size);
        if (rc == ERROR_MORE_DATA) {
            // The value may grow between two calls; ask again with the size it reported.
            buffer.resize(size > buffer.size() ? size : buffer.size() * 2);
            continue;
        }
        if (rc != ERROR_SUCCESS) return rc;
        buffer.resize(size);
        type = t;
        data = std::move(buffer);
        return ERROR_SUCCESS;
    }
}

LONG RegistryKey::ReadString(std::string_view name, std::string& value) const {
    DWORD type = REG_NONE;
    std::string data;
    LONG rc = Query(name, type, data);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
    // Stored strings normally end with their NUL, but nothing guarantees it.
    size_t end = data.find('\0');
    if (end != std::string::npos) data.resize(end);
    value = std::move(data);
    return ERROR_SUCCESS;
}

LONG RegistryKey::ReadDword(std::string_view name, DWORD& value) const {
    DWORD type = REG_NONE;
    std::string data;
    LONG rc = Query(name, type, data);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_DWORD || data.size() != sizeof(DWORD)) return ERROR_UNSUPPORTED_TYPE;
    DWORD v;
    std::memcpy(&v, data.data(), sizeof v);
    value = v;
    return ERROR_SUCCESS;
}

LONG RegistryKey::ReadBinary(std::string_view name, std::string& value) const {
    DWORD type = REG_NONE;
    std::string data;
    LONG rc = Query(name, type, data);
    if (rc != ERROR_SUCCESS) return rc;
    value = std::move(data);
    return ERROR_SUCCESS;
}

LONG RegistryKey::ReadType(std::string_view name, DWORD& type) const {
    if (!key_) return ERROR_INVALID_HANDLE;
    DWORD t = REG_NONE;
    LONG rc = RegQueryValueExA(key_.get(), Terminated(name).c_str(), nullptr, &t, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    type = t;
    return ERROR_SUCCESS;
}

LONG RegistryKey::Write(std::string_view name, DWORD type, const void* data, size_t size) {
    if (!key_) return ERROR_INVALID_HANDLE;
    return RegSetValueExA(key_.get(), Terminated(name).c_str(), 0, type, static_cast<const BYTE*>(data),
                          static_cast<DWORD>(size));
}

LONG RegistryKey::WriteString(std::string_view name, std::string_view value) {
    std::string s(value);
    return Write(name, REG_SZ, s.c_str(), s.size() + 1);
}

LONG RegistryKey::WriteExpandString(std::string_view name, std::string_view value) {
    std::string s(value);
    return Write(name, REG_EXPAND_SZ, s.c_str(), s.size() + 1);
}

LONG RegistryKey::WriteDword(std::string_view name, DWORD value) {
    return Write(name, REG_DWORD, &value, sizeof value);
}

LONG RegistryKey::WriteBinary(std::string_view name, std::string_view bytes) {
    return Write(name, REG_BINARY, bytes.data(), bytes.size());
}

bool RegistryKey::ValueExists(std::string_view name) const {
    DWORD type;
    return ReadType(name, type) == ERROR_SUCCESS;
}

bool RegistryKey::KeyExists(std::string_view subKey) const {
    if (!key_) return false;
    unique_hkey sub;
    return RegOpenKeyExA(key_.get(), Terminated(subKey).c_str(), 0, KEY_READ, sub.put()) == ERROR_SUCCESS;
}

LONG RegistryKey::GetValueNames(std::vector<std::string>& names) const {
    if (!key_) return ERROR_INVALID_HANDLE;
    std::vector<std::string> result;
    std::string buffer(kMaxValueName, '\0');
    for (DWORD i = 0;; ++i) {
        DWORD len = kMaxValueName;
        LONG rc = RegEnumValueA(key_.get(), i, buffer.data(), &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) return rc;
        result.emplace_back(buffer.data(), len);
    }
    names = std::move(result);
    return ERROR_SUCCESS;
}

LONG RegistryKey::GetKeyNames(std::vector<std::string>& names) const {
    if (!key_) return ERROR_INVALID_HANDLE;
    std::vector<std::string> result;
    char buffer[kMaxKeyName];
    for (DWORD i = 0;; ++i) {
        DWORD len = kMaxKeyName;
        LONG rc = RegEnumKeyExA(key_.get(), i, buffer, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) return rc;
        result.emplace_back(buffer, len);
    }
    names = std::move(result);
    return ERROR_SUCCESS;
}

LONG RegistryKey::DeleteValue(std::string_view name) {
    if (!key_) return ERROR_INVALID_HANDLE;
    return RegDeleteValueA(key_.get(), Terminated(name).c_str());
}

LONG RegistryKey::DeleteKey(std::string_view subKey) {
    if (!key_) return ERROR_INVALID_HANDLE;
    // An empty name would empty this key itself instead of deleting a sub-key.
    if (subKey.empty()) return ERROR_INVALID_PARAMETER;
    return RegDeleteTreeA(key_.get(), Terminated(subKey).c_str());
}

LONG RegistryKey::Flush() {
    if (!key_) return ERROR_INVALID_HANDLE;
    return RegFlushKey(key_.get());
}

}  // namespace rtl
