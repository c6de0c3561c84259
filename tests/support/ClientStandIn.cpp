#include "support/ClientStandIn.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <atomic>
#include <string>

#include "support/TestUtils.h"

namespace testing_support {

namespace {

// A start in a busy prefix may have to wait for the system's COM service.
constexpr DWORD StartTimeoutMs = 30000;
constexpr DWORD StopTimeoutMs = 10000;

// Names of the events of one run, unique in the prefix.
std::string RunName() {
    static std::atomic<int> count{0};
    return "OrvellaClientHost." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++count);
}

}  // namespace

std::string ClientStandInProgram() { return ExeFolder() + "Orvella.exe"; }

ComApartment::ComApartment() : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    if (!initialized_) ADD_FAILURE() << "COM did not start on this thread";
}

ComApartment::~ComApartment() {
    if (initialized_) CoUninitialize();
}

RunningClient::RunningClient(const std::string& program) {
    const std::string name = RunName();
    ready_.reset(CreateEventA(nullptr, TRUE, FALSE, (name + ".Ready").c_str()));
    stop_.reset(CreateEventA(nullptr, TRUE, FALSE, (name + ".Stop").c_str()));
    if (!ready_ || !stop_) {
        ADD_FAILURE() << "the client's events: error " << GetLastError();
        return;
    }
    process_ = StartProcess(program, "\"" + program + "\" " + name);
    if (!process_) return;
    const HANDLE waits[] = {ready_.get(), process_.get()};
    const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, StartTimeoutMs);
    if (wait == WAIT_OBJECT_0) {
        running_ = true;
        return;
    }
    DWORD code = 0;
    if (wait == WAIT_OBJECT_0 + 1 && GetExitCodeProcess(process_.get(), &code))
        ADD_FAILURE() << "the client ended before it registered, exit code " << code;
    else
        ADD_FAILURE() << "the client did not register within " << StartTimeoutMs << " ms";
    End();
}

RunningClient::~RunningClient() { Stop(); }

void RunningClient::Stop() {
    if (!process_) return;
    running_ = false;
    SetEvent(stop_.get());
    if (WaitForSingleObject(process_.get(), StopTimeoutMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the client did not end within " << StopTimeoutMs << " ms";
        End();
        return;
    }
    DWORD code = 0;
    if (GetExitCodeProcess(process_.get(), &code) && code != 0)
        ADD_FAILURE() << "the client ended with exit code " << code;
    process_.reset();
}

void RunningClient::End() {
    running_ = false;
    if (!process_) return;
    TerminateProcess(process_.get(), 1);
    WaitForSingleObject(process_.get(), StopTimeoutMs);
    process_.reset();
}

}  // namespace testing_support
