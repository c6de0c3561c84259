// One connection through the I/O thread to the in-process stand-in server: a
// request goes out, its response comes back, and every packet is shown as it
// went over the wire (hex bytes and the decoded header).
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "net/SimpleNet.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

namespace {

const char* KindName(int32_t kind) {
    static const char* names[] = {"?", "ServerMessage", "Request", "ResponseData", "ResponseEnd", "ServerError", "Cancel"};
    return kind >= 1 && kind <= 6 ? names[kind] : names[0];
}

void Show(const char* direction, const std::string& wire) {
    standin::ByteReader r(wire);
    int32_t kind = r.I32(), id = r.I32(), receiver = r.I32(), command = r.I32(), length = r.I32();
    std::printf("%s %s: RequestId=%d Receiver=%d Command=%d Length=%d\n", direction, KindName(kind), id, receiver,
                command, length);
    std::printf("    header  %s\n", testing_support::Hex(wire.substr(0, 20)).c_str());
    if (wire.size() > 20) {
        std::printf("    payload %s  \"%s\"\n", testing_support::Hex(wire.substr(20)).c_str(), wire.substr(20).c_str());
    }
}

std::string Wire(const net::TPacketHeader* p) {
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(net::PacketSize(p)));
}

}  // namespace

int main() {
    try {
        net::StartupWinsock();
        standin::StandInServer server;
        server.OnRequest().Message(7, 100, "note").Data("Hello from the stand-in").Data("second block").End();
        std::printf("stand-in server listening on %s\n\n", server.Address().c_str());

        net::TClientSide side;
        auto socket = std::make_unique<net::TWinSocket>();
        socket->Connect(server.Address(), 3060, net::EmptyPortRange);
        socket->SetNoDelay(true);
        auto thread = std::make_unique<net::TClientSideThread>(side, std::move(socket));
        thread->Resume();
        std::printf("connected; I/O thread number %d\n\n", thread->Number());

        const std::string request = "ping";
        net::TPacket sent = net::NewPacket(net::pkRequest, 1, 0, 5, request.data(), static_cast<int32_t>(request.size()));
        Show("client -> server", Wire(sent.get()));
        thread->PostPacket(net::pkRequest, 1, 0, 5, request.data(), static_cast<int32_t>(request.size()));

        for (;;) {
            net::TPacket p = thread->WaitPacket(true);
            Show("server -> client", Wire(p.get()));
            if (p->Kind != net::pkResponseData) break;
        }
        // The server message went to its own queue; the window was told once.
        MSG m;
        while (PeekMessageA(&m, side.Window(), 0, 0, PM_REMOVE))
            if (m.message == net::WM_SERVERMESSAGES) std::printf("\nwindow message WM_SERVERMESSAGES for thread %d\n", static_cast<int>(m.lParam));
        int32_t receiver, command;
        std::string data;
        while (thread->PopServerMessage(receiver, command, data))
            Show("server -> client (message queue)", standin::EncodePacket({net::pkServerMessage, 0, receiver, command, data}));

        std::printf("\nthe stand-in received:\n");
        for (const auto& p : server.Received())
            std::printf("    %s RequestId=%d Receiver=%d Command=%d data \"%s\"\n", KindName(p.kind), p.requestId,
                        p.receiver, p.command, p.data.c_str());

        net::StopAndFree(thread);
        while (PeekMessageA(&m, side.Window(), 0, 0, PM_REMOVE))
            if (m.message == net::WM_CONNECTIONCLOSED) std::printf("\nwindow message WM_CONNECTIONCLOSED for thread %d\n", static_cast<int>(m.lParam));
        net::CleanupWinsock();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "NetDemo failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
