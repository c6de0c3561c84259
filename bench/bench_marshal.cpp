// Payload marshalling of large arrays: an array written into a payload and read
// back, against a plain copy of the same bytes (into a payload-sized buffer and out
// again into element storage). Prints "<name> ratio <x>", then absolute times.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/StrMarshals.h"
#include "support/TestUtils.h"

namespace {

using testing_support::Now;

// The best of several runs, in seconds.
template <typename F>
double Best(int runs, F&& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        double t0 = Now();
        f();
        best = std::min(best, Now() - t0);
    }
    return best;
}

volatile size_t sink;

rtl::Variant RoundTrip(const rtl::Variant& v) {
    net::TStrMarshal m;
    m.WriteVariant(v);
    net::TStrUnmarshal u;
    u.Init(std::move(m.Data));
    rtl::Variant back;
    u.ReadVariant(back);
    return back;
}

void Report(const char* name, double marshal, double baseline) {
    std::printf("%s ratio %.2f\n", name, marshal / baseline);
    std::printf("%s marshal_ms %.3f baseline_ms %.3f\n", name, marshal * 1e3, baseline * 1e3);
}

}  // namespace

int main() {
    const int runs = 15;
    bool ok = true;

    {
        const int n = 1000000;
        rtl::Variant a = rtl::Variant::CreateArray(VT_I4, {{0, n - 1}});
        auto* p = reinterpret_cast<int32_t*>(a.RawData());
        for (int i = 0; i < n; ++i) p[i] = i * 7;
        const size_t bytes = static_cast<size_t>(n) * 4;
        double baseline = Best(runs, [&] {
            std::string payload(reinterpret_cast<const char*>(a.RawData()), bytes);
            std::vector<uint8_t> back(bytes);
            std::memcpy(back.data(), payload.data(), bytes);
            sink = back[bytes - 1];
        });
        rtl::Variant back;
        double marshal = Best(runs, [&] { back = RoundTrip(a); });
        ok = ok && back == a;
        Report("marshal_int_array", marshal, baseline);
    }

    {
        const int n = 100000;
        rtl::Variant a = rtl::Variant::CreateArray(VT_BSTR, {{0, n - 1}});
        std::vector<std::wstring> plain(n);
        for (int i = 0; i < n; ++i) {
            std::wstring s = L"Database name " + std::to_wstring(i);
            a.WideElement(i) = s;
            plain[i] = s;
        }
        // The same bytes: each string's length and text into one buffer, then out into new strings.
        double baseline = Best(runs, [&] {
            size_t total = 0;
            for (const auto& s : plain) total += 4 + s.size() * 2;
            std::string payload(total, '\0');
            char* w = payload.data();
            for (const auto& s : plain) {
                int32_t len = static_cast<int32_t>(s.size() * 2);
                std::memcpy(w, &len, 4);
                std::memcpy(w + 4, s.data(), len);
                w += 4 + len;
            }
            std::vector<std::wstring> back(n);
            const char* r = payload.data();
            for (auto& s : back) {
                int32_t len;
                std::memcpy(&len, r, 4);
                s.assign(reinterpret_cast<const wchar_t*>(r + 4), len / 2);
                r += 4 + len;
            }
            sink = back[n - 1].size();
        });
        rtl::Variant back;
        double marshal = Best(runs, [&] { back = RoundTrip(a); });
        ok = ok && back == a;
        Report("marshal_str_array", marshal, baseline);
    }

    if (!ok) {
        std::printf("marshal round trip changed the data\n");
        return 1;
    }
    return 0;
}
