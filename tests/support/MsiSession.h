#pragma once
// Installer sessions for the tests of the installer helpers and actions: a
// package that wixl built from a fixture (beside the test executables) opened in
// this process, and what the installer hands to an external user interface.
#include <windows.h>
#include <msi.h>

#include <string>
#include <vector>

#include "rtl/Handles.h"

namespace testing_support {

struct UiMessage {
    UINT type;
    std::string text;  // as the installer formatted it
    UINT fields;       // of the record the installer was given
    int field1;
};

// What the installer hands to an external user interface while one lives: each
// message's type, the shape of its record and its formatted text. The handler
// is the process's, so one lives at a time.
class UiCapture {
public:
    UiCapture();
    ~UiCapture();
    UiCapture(const UiCapture&) = delete;
    UiCapture& operator=(const UiCapture&) = delete;

    // The error messages only; the installer adds information lines of its own.
    std::vector<UiMessage> Errors() const;

private:
    static INT CALLBACK RecordHandler(LPVOID context, UINT type, MSIHANDLE record);
    static INT CALLBACK TextHandler(LPVOID context, UINT type, LPCSTR text);
    std::vector<UiMessage> messages_;
};

// An installer session on a package beside the test executables, without any
// user interface of the installer's own (a message box would wait for ever
// under the bench's display). A package that cannot be opened fails the test.
class MsiSession {
public:
    explicit MsiSession(const std::string& package);
    MSIHANDLE Handle() const { return handle_.get(); }
    bool Opened() const { return static_cast<bool>(handle_); }
    // A failure to set fails the running test.
    void Set(const std::string& name, const std::string& value) const;
    // The value as the installer holds it (not trimmed); "(unreadable)" when it cannot be read.
    std::string Get(const std::string& name) const;

private:
    rtl::unique_msihandle handle_;
};

}  // namespace testing_support
