// An empty remote call through a proxy against a raw blocking Winsock ping-pong,
// each to an in-process stand-in server of its own, in the same run:
//   orb_call  4,000 calls answered by the end of the response alone
// Prints "orb_call ratio <ours / raw>", then the absolute times.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "net/SimpleOrb.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

namespace {

constexpr int32_t kObjectId = 7;
constexpr int32_t kCommand = 1;

using testing_support::TimeInTurns;
using testing_support::TurnTimes;
using testing_support::Now;

// Each side keeps its connection, to a stand-in of its own, through all rounds.
class RawSide {
public:
    explicit RawSide(const standin::StandInServer& server) : client_(server.Port()) {}
    void Call() {
        if (client_.Call(++id_, kObjectId, kCommand, "") != 0) throw std::runtime_error("raw: unexpected data");
    }

private:
    standin::RawClient client_;
    int32_t id_ = 0;
};

// The connection's packets alone, without reader and proxy: what the layers above add.
class ThreadSide {
public:
    explicit ThreadSide(const standin::StandInServer& server) {
        side_.SetHost(server.Address());
        side_.Connect();
    }
    void Call() {
        side_.Thread()->PostPacket(net::pkRequest, ++id_, kObjectId, kCommand, nullptr, 0);
        if (side_.Thread()->WaitPacket(true)->Kind != net::pkResponseEnd)
            throw std::runtime_error("thread: unexpected data");
    }

private:
    net::TClientSide side_;
    int32_t id_ = 0;
};

class ProxySide {
public:
    explicit ProxySide(const standin::StandInServer& server) : client_(new net::TOrbClient) {
        client_->SetHost(server.Address());
        client_->Connect();
        proxy_ = client_->GetRootObject("Bench");
    }
    ~ProxySide() {
        proxy_.reset();
        client_.reset();
    }
    void Call() { proxy_->Execute(kCommand, {}); }

private:
    rtl::ComPtr<net::TOrbClient> client_;
    rtl::ComPtr<net::TOrbProxy> proxy_;
};

template <typename Side>
double Time(Side& side, int calls) {
    double t0 = Now();
    for (int i = 0; i < calls; ++i) side.Call();
    return Now() - t0;
}

}  // namespace

int main() {
    try {
        standin::StandInServer rawServer, proxyServer, threadServer;
        for (standin::StandInServer* server : {&rawServer, &proxyServer, &threadServer}) {
            server->AddObject("Bench", kObjectId);
            server->OnCommand(kObjectId, kCommand).End();
        }
        const int calls = 4000, rounds = 40, perRound = calls / rounds;
        RawSide raw(rawServer);
        ProxySide proxy(proxyServer);
        ThreadSide thread(threadServer);
        Time(raw, perRound);
        Time(proxy, perRound);
        Time(thread, perRound);
        // Short rounds, each side's right after the other's (in turns which goes
        // first), so all see the same machine state; the ratio is the median of the
        // rounds' ratios, which a burst of load on a shared machine moves far less
        // than a total would. Connecting and a warm-up stay outside the timing.
        double threadTotal = 0;
        TurnTimes t = TimeInTurns(
            rounds,
            [&] {
                double proxyTime = Time(proxy, perRound);
                threadTotal += Time(thread, perRound);  // for the detail line
                return proxyTime;
            },
            [&] { return Time(raw, perRound); });
        std::printf("orb_call ratio %.3f\n", t.Ratio());
        std::printf("  orb_call: proxy %.1f ms, I/O thread packets alone %.1f ms, raw blocking socket %.1f ms in all"
                    " (%d rounds of %d empty calls; ratio of the totals %.3f)\n",
                    t.ours * 1e3, threadTotal * 1e3, t.baseline * 1e3, rounds, perRound, t.ours / t.baseline);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_orb: %s\n", e.what());
        return 1;
    }
    return 0;
}
