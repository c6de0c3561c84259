#include "ovlib/AStrUtils.h"

#include <cstring>

namespace ovlib {

namespace {
constexpr char hexAlphabet[] = "0123456789ABCDEF";
}

int LastPos(const std::string& subStr, const std::string& s) {
    if (subStr.empty() || subStr.size() > s.size()) return 0;
    size_t pos = s.rfind(subStr);
    return pos == std::string::npos ? 0 : static_cast<int>(pos) + 1;
}

bool SplitAt(const std::string& s, std::string& head, std::string& tail, const std::string& separator,
             bool fromEnd) {
    const std::string text = s;  // s may be head or tail
    size_t pos = std::string::npos;
    if (fromEnd) {
        int last = LastPos(separator, text);
        if (last > 0) pos = static_cast<size_t>(last - 1);
    } else if (!separator.empty()) {
        pos = text.find(separator);
    }
    head = text;
    if (pos == std::string::npos) {
        tail.clear();
        return false;
    }
    tail = text.substr(pos + separator.size());
    head = text.substr(0, pos);
    return true;
}

int HexLength(const std::string& hex) { return static_cast<int>(hex.size() / 2); }

int HexDigit(char c, bool& ok) {
    const char* found = c ? std::strchr(hexAlphabet, c) : nullptr;
    ok = found != nullptr;
    return ok ? static_cast<int>(found - hexAlphabet) : -1;
}

bool HexToBin(uint8_t* buffer, int bufSize, const std::string& hex) {
    if (hex.size() % 2 != 0 || bufSize < HexLength(hex)) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        bool okHigh = false, okLow = false;
        int high = HexDigit(hex[i], okHigh);
        int low = HexDigit(hex[i + 1], okLow);
        if (!okHigh || !okLow) return false;
        *buffer++ = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

}  // namespace ovlib
