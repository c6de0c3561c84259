#include "support/MsiSession.h"

#include <gtest/gtest.h>
#include <msiquery.h>

#include "support/TestUtils.h"

namespace testing_support {

UiCapture::UiCapture() {
    const DWORD all = INSTALLLOGMODE_FATALEXIT | INSTALLLOGMODE_ERROR | INSTALLLOGMODE_WARNING |
                      INSTALLLOGMODE_USER | INSTALLLOGMODE_INFO;
    MsiSetExternalUIRecord(&RecordHandler, all, this, nullptr);
    MsiSetExternalUIA(&TextHandler, all, this);
}

UiCapture::~UiCapture() {
    MsiSetExternalUIA(nullptr, 0, nullptr);
    MsiSetExternalUIRecord(nullptr, 0, nullptr, nullptr);
}

std::vector<UiMessage> UiCapture::Errors() const {
    std::vector<UiMessage> errors;
    for (const auto& m : messages_)
        if ((m.type & 0xFF000000) == INSTALLMESSAGE_ERROR) errors.push_back(m);
    return errors;
}

// The record comes first; 0 lets the installer go on to the text handler.
INT CALLBACK UiCapture::RecordHandler(LPVOID context, UINT type, MSIHANDLE record) {
    static_cast<UiCapture*>(context)->messages_.push_back(
        {type, "(no text)", MsiRecordGetFieldCount(record), MsiRecordGetInteger(record, 1)});
    return 0;
}

INT CALLBACK UiCapture::TextHandler(LPVOID context, UINT type, LPCSTR text) {
    auto& messages = static_cast<UiCapture*>(context)->messages_;
    if (!messages.empty() && messages.back().type == type && messages.back().text == "(no text)")
        messages.back().text = text ? text : "(null)";
    else
        messages.push_back({type, text ? text : "(null)", 0, 0});
    return IDOK;  // handled: the installer shows nothing of its own
}

MsiSession::MsiSession(const std::string& package) {
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    const std::string path = ExeFolder() + package;
    EXPECT_EQ(MsiOpenPackageA(path.c_str(), handle_.put()), static_cast<UINT>(ERROR_SUCCESS)) << path;
}

void MsiSession::Set(const std::string& name, const std::string& value) const {
    EXPECT_EQ(MsiSetPropertyA(Handle(), name.c_str(), value.c_str()), static_cast<UINT>(ERROR_SUCCESS)) << name;
}

std::string MsiSession::Get(const std::string& name) const {
    DWORD size = 0;
    char probe[1] = {};
    UINT rc = MsiGetPropertyA(Handle(), name.c_str(), probe, &size);
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return "(unreadable)";
    std::string value(size + 1, '\0');
    size = static_cast<DWORD>(value.size());
    if (MsiGetPropertyA(Handle(), name.c_str(), value.data(), &size) != ERROR_SUCCESS) return "(unreadable)";
    value.resize(size);
    return value;
}

}  // namespace testing_support
