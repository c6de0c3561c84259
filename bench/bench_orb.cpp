// An empty remote call through a proxy against a raw blocking Winsock ping-pong,
// both to the same in-process stand-in server in the same run:
//   orb_call  4,000 calls answered by the end of the response alone, best of 5
// Prints "orb_call ratio <ours / raw>", then the absolute times.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "net/SimpleOrb.h"
#include "support/StandInServer.h"

namespace {

constexpr int32_t kObjectId = 7;
constexpr int32_t kCommand = 1;

double Now() {
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

double TimeRaw(const standin::StandInServer& server, int calls) {
    standin::RawClient client(server.Port());
    for (int i = 1; i <= calls / 10; ++i) client.Call(i, kObjectId, kCommand, "");
    double t0 = Now();
    for (int i = 1; i <= calls; ++i)
        if (client.Call(i, kObjectId, kCommand, "") != 0) throw std::runtime_error("raw: unexpected data");
    return Now() - t0;
}

// The connection's packets alone, without reader and proxy: what the layers above add.
double TimeThread(const standin::StandInServer& server, int calls) {
    net::TClientSide side;
    side.SetHost(server.Address());
    side.Connect();
    auto call = [&](int32_t id) {
        side.Thread()->PostPacket(net::pkRequest, id, kObjectId, kCommand, nullptr, 0);
        if (side.Thread()->WaitPacket(true)->Kind != net::pkResponseEnd) throw std::runtime_error("thread: unexpected data");
    };
    for (int i = 1; i <= calls / 10; ++i) call(i);
    double t0 = Now();
    for (int i = 1; i <= calls; ++i) call(i);
    return Now() - t0;
}

double TimeProxy(const standin::StandInServer& server, int calls) {
    rtl::ComPtr<net::TOrbClient> client(new net::TOrbClient);
    client->SetHost(server.Address());
    client->Connect();
    rtl::ComPtr<net::TOrbProxy> proxy = client->GetRootObject("Bench");
    for (int i = 1; i <= calls / 10; ++i) proxy->Execute(kCommand, {});
    double t0 = Now();
    for (int i = 1; i <= calls; ++i) proxy->Execute(kCommand, {});
    double t = Now() - t0;
    proxy.reset();
    client.reset();
    return t;
}

}  // namespace

int main() {
    try {
        standin::StandInServer server;
        server.AddObject("Bench", kObjectId);
        server.OnCommand(kObjectId, kCommand).End();
        const int calls = 4000, runs = 5;
        // Best of several runs for each side, interleaved so both see the same
        // machine state; connecting and a warm-up stay outside the timing.
        double bestRaw = 1e30, bestOurs = 1e30, bestThread = 1e30;
        for (int r = 0; r < runs; ++r) {
            bestRaw = std::min(bestRaw, TimeRaw(server, calls));
            bestOurs = std::min(bestOurs, TimeProxy(server, calls));
            bestThread = std::min(bestThread, TimeThread(server, calls));
        }
        std::printf("orb_call ratio %.3f\n", bestOurs / bestRaw);
        std::printf("  orb_call: proxy %.1f ms, I/O thread packets alone %.1f ms, raw blocking socket %.1f ms"
                    " (%d empty calls, best of %d)\n",
                    bestOurs * 1e3, bestThread * 1e3, bestRaw * 1e3, calls, runs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_orb: %s\n", e.what());
        return 1;
    }
    return 0;
}
