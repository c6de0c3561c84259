// The connection's I/O thread against a raw blocking socket, both talking to the
// same in-process stand-in server in the same run:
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

namespace {

double Now() {
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

void Die(const char* what) {
    std::fprintf(stderr, "bench_net: %s failed\n", what);
    std::exit(1);
}

// A plain blocking client: one send per request, blocking reads of each response packet.
class RawClient {
public:
    explicit RawClient(uint16_t port) {
        s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        int on = 1;
        setsockopt(s_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        if (connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Die("raw connect");
    }
    ~RawClient() { closesocket(s_); }

    // Sends one request and reads its response up to the end packet; returns the data bytes.
    size_t Call(int32_t id, const std::string& payload) {
        std::string packet = standin::EncodePacket({standin::Request, id, 0, 1, payload});
        for (size_t pos = 0; pos < packet.size();) {
            int r = send(s_, packet.data() + pos, static_cast<int>(packet.size() - pos), 0);
            if (r <= 0) Die("raw send");
            pos += static_cast<size_t>(r);
        }
        size_t total = 0;
        for (;;) {
            char header[20];
            ReadAll(header, sizeof header);
            standin::ByteReader r(std::string_view(header, sizeof header));
            int32_t kind = r.I32();
            r.I32();
            r.I32();
            r.I32();
            int32_t length = r.I32();
            if (length > 0) {
                if (body_.size() < static_cast<size_t>(length)) body_.resize(static_cast<size_t>(length));
                ReadAll(body_.data(), static_cast<size_t>(length));
            }
            total += static_cast<size_t>(length);
            if (kind != standin::ResponseData) return total;
        }
    }

private:
    void ReadAll(char* to, size_t n) {
        while (n > 0) {
            int r = recv(s_, to, static_cast<int>(n), 0);
            if (r <= 0) Die("raw recv");
            to += r;
            n -= static_cast<size_t>(r);
        }
    }

    SOCKET s_;
    std::string body_;
};

// The product's path: packets queued to the I/O thread and read from its queue.
class ThreadClient {
public:
    explicit ThreadClient(const std::string& address) {
        auto socket = std::make_unique<net::TWinSocket>();
        socket->Connect(address, 0, net::EmptyPortRange);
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
double Time(Client& client, int calls, const std::string& payload) {
    double t0 = Now();
    for (int i = 1; i <= calls; ++i)
        if (client.Call(i, payload) != payload.size()) Die("echo");
    return Now() - t0;
}

// Best of several runs for each side, interleaved so both see the same machine
// state. The stand-in serves one connection at a time, so each run connects anew;
// connecting and a warm-up stay outside the timing.
template <typename Client, typename Arg>
double Run(const Arg& arg, int calls, const std::string& payload) {
    Client client(arg);
    Time(client, std::max(1, calls / 10), payload);
    return Time(client, calls, payload);
}

void Measure(const char* name, const standin::StandInServer& server, int calls, const std::string& payload,
             int runs) {
    double bestRaw = 1e30, bestOurs = 1e30;
    for (int r = 0; r < runs; ++r) {
        bestRaw = std::min(bestRaw, Run<RawClient>(server.Port(), calls, payload));
        bestOurs = std::min(bestOurs, Run<ThreadClient>(server.Address(), calls, payload));
    }
    std::printf("%s ratio %.3f\n", name, bestOurs / bestRaw);
    std::printf("  %s: I/O thread %.1f ms, raw blocking socket %.1f ms (%d calls of %u bytes each way, best of %d)\n",
                name, bestOurs * 1e3, bestRaw * 1e3, calls, static_cast<unsigned>(payload.size()), runs);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        net::StartupWinsock();
        standin::StandInServer server;
        Measure("net_roundtrip", server, argc > 1 ? std::atoi(argv[1]) : 10000, std::string(16, 'r'), 3);
        std::string big(10 * 1024 * 1024, '\0');
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131);
        Measure("net_throughput", server, 1, big, 5);
        net::CleanupWinsock();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_net: %s\n", e.what());
        return 1;
    }
    return 0;
}
