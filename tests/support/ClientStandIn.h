#pragma once
// The stand-in desktop client Orvella.exe (tests/standin, built beside the test
// executables): a program that registers an object in the running-object table
// under the client's class id while it runs. The table is one per Wine prefix
// while ctest runs test executables in parallel: a test that runs the client,
// or relies on none running, holds a LocalInstall for its whole run.
#include <windows.h>

#include <string>

#include "rtl/Handles.h"

namespace testing_support {

// The client's class id, written out here on its own so that a wrong one in the
// library shows.
inline constexpr CLSID ClientStandInClassId = {
    0x04088492, 0x0485, 0x11D4, {0x97, 0x19, 0x00, 0x00, 0x21, 0xC6, 0xD8, 0x45}};

// The stand-in program beside the test executables.
std::string ClientStandInProgram();

// COM on this thread, a single-threaded apartment, for the lifetime of the object.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool initialized_;
};

// The stand-in client program running for the lifetime of the object: started,
// and waited for until its object is registered; stopped at the end. A start or
// stop that does not finish within its bound fails the running test and ends
// the program.
class RunningClient {
public:
    explicit RunningClient(const std::string& program = ClientStandInProgram());
    ~RunningClient();
    RunningClient(const RunningClient&) = delete;
    RunningClient& operator=(const RunningClient&) = delete;

    // Started and registered, not yet stopped.
    bool Running() const { return running_; }
    // Signals the program to revoke its registration and waits until it has
    // ended; nothing when it is not running.
    void Stop();

private:
    void End();

    rtl::unique_handle ready_;
    rtl::unique_handle stop_;
    rtl::unique_handle process_;
    bool running_ = false;
};

}  // namespace testing_support
