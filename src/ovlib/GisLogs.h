#pragma once
// Append-only text logs, and the library's two process-wide logs beside the
// host program: errors (".Err") and work (".Wrk").
#include <string>
#include <string_view>

#include "ovlib/OvSysUtils.h"
#include "rtl/Format.h"

namespace ovlib {

// A log file that is opened, appended to and closed for every line; a line is
// the date, a TAB, the time, a TAB and the message, ended by CR LF. Writing
// never raises: a line that cannot be written is lost.
class TLogFile : public TObject {
public:
    explicit TLogFile(const std::string& fileName);

    // The name as given (empty: inactive) and the file it names, environment expanded.
    void SetFileName(const std::string& name);
    const std::string& FileName() const noexcept { return fileName_; }
    const std::string& FilePath() const noexcept { return filePath_; }
    bool Enabled = true;

    bool Active() const noexcept { return Enabled && !fileName_.empty(); }
    void Write(const std::string& msg) noexcept;
    // Formats only when the log is active; a format that does not fit its
    // arguments loses the line like any other failure.
    template <typename... A>
    void WriteFmt(std::string_view fmt, const A&... args) noexcept {
        if (!Active()) return;
        std::string msg;
        try {
            msg = rtl::Format(fmt, args...);
        } catch (...) {
            return;
        }
        Write(msg);
    }

private:
    std::string filePath_;
    std::string fileName_;
};

// The process-wide error log; nil outside the library's lifetime.
TLogFile* ErrorLog() noexcept;
// The process-wide work log; nil outside the library's lifetime.
TLogFile* WorkLog() noexcept;
// The profiler's file name beside the host program (".prof"), kept for the
// library's lifetime; nothing writes it.
const std::string& ProfileFileName() noexcept;

// path with its extension (from the last '.' of its last name) replaced by ext.
std::string ChangeFileExt(const std::string& path, const std::string& ext);

// Library load: the error log and then the work log for the host program's path.
void InitializeLogs();
// Library unload: the work log and then the error log are freed.
void FinalizeLogs() noexcept;

}  // namespace ovlib
