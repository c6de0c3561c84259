// register_batch: RegisterLocalServerDbs of a request of 100 "RegisterDb"
// elements (spatial parameters only) that all name one in-process stand-in by
// its address, against a raw blocking client making exactly the requests that
// the stand-in journalled for one such batch (the root lookup, per element the
// password question, the administration login, the location check and the
// registration, then the releases) and ending as the library's disconnect does.
// Each side talks to a stand-in of its own; rounds are taken in turns. Prints
// "register_batch ratio <ours / raw>", then the absolute times.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin/OrvellaDbRegistrators.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

namespace {

using testing_support::Now;
using testing_support::TimeInTurns;
using testing_support::TurnTimes;

constexpr int kElements = 100;
constexpr int32_t kRootId = 7;
constexpr int32_t kAdminId = 8;

void Script(standin::StandInServer& server) {
    server.AddObject("OrvellaServer", kRootId);
    server.OnCommand(kRootId, 7).Data(std::string(1, '\1')).End();  // password required
    server.OnCommand(kRootId, 6).Data(standin::ByteWriter().I32(kAdminId).Str()).End();
    server.OnCommand(kAdminId, 4).Data(standin::ByteWriter().I32(1).Str()).End();  // a database is there
    server.OnCommand(kAdminId, 1).Data("{DB-1}").End();
}

std::string MakeRequest(const std::string& server) {
    std::string xml = "<Request>";
    for (int i = 0; i < kElements; ++i) {
        const std::string n = std::to_string(i);
        xml += "<RegisterDb Server=\"" + server + "\" AdminPassword=\"password\" Caption=\"Карта " + n +
               "\"><SpatialData><Param Name=\"ENGINE\">Orvella</Param><Param Name=\"LOCALFOLDER\">C:\\Данные\\Карта " +
               n + "</Param></SpatialData></RegisterDb>";
    }
    return xml + "</Request>";
}

double OurBatch(const std::string& request) {
    const double t0 = Now();
    admin::TDbRegistrator::RegisterLocalServerDbs(request, "");
    return Now() - t0;
}

double RawBatch(const standin::StandInServer& server, const std::vector<standin::JournalEntry>& requests) {
    const double t0 = Now();
    standin::RawClient raw(server.Port());
    for (const standin::JournalEntry& e : requests) {
        const int32_t command = e.what == standin::JournalEntry::Call ? e.command : -1;
        raw.Call(e.requestId, e.receiver, command, e.what == standin::JournalEntry::Lookup ? e.name : e.payload);
    }
    raw.EndGracefully();
    return Now() - t0;
}

}  // namespace

int main() {
    try {
        standin::StandInServer ourServer, rawServer;
        Script(ourServer);
        Script(rawServer);
        const std::string request = MakeRequest(ourServer.Address());

        // One batch of ours, and what the stand-in received for it.
        OurBatch(request);
        const std::vector<standin::JournalEntry> requests = ourServer.Journal();
        int calls = 0;
        for (const standin::JournalEntry& e : requests) {
            if (e.what == standin::JournalEntry::Cancel) throw std::runtime_error("a request was cancelled");
            calls += e.what == standin::JournalEntry::Call;
        }
        if (calls != 4 * kElements) throw std::runtime_error("the batch did not make four calls per element");

        RawBatch(rawServer, requests);  // warm-up of the raw side
        const int rounds = 20;
        TurnTimes t = TimeInTurns(
            rounds, [&] { return OurBatch(request); }, [&] { return RawBatch(rawServer, requests); });
        std::printf("register_batch ratio %.3f\n", t.Ratio());
        std::printf("  register_batch: library %.1f ms, raw blocking socket %.1f ms in all"
                    " (%d rounds of a batch of %d elements, %zu requests each)\n",
                    t.ours * 1e3, t.baseline * 1e3, rounds, kElements, requests.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_batch: %s\n", e.what());
        return 1;
    }
    return 0;
}
