#pragma once
// Format in the manner of the run-time library the system was written for:
//   "%" ["-"] [width | "*"] ["." (precision | "*")] type
// with the types d, u, x (hexadecimal, upper-case digits), s, f, e, g, p and "%%".
// Type letters are case-insensitive ("%S" is "%s"). An integer prints in its own
// width, so a negative 32-bit value under %x shows its 32-bit two's complement.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace rtl {

struct FormatArg {
    enum class Kind { Int, Str, Float, Ptr } kind;
    int64_t i = 0;
    bool wide64 = false;  // the integer is a 64-bit value
    std::string_view s;
    double f = 0;
    const void* p = nullptr;

    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    FormatArg(T v) : kind(Kind::Int), i(static_cast<int64_t>(v)), wide64(sizeof(T) > 4) {
        if (!wide64 && std::is_unsigned_v<T>) i = static_cast<int64_t>(static_cast<uint32_t>(v));
    }
    FormatArg(bool v) : kind(Kind::Int), i(v ? 1 : 0) {}
    FormatArg(double v) : kind(Kind::Float), f(v) {}
    FormatArg(const std::string& v) : kind(Kind::Str), s(v) {}
    FormatArg(std::string_view v) : kind(Kind::Str), s(v) {}
    FormatArg(const char* v) : kind(Kind::Str), s(v ? std::string_view(v) : std::string_view()) {}
    FormatArg(const void* v) : kind(Kind::Ptr), p(v) {}
};

// Raised for a format that does not fit its arguments.
std::string FormatList(std::string_view fmt, std::initializer_list<FormatArg> args);

template <typename... A>
std::string Format(std::string_view fmt, const A&... args) {
    return FormatList(fmt, {FormatArg(args)...});
}

}  // namespace rtl
