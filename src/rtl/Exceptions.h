#pragma once
// The exception hierarchy of the library: every failure is an exception
// carrying an 8-bit message in the ANSI code page.
#include <exception>
#include <string>

namespace rtl {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A text that is not a valid number (the run-time's string-to-integer conversion).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A failed assertion; the message is "<text> (<file>, line <n>)".
class EAssertionFailed : public Exception {
public:
    using Exception::Exception;
};

// The file name of a source path, so assertion texts name the unit, not the build machine's tree.
constexpr const char* SourceFileName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

[[noreturn]] void AssertionFailed(const std::string& text, const char* file, int line);

// For handlers that turn the library's failures into the system's error path
// (error modes, rollbacks, a kept failure), so that the two failures of the
// language's run-time that any step may meet take that path too. Call only
// inside a catch block.
// The exception being handled, std::bad_alloc replaced by an Exception "Out of
// memory" and std::length_error by one with its standard text; every other
// exception as it is.
std::exception_ptr CaughtFailure() noexcept;
// The exception being handled as one of ours, for a handler that needs only its
// message: ours (their base part), and the two above as CaughtFailure gives them.
// Any other exception is raised again.
Exception CaughtException();

}  // namespace rtl

// Raises EAssertionFailed with the caller's real file and line when cond is false.
#define OV_ASSERT(cond, text)                                                        \
    do {                                                                             \
        if (!(cond)) ::rtl::AssertionFailed((text), ::rtl::SourceFileName(__FILE__), __LINE__); \
    } while (0)
