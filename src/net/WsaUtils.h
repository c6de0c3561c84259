#pragma once
// Turns a failed Windows Sockets call into an exception a user can read: a short
// title and an explanation, Russian for the errors users of the administration
// tools meet, English for the rest.
#include <cstdint>
#include <string>

#include "rtl/Exceptions.h"

namespace net {

// A Winsock failure. The message is the table text; the code is kept for callers
// that must tell failures apart without parsing the text.
class EWSA : public rtl::Exception {
public:
    EWSA(int32_t code, std::string message) : rtl::Exception(std::move(message)), code_(code) {}
    int32_t Code() const noexcept { return code_; }

private:
    int32_t code_;
};

struct TWsaErrorText {
    int32_t Code;
    const char* Title;
    const char* Text;
};

constexpr int WsaErrorTableLast = 49;
constexpr int WsaStartupErrorTableLast = 4;
extern const TWsaErrorText WsaErrorTable[WsaErrorTableLast + 1];
extern const TWsaErrorText WsaStartupErrorTable[WsaStartupErrorTableLast + 1];

// Raises EWSA for code with the first matching row among table[0..lastIndex],
// "Title\r\n\r\nText", or "Windows Sockets Error: %8x" when no row matches.
[[noreturn]] void RaiseWsaError(int32_t code, const TWsaErrorText* table, int lastIndex);

// For calls that report failure as -1 (SOCKET_ERROR, INVALID_SOCKET) and leave
// the code to WSAGetLastError; returns the result unchanged otherwise.
int CheckSocket(int result);
unsigned CheckSocket(unsigned result);
// For a code already in hand; 0 is success.
void CheckWsaError(int32_t code);
// For WSAStartup's result, which is the code itself.
void CheckWsaStartup(int32_t code);

}  // namespace net
