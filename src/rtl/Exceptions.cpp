#include "rtl/Exceptions.h"

#include "rtl/Format.h"

namespace rtl {

void AssertionFailed(const std::string& text, const char* file, int line) {
    throw EAssertionFailed(Format("%s (%s, line %d)", text, file, line));
}

}  // namespace rtl
