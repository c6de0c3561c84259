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

// A fresh folder of its own under the temporary folder, removed with everything
// in it (read-only files included) at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // The folder, without a trailing backslash.
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }
    // Files directly in the folder.
    int FileCount() const;

private:
    std::string path_;
};

// A file's bytes, "(missing)" when it cannot be opened (others may hold it for writing).
std::string ReadFileBytes(const std::string& path);
// Creates or replaces a file with bytes; a failure fails the running test.
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Seconds from a steady high-resolution clock, for the benchmarks.
double Now();

}  // namespace testing_support
