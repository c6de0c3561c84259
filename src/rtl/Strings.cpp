#include "rtl/Strings.h"

#include <cstring>
#include <limits>

#include "rtl/Exceptions.h"

namespace rtl {

std::wstring ToWide(std::string_view text, UINT codePage) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string FromWide(std::wstring_view text, UINT codePage) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string Recode(std::string_view text, UINT from, UINT to) { return FromWide(ToWide(text, from), to); }

std::string IntToStr(int64_t value) { return std::to_string(value); }

bool TryStrToInt(std::string_view text, int32_t& value) {
    size_t k = 0;
    while (k < text.size() && text[k] == ' ') ++k;
    bool negative = false;
    if (k < text.size() && (text[k] == '-' || text[k] == '+')) negative = text[k++] == '-';
    int base = 10;
    if (k < text.size() && text[k] == '$') {
        base = 16;
        ++k;
    } else if (k + 1 < text.size() && text[k] == '0' && (text[k + 1] == 'x' || text[k + 1] == 'X')) {
        base = 16;
        k += 2;
    }
    if (k >= text.size()) return false;
    uint64_t v = 0;
    for (; k < text.size(); ++k) {
        char c = text[k];
        int d = c >= '0' && c <= '9' ? c - '0'
              : base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                     : -1;
        if (d < 0) return false;
        v = v * base + d;
        if (v > 0xFFFFFFFFull) return false;
    }
    if (base == 10) {
        if (negative ? v > 0x80000000ull : v > 0x7FFFFFFFull) return false;
        value = static_cast<int32_t>(negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
    } else {
        value = static_cast<int32_t>(static_cast<uint32_t>(v));
        if (negative) value = static_cast<int32_t>(0u - static_cast<uint32_t>(value));
    }
    return true;
}

int32_t StrToInt(std::string_view text) {
    int32_t v;
    if (!TryStrToInt(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return v;
}

std::string SysErrorMessage(DWORD code) {
    char* buf = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             nullptr, code, 0, reinterpret_cast<char*>(&buf), 0, nullptr);
    std::string out(buf ? buf : "", n);
    if (buf) LocalFree(buf);
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

std::string_view Trim(std::string_view s) {
    auto trimmed = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!s.empty() && trimmed(s.front())) s.remove_prefix(1);
    while (!s.empty() && trimmed(s.back())) s.remove_suffix(1);
    return s;
}

size_t FindChar(std::string_view s, char c) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    const auto byte = static_cast<unsigned char>(c);
    size_t i = 0;
    for (; i < n && reinterpret_cast<uintptr_t>(p + i) % sizeof(uint32_t) != 0; ++i)
        if (p[i] == byte) return i;
    // A word holds c where (w ^ pattern) has a zero byte.
    const uint32_t pattern = 0x01010101u * byte;
    auto holds = [pattern](uint32_t w) {
        w ^= pattern;
        return ((w - 0x01010101u) & ~w & 0x80808080u) != 0;
    };
    for (; i + 2 * sizeof(uint32_t) <= n; i += 2 * sizeof(uint32_t)) {
        uint32_t a, b;
        std::memcpy(&a, p + i, sizeof a);
        std::memcpy(&b, p + i + sizeof a, sizeof b);
        if (holds(a) || holds(b)) break;
    }
    for (; i < n; ++i)
        if (p[i] == byte) return i;
    return std::string_view::npos;
}

std::string AnsiUpperCase(std::string s) {
    if (!s.empty()) CharUpperBuffA(s.data(), static_cast<DWORD>(s.size()));
    return s;
}

}  // namespace rtl
