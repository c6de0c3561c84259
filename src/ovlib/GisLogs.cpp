#include "ovlib/GisLogs.h"

#include <windows.h>

#include "rtl/Handles.h"

namespace ovlib {

namespace {

TLogFile* errorLogFile = nullptr;
TLogFile* workLogFile = nullptr;
std::string profileFileName;

std::string LocalDate() {
    char buffer[128];
    int n = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n - 1)) : std::string();
}

std::string LocalTime() {
    char buffer[128];
    int n = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n - 1)) : std::string();
}

// The full path of the program that loaded the library.
std::string HostExecutable() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::string();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

TLogFile::TLogFile(const std::string& fileName) { SetFileName(fileName); }

void TLogFile::SetFileName(const std::string& name) {
    fileName_ = name;
    filePath_ = ExpandEnvironment(name);
}

void TLogFile::Write(const std::string& msg) noexcept {
    if (!Active()) return;
    try {
        std::string line = LocalDate();
        line += '\t';
        line += LocalTime();
        line += '\t';
        line += msg;
        line += "\r\n";
        rtl::unique_file file(CreateFileA(filePath_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return;  // folder missing, file locked: the line is lost
        DWORD written = 0;
        WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    } catch (...) {
        // out of memory while building the line: lost as well
    }
}

TLogFile* ErrorLog() noexcept { return errorLogFile; }
TLogFile* WorkLog() noexcept { return workLogFile; }
const std::string& ProfileFileName() noexcept { return profileFileName; }

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    size_t dot = path.find_last_of(".\\:");
    if (dot == std::string::npos || path[dot] != '.') return path + ext;
    return path.substr(0, dot) + ext;
}

void InitializeLogs() {
    const std::string host = HostExecutable();
    errorLogFile = new TLogFile(ChangeFileExt(host, ".Err"));
    workLogFile = new TLogFile(ChangeFileExt(host, ".Wrk"));
    profileFileName = ChangeFileExt(host, ".prof");
}

void FinalizeLogs() noexcept {
    profileFileName.clear();
    profileFileName.shrink_to_fit();
    delete workLogFile;
    workLogFile = nullptr;
    delete errorLogFile;
    errorLogFile = nullptr;
}

}  // namespace ovlib
