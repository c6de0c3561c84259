#include "rtl/Format.h"

#include <cstdio>

#include "rtl/Exceptions.h"

namespace rtl {
namespace {

[[noreturn]] void BadFormat(std::string_view fmt) {
    throw Exception("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

void Pad(std::string& out, const std::string& body, int width, bool left) {
    int fill = width - static_cast<int>(body.size());
    if (fill > 0 && !left) out.append(fill, ' ');
    out += body;
    if (fill > 0 && left) out.append(fill, ' ');
}

}  // namespace

std::string FormatList(std::string_view fmt, std::initializer_list<FormatArg> args) {
    std::string out;
    out.reserve(fmt.size() + 16 * args.size());
    auto next = args.begin();
    auto take = [&]() -> const FormatArg& {
        if (next == args.end()) BadFormat(fmt);
        return *next++;
    };
    auto takeInt = [&]() -> int {
        const FormatArg& a = take();
        if (a.kind != FormatArg::Kind::Int) BadFormat(fmt);
        return static_cast<int>(a.i);
    };

    for (size_t k = 0; k < fmt.size(); ++k) {
        char c = fmt[k];
        if (c != '%') {
            out += c;
            continue;
        }
        if (++k >= fmt.size()) BadFormat(fmt);
        if (fmt[k] == '%') {
            out += '%';
            continue;
        }
        bool left = false;
        if (fmt[k] == '-') {
            left = true;
            ++k;
        }
        int width = -1, prec = -1;
        auto number = [&](int& v) {
            if (k < fmt.size() && fmt[k] == '*') {
                v = takeInt();
                ++k;
                return;
            }
            if (k < fmt.size() && fmt[k] >= '0' && fmt[k] <= '9') {
                v = 0;
                while (k < fmt.size() && fmt[k] >= '0' && fmt[k] <= '9') v = v * 10 + (fmt[k++] - '0');
            }
        };
        number(width);
        if (k < fmt.size() && fmt[k] == '.') {
            ++k;
            prec = 0;
            number(prec);
        }
        if (k >= fmt.size()) BadFormat(fmt);
        char type = static_cast<char>(fmt[k] | 0x20);
        const FormatArg& a = take();
        std::string body;
        char buf[64];
        switch (type) {
            case 'd':
            case 'u':
            case 'x': {
                if (a.kind != FormatArg::Kind::Int) BadFormat(fmt);
                if (type == 'd') {
                    long long v = a.i;
                    std::snprintf(buf, sizeof buf, "%lld", v < 0 ? -v : v);
                } else {
                    unsigned long long v = a.wide64 ? static_cast<unsigned long long>(a.i)
                                                    : static_cast<uint32_t>(a.i);
                    std::snprintf(buf, sizeof buf, type == 'u' ? "%llu" : "%llX", v);
                }
                body = buf;
                if (prec > 0 && static_cast<int>(body.size()) < prec) body.insert(0, prec - body.size(), '0');
                if (type == 'd' && a.i < 0) body.insert(0, 1, '-');
                break;
            }
            case 's':
                if (a.kind != FormatArg::Kind::Str) BadFormat(fmt);
                body = prec >= 0 && static_cast<size_t>(prec) < a.s.size() ? std::string(a.s.substr(0, prec))
                                                                           : std::string(a.s);
                break;
            case 'f':
            case 'e':
            case 'g': {
                if (a.kind != FormatArg::Kind::Float) BadFormat(fmt);
                char conversion[8] = {'%', '.', '*', type, 0};
                std::snprintf(buf, sizeof buf, conversion, prec < 0 ? (type == 'g' ? 15 : 2) : prec, a.f);
                body = buf;
                break;
            }
            case 'p':
                if (a.kind != FormatArg::Kind::Ptr) BadFormat(fmt);
                std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(a.p)));
                body = buf;
                break;
            default:
                BadFormat(fmt);
        }
        Pad(out, body, width, left);
    }
    return out;
}

}  // namespace rtl
