#pragma once
// String helpers: the last occurrence of a substring, splitting at a separator,
// and the upper-case hexadecimal form of binary data.
#include <cstdint>
#include <string>

namespace ovlib {

// 1-based position of the last occurrence of subStr in s (exact bytes); 0 when
// there is none or subStr is empty.
int LastPos(const std::string& subStr, const std::string& s);

// Splits s at the first (fromEnd false) or last (fromEnd true) separator: head
// before it, tail after it, true. Without one: head := s, tail := "", false.
// s may be the same object as head or tail.
bool SplitAt(const std::string& s, std::string& head, std::string& tail, const std::string& separator,
             bool fromEnd);

// The number of bytes that a hexadecimal text holds.
int HexLength(const std::string& hex);
// Value 0..15 of an upper-case hexadecimal digit, or -1 with ok false.
int HexDigit(char c, bool& ok);
// Converts hexadecimal text into buffer. False for an odd length or a buffer
// shorter than the data (nothing written), or at the first pair that is not
// upper-case hexadecimal (buffer content then unspecified).
bool HexToBin(uint8_t* buffer, int bufSize, const std::string& hex);

}  // namespace ovlib
