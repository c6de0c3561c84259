// The connection's I/O thread against a raw blocking socket, both talking to
// in-process stand-in servers in the same run:
//   net_roundtrip   10,000 small request/response round trips
//   net_throughput  a 10 MB payload to the server and back
// Each prints "<name> ratio <ours / raw>", then the absolute times.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "net/SimpleNet.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

namespace {

using testing_support::TimeInTurns;
using testing_support::TurnTimes;
using testing_support::Now;

void Die(const char* what) {
    std::fprintf(stderr, "bench_net: %s failed\n", what);
    std::exit(1);
}

// A plain blocking client: one send per request, blocking reads of each response packet.
class RawClient {
public:
    explicit RawClient(const standin::StandInServer& server) : client_(server.Port()) {}
    size_t Call(int32_t id, const std::string& payload) { return client_.Call(id, 0, 1, payload); }

private:
    standin::RawClient client_;
};

// The product's path: packets queued to the I/O thread and read from its queue.
class ThreadClient {
public:
    explicit ThreadClient(const standin::StandInServer& server) {
        auto socket = std::make_unique<net::TWinSocket>();
        socket->Connect(server.Address(), 0, net::EmptyPortRange);
        socket->SetNoDelay(true);
        thread_ = std::make_unique<net::TClientSideThread>(side_, std::move(socket));
        thread_->Resume();
    }
    ~ThreadClient() { net::StopAndFree(thread_); }

    size_t Call(int32_t id, const std::string& payload) {
        thread_->PostPacket(net::pkRequest, id, 0, 1, payload.data(), static_cast<int32_t>(payload.size()));
        size_t total = 0;
        for (;;) {
            net::TPacket p = thread_->WaitPacket(true);
            total += static_cast<size_t>(p->Length);
            if (p->Kind != net::pkResponseData) return total;
        }
    }

private:
    net::TClientSide side_;
    std::unique_ptr<net::TClientSideThread> thread_;
};

template <typename Client>
double Time(Client& client, int32_t& id, int calls, const std::string& payload) {
    double t0 = Now();
    for (int i = 0; i < calls; ++i)
        if (client.Call(++id, payload) != payload.size()) Die("echo");
    return Now() - t0;
}

// The calls are split into short rounds, each side's round right after the
// other's (in turns which goes first), so both see the same machine state; the
// ratio is the median of the rounds' ratios, which a burst of load on a shared
// machine moves far less than a total would. Each side keeps its connection (to a
// stand-in of its own) through all rounds; connecting and a warm-up stay outside
// the timing.
void Measure(const char* name, int calls, int rounds, const std::string& payload) {
    standin::StandInServer rawServer, ourServer;
    RawClient raw(rawServer);
    ThreadClient ours(ourServer);
    int32_t rawId = 0, ourId = 0;
    const int perRound = std::max(1, calls / rounds);
    Time(raw, rawId, std::max(1, perRound / 10), payload);
    Time(ours, ourId, std::max(1, perRound / 10), payload);
    TurnTimes t = TimeInTurns(
        rounds, [&] { return Time(ours, ourId, perRound, payload); }, [&] { return Time(raw, rawId, perRound, payload); });
    std::printf("%s ratio %.3f\n", name, t.Ratio());
    std::printf("  %s: I/O thread %.1f ms, raw blocking socket %.1f ms in all (%d rounds of %d calls of %u bytes"
                " each way; ratio of the totals %.3f)\n",
                name, t.ours * 1e3, t.baseline * 1e3, rounds, perRound, static_cast<unsigned>(payload.size()),
                t.ours / t.baseline);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        net::StartupWinsock();
        Measure("net_roundtrip", argc > 1 ? std::atoi(argv[1]) : 10000, 50, std::string(16, 'r'));
        std::string big(10 * 1024 * 1024, '\0');
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131);
        Measure("net_throughput", 5, 5, big);
        net::CleanupWinsock();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_net: %s\n", e.what());
        return 1;
    }
    return 0;
}
