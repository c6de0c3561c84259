#pragma once
// Small helpers shared by the test executables.
#include <string>

namespace testing_support {

// The folder of the running test executable, with a trailing backslash.
std::string ExeFolder();
// Hex dump "01 02 0A" of bytes, for readable golden-byte failures.
std::string Hex(const std::string& bytes);
// Bytes from a hex text such as "01 00 00 00" (blanks ignored).
std::string Bytes(const std::string& hex);

}  // namespace testing_support
