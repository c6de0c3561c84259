#include "support/LocalInstall.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <string>
#include <utility>

#include "rtl/Registry.h"
#include "support/ClientStandIn.h"
#include "support/TestUtils.h"

namespace testing_support {

namespace {

constexpr const char* ParentKeyPath = "Software\\Kestrava\\Orvella";
constexpr const char* KeyName = "Install";
constexpr const char* KeyPath = "Software\\Kestrava\\Orvella\\Install";

bool FileThere(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A file of the products' folder in all users' application data.
std::string CommonFile(const std::string& name) {
    char folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
    return std::string(folder) + "\\Kestrava\\Orvella\\" + name;
}

void WriteCommonFile(const std::string& path, const std::string& bytes) {
    std::string folder = path.substr(0, path.find_last_of('\\'));
    SHCreateDirectoryExA(nullptr, folder.c_str(), nullptr);
    WriteFileBytes(path, bytes);
}

}  // namespace

std::string ScrambledHex(const std::string& text, int lengthByte, int blockSize, bool lower) {
    std::string block(static_cast<size_t>(blockSize), '\0');
    const unsigned char mask[4] = {0x5A, 0xC3, 0x0F, 0x96};
    for (int p = 0; p < blockSize; ++p) block[p] = static_cast<char>(p * 7);
    for (int p = 0; p < 4; ++p) block[p] = static_cast<char>(mask[p]);
    block[4] = static_cast<char>(lengthByte);
    for (size_t k = 0; k < text.size(); ++k) block[5 + k] = text[k];
    for (int p = 4; p < 256 && p < blockSize; ++p) block[p] = static_cast<char>(block[p] ^ mask[p % 4]);
    std::string hex = Hex(block), out;
    for (char h : hex)
        if (h != ' ') out += lower && h >= 'A' ? static_cast<char>(h + 32) : h;
    return out;
}

LocalInstall::LocalInstall() : mutex_(CreateMutexA(nullptr, FALSE, "OrvellaAdminControls.Bench.LocalInstall")) {
    // An abandoned lock (a test that crashed) is taken over; what it left is put back by this one's end.
    if (mutex_) WaitForSingleObject(mutex_.get(), INFINITE);
    rtl::RegistryKey key;
    hadKey_ = key.Open(HKEY_LOCAL_MACHINE, KeyPath, KEY_READ) == ERROR_SUCCESS;
    std::vector<std::string> names;
    if (hadKey_ && key.GetValueNames(names) == ERROR_SUCCESS) {
        for (const std::string& name : names) {
            Value v{name, REG_NONE, {}};
            if (key.ReadType(name, v.type) == ERROR_SUCCESS && key.ReadBinary(name, v.data) == ERROR_SUCCESS)
                values_.push_back(std::move(v));
        }
    }
    key.Close();
    RemoveKey();
    configs_.emplace_back(CommonConfigPath());
    configs_.emplace_back(CommonClientConfigPath());
}

LocalInstall::~LocalInstall() {
    RemoveKey();
    if (hadKey_) {
        rtl::RegistryKey key;
        if (key.Create(HKEY_LOCAL_MACHINE, KeyPath) == ERROR_SUCCESS)
            for (const Value& v : values_)
                RegSetValueExA(key.Handle(), v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                               static_cast<DWORD>(v.data.size()));
    }
    for (const SavedFile& config : configs_) config.Restore();
    if (mutex_) ReleaseMutex(mutex_.get());
}

LocalInstall::SavedFile::SavedFile(std::string path) : path(std::move(path)), had(FileThere(this->path)) {
    if (had) bytes = ReadFileBytes(this->path);
    DeleteFileA(this->path.c_str());
}

void LocalInstall::SavedFile::Restore() const {
    if (had)
        WriteFileBytes(path, bytes);
    else
        DeleteFileA(path.c_str());
}

void LocalInstall::WriteKey(const std::string& rootFolder) {
    WriteEmptyKey();
    rtl::RegistryKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, KeyPath, KEY_WRITE), ERROR_SUCCESS);
    ASSERT_EQ(key.WriteString("RootFolder", rootFolder), ERROR_SUCCESS);
}

void LocalInstall::WriteEmptyKey() {
    RemoveKey();
    rtl::RegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, KeyPath), ERROR_SUCCESS);
}

void LocalInstall::RemoveKey() {
    rtl::RegistryKey parent;
    if (parent.Open(HKEY_LOCAL_MACHINE, ParentKeyPath, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
        parent.DeleteKey(KeyName);
}

std::string LocalInstall::CommonConfigPath() { return CommonFile("OrvellaServer.cfg"); }

void LocalInstall::WriteCommonConfig(const std::string& bytes) { WriteCommonFile(CommonConfigPath(), bytes); }

std::string LocalInstall::CommonClientConfigPath() { return CommonFile("Orvella.cfg"); }

void LocalInstall::WriteCommonClientConfig(const std::string& bytes) {
    WriteCommonFile(CommonClientConfigPath(), bytes);
}

std::string LocalInstall::PutClientProgram(const std::string& folder) {
    const std::string path = folder + "\\Orvella.exe";
    if (!CopyFileA(ClientStandInProgram().c_str(), path.c_str(), FALSE))
        ADD_FAILURE() << "copying the client program to " << path << ": error " << GetLastError();
    return path;
}

}  // namespace testing_support
