#pragma once
// Text helpers: internal text is std::string holding bytes in the ANSI code page;
// wide text exists only at the Win32/OLE boundary and is converted explicitly.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

std::wstring ToWide(std::string_view text, UINT codePage = CP_ACP);
std::string FromWide(std::wstring_view text, UINT codePage = CP_ACP);
// Re-encodes between two code pages through UTF-16.
std::string Recode(std::string_view text, UINT from, UINT to);

std::string IntToStr(int64_t value);
// Decimal (optionally signed, "$"/"0x" hexadecimal) 32-bit integer; raises
// EConvertError "'<text>' is not a valid integer value" for anything else,
// overflow included.
int32_t StrToInt(std::string_view text);
bool TryStrToInt(std::string_view text, int32_t& value);

// S without its leading and trailing blanks and control characters (bytes up
// to the blank, read unsigned, so letters of the code page stay).
std::string_view Trim(std::string_view s);
// The index of the first c in s, std::string_view::npos without one. A word at
// a time: the run-time's memchr takes a byte at a time, and installer data run
// to megabytes.
size_t FindChar(std::string_view s, char c) noexcept;

// S in upper case by the ANSI code page's rules, as names that compare
// ignoring case are matched.
std::string AnsiUpperCase(std::string s);

// The system's message text for an error code, without the trailing line break.
std::string SysErrorMessage(DWORD code);

}  // namespace rtl
