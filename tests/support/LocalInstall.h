#pragma once
// The local installation as the bench's Wine prefix holds it: the install key
// HKLM\Software\Kestrava\Orvella\Install and the all-users application-data
// OrvellaServer.cfg and Orvella.cfg exist once per prefix while ctest runs test
// executables in parallel.
#include <windows.h>

#include <string>
#include <vector>

#include "rtl/Handles.h"

namespace testing_support {

// The form in which a configuration stores a scrambled text (an administrator
// password): the hexadecimal digits of a block of blockSize bytes, a mask, then
// the length byte and the text combined with the mask, then filler; lower-case
// digits when asked.
std::string ScrambledHex(const std::string& text, int lengthByte, int blockSize = 256, bool lower = false);

// ---- configuration files as the configuration writes them ------------------------

inline constexpr char ConfigDeclaration[] = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";
// An element: its attributes' text, its children, then its text as one CDATA section.
inline std::string El(const std::string& name, const std::string& attrs, const std::string& children = "") {
    return "<" + name + (attrs.empty() ? "" : " ") + attrs + ">" + children + "<![CDATA[]]></" + name + ">";
}
// A whole file: the declaration and the root element "config" holding entries.
inline std::string Cfg(const std::string& rootAttrs, const std::string& entries) {
    return ConfigDeclaration + El("config", rootAttrs, entries);
}
// A server configuration as a test writes it: an empty root element carrying attrs.
inline std::string ServerConfig(const std::string& attrs) {
    return ConfigDeclaration + std::string("<config ") + attrs + "/>";
}
inline std::string PortAttr(int port) { return "port=\"" + std::to_string(port) + "\""; }
// The stored administrator password.
inline std::string PasswordAttr(const std::string& password) {
    return "admin-password=\"" + ScrambledHex(password, static_cast<int>(password.size())) + "\"";
}

// Every test that writes, removes or relies on the install key or an all-users
// configuration (the server's or the client's) holds one for its whole run: a
// lock across test processes (a named mutex; taken before ServerServiceLock). It
// starts the test without any of them (all saved and removed) and puts them
// back as they were at the end.
class LocalInstall {
public:
    LocalInstall();
    ~LocalInstall();
    LocalInstall(const LocalInstall&) = delete;
    LocalInstall& operator=(const LocalInstall&) = delete;

    // The install key with "RootFolder" naming folder.
    void WriteKey(const std::string& rootFolder);
    // The install key without "RootFolder".
    void WriteEmptyKey();
    void RemoveKey();

    // The all-users server configuration, which counts when the install folder has none.
    static std::string CommonConfigPath();
    void WriteCommonConfig(const std::string& bytes);
    // The all-users client configuration, likewise.
    static std::string CommonClientConfigPath();
    void WriteCommonClientConfig(const std::string& bytes);

    // Copies the stand-in client program into folder as Orvella.exe and gives
    // its path; a failure fails the running test.
    std::string PutClientProgram(const std::string& folder);

private:
    struct Value {
        std::string name;
        DWORD type;
        std::string data;
    };
    // A file saved and removed at the start and put back at the end.
    struct SavedFile {
        explicit SavedFile(std::string path);
        void Restore() const;
        std::string path;
        bool had = false;
        std::string bytes;
    };

    rtl::unique_handle mutex_;
    bool hadKey_ = false;
    std::vector<Value> values_;
    std::vector<SavedFile> configs_;
};

}  // namespace testing_support
