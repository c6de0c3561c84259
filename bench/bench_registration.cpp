// The whole on-line registration a library call runs on a server, against the
// same number of raw request/response round trips to the same in-process
// stand-in in the same run:
//   registration_sequence  connect, root lookup, password question, administration
//                          login, location check, register, release of both
//                          objects, disconnect
// The raw side opens a blocking socket, makes the same seven round trips with the
// same payloads and closes it. Each side talks to a stand-in of its own. Prints
// "registration_sequence ratio <ours / raw>", then the absolute times, those of
// connecting and closing alone, and the ratio against a raw side that also waits
// for the server's close before closing, as the library's disconnect does.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "server_access/OrvellaServerProxy.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

namespace {

constexpr int32_t kRootId = 7;
constexpr int32_t kAdminId = 8;
const std::string kPassword = "password";
const std::string kLocation = "<DB Server=\"srv\" Database=\"gis\"/>";
const std::string kCaption = "Caption";

using testing_support::TimeInTurns;
using testing_support::TurnTimes;
using testing_support::Now;

std::string Int(int32_t v) { return standin::ByteWriter().I32(v).Str(); }
std::string Str(const std::string& s) {
    return standin::ByteWriter().I32(static_cast<int32_t>(s.size())).Bytes(s).Str();
}

void Script(standin::StandInServer& server) {
    server.AddObject("OrvellaServer", kRootId);
    server.OnCommand(kRootId, 7).Data(std::string(1, '\1')).End();  // password required
    server.OnCommand(kRootId, 6).Data(Int(kAdminId)).End();         // the administration object
    server.OnCommand(kAdminId, 4).Data(Int(1)).End();               // a database is there
    server.OnCommand(kAdminId, 1).Data("{DB-1}").End();             // its new identifier
}

void OurSequence(const standin::StandInServer& server) {
    rtl::ComPtr<server_access::IOrvellaClient> client =
        server_access::ConnectToServer(server.Address(), 3060, net::EmptyPortRange, false, 30000, 10000, false);
    rtl::ComPtr<server_access::IOrvellaServer> root = client->CreateOrvellaServer();
    rtl::ComPtr<server_access::IOrvellaServerAdmin> admin =
        root->GetAdmin(root->AdminPasswordRequired() ? kPassword : std::string());
    if (admin->CheckDbLocation(kLocation) == 0) throw std::runtime_error("ours: no database");
    if (admin->RegisterDb(kLocation, kCaption) != "{DB-1}") throw std::runtime_error("ours: unexpected identifier");
    admin.reset();
    root.reset();
    client.reset();
}

void RawCalls(standin::RawClient& raw) {
    raw.Call(1, 0, -1, "OrvellaServer");
    raw.Call(2, kRootId, 7, "");
    raw.Call(3, kRootId, 6, kPassword);
    raw.Call(4, kAdminId, 4, kLocation);
    if (raw.Call(5, kAdminId, 1, Str(kLocation) + Str(kCaption)) != 6) throw std::runtime_error("raw: unexpected data");
    raw.Call(6, kAdminId, -1, "");
    raw.Call(7, kRootId, -1, "");
}

void RawSequence(const standin::StandInServer& server) {
    standin::RawClient raw(server.Port());
    RawCalls(raw);
}

// The same, ending as a disconnect of the library does: the sending side shut
// down, then a wait for the server's close.
void RawSequenceWaitingForClose(const standin::StandInServer& server) {
    standin::RawClient raw(server.Port());
    RawCalls(raw);
    raw.EndGracefully();
}

// Connecting and closing alone, for the detail line.
void OurConnection(const standin::StandInServer& server) {
    server_access::ConnectToServer(server.Address(), 3060, net::EmptyPortRange, false, 30000, 10000, false);
}
void RawConnection(const standin::StandInServer& server) { standin::RawClient raw(server.Port()); }

using Sequence = void (*)(const standin::StandInServer&);

double Time(Sequence sequence, const standin::StandInServer& server, int count) {
    double t0 = Now();
    for (int i = 0; i < count; ++i) sequence(server);
    return Now() - t0;
}

// Short rounds in turns; a burst of load on a shared machine moves the median of the
// rounds' ratios far less than a total or a best time.
TurnTimes Compare(Sequence ours, const standin::StandInServer& ourServer, Sequence raw,
                  const standin::StandInServer& rawServer, int rounds, int perRound) {
    Time(ours, ourServer, perRound);  // warm-up of both sides
    Time(raw, rawServer, perRound);
    return TimeInTurns(
        rounds, [&] { return Time(ours, ourServer, perRound); }, [&] { return Time(raw, rawServer, perRound); });
}

}  // namespace

int main() {
    try {
        standin::StandInServer ourServer, rawServer;
        Script(ourServer);
        Script(rawServer);
        const int rounds = 40, perRound = 5;
        TurnTimes sequence = Compare(OurSequence, ourServer, RawSequence, rawServer, rounds, perRound);
        TurnTimes connection = Compare(OurConnection, ourServer, RawConnection, rawServer, rounds, perRound);
        TurnTimes waiting = Compare(OurSequence, ourServer, RawSequenceWaitingForClose, rawServer, rounds, perRound);
        std::printf("registration_sequence ratio %.3f\n", sequence.Ratio());
        std::printf("  registration_sequence: library %.1f ms, raw blocking socket %.1f ms in all"
                    " (%d rounds of %d sequences of 7 round trips with connect and close)\n",
                    sequence.ours * 1e3, sequence.baseline * 1e3, rounds, perRound);
        std::printf("  registration_sequence: connect and close alone: ratio %.3f, library %.1f ms, raw %.1f ms\n",
                    connection.Ratio(), connection.ours * 1e3, connection.baseline * 1e3);
        std::printf("  registration_sequence: against a raw client that also waits for the server's close: ratio %.3f,"
                    " library %.1f ms, raw %.1f ms\n",
                    waiting.Ratio(), waiting.ours * 1e3, waiting.baseline * 1e3);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_registration: %s\n", e.what());
        return 1;
    }
    return 0;
}
