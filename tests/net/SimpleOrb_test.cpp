// Remote objects through proxies, against the stand-in server's object model.
#include "net/SimpleOrb.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/StandInServer.h"
#include "support/TestUtils.h"

using namespace net;
using standin::ByteWriter;
using standin::JournalEntry;

namespace {

using testing_support::MessageOf;

const char kDisconnected[] = "Object request error: server disconnected";
const char kEndOfData[] = "Error unmarshaling: end of data reached";

// A proxy class of its own, to tell which class a lookup handed back.
struct IProbe : IUnknown {
    static constexpr GUID Guid() { return {0x1B7A4E90, 0x2C11, 0x4D6E, {0x8F, 0x02, 0x5A, 0x33, 0x91, 0xC4, 0x0D, 0x7E}}; }
    virtual int Probe() = 0;
};
class TProbeProxy : public TOrbProxyOf<IProbe> {
public:
    using TOrbProxyOf::TOrbProxyOf;
    int Probe() override { return ObjectId() * 10; }
};

std::string Int(int32_t v) { return ByteWriter().I32(v).Str(); }

class Orb : public ::testing::Test {
protected:
    void SetUp() override {
        server.AddObject("OrvellaServer", 7);
        server.AddObject("Other", 9);
        client = rtl::ComPtr<TOrbClient>(new TOrbClient);
        client->SetHost(server.Address());
        client->Connect();
    }
    // Requests of one kind in the journal (after the ones already there have arrived).
    std::vector<JournalEntry> Journalled(JournalEntry::What what) {
        std::vector<JournalEntry> out;
        for (const auto& e : server.Journal())
            if (e.what == what) out.push_back(e);
        return out;
    }

    standin::StandInServer server;
    rtl::ComPtr<TOrbClient> client;
};

}  // namespace

TEST_F(Orb, RootLookupSendsTheRawNameAndGivesOneProxyPerId) {
    auto first = client->GetRootObject("OrvellaServer");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ObjectId(), 7);
    EXPECT_EQ(first->GetClient(), client.get());
    auto lookups = Journalled(JournalEntry::Lookup);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].receiver, OrbRootObjectId);
    EXPECT_EQ(lookups[0].command, OrbControlCommand);
    EXPECT_EQ(lookups[0].name, "OrvellaServer");
    EXPECT_EQ(server.Received()[0].data, "OrvellaServer");  // no length prefix

    auto again = client->GetRootObject("OrvellaServer");
    EXPECT_EQ(again.get(), first.get());
    EXPECT_EQ(client->Proxies().size(), 1u);
    first.reset();
    EXPECT_EQ(server.Releases(7), 0);
    again.reset();
    // The release was answered before the last reference's release returned.
    ASSERT_TRUE(server.WaitForJournal(3, 5000));
    auto releases = Journalled(JournalEntry::Release);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].receiver, 7);
    EXPECT_EQ(releases[0].command, OrbControlCommand);
    EXPECT_EQ(server.Received().back().data, "");
    EXPECT_TRUE(client->Proxies().empty());
}

TEST_F(Orb, ProxyHoldsItsClient) {
    LONG before = client->RefCount();
    auto proxy = client->FindOrCreateProxy(12);
    EXPECT_EQ(client->RefCount(), before + 1);
    proxy.reset();
    EXPECT_EQ(client->RefCount(), before);
}

TEST_F(Orb, LookupOfAnIdHeldByAnotherClassGivesThatProxy) {
    auto probe = client->FindOrCreateProxy(9, &NewOrbProxy<TProbeProxy>);
    auto found = client->GetRootObject("Other");
    EXPECT_EQ(found.get(), probe.get());
    EXPECT_EQ(found.As<IProbe>()->Probe(), 90);
    // A plain proxy answers for its own interface only.
    auto plain = client->GetRootObject("OrvellaServer");
    EXPECT_FALSE(plain.As<IProbe>());
    EXPECT_TRUE(plain.As<IOrbProxy>());
}

TEST_F(Orb, LookupFailures) {
    struct Case {
        const char* what;
        std::function<void(standin::Reply&)> answer;
        const char* message;
    } cases[] = {
        {"no data block", [](standin::Reply& r) { r.End(); }, kEndOfData},
        {"short id", [](standin::Reply& r) { r.Data("\x07").End(); }, kEndOfData},
        {"server error", [](standin::Reply& r) { r.Error("no such object"); }, "Ошибка сервера:\r\nno such object"},
        {"id of the root", [](standin::Reply& r) { r.Data(Int(0)).End(); },
         "Object request error: invalid object id 0 for \"X\""},
        {"negative id", [](standin::Reply& r) { r.Data(Int(-3)).End(); },
         "Object request error: invalid object id -3 for \"X\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.answer(server.OnRequest());
        try {
            client->GetRootObject("X");
            ADD_FAILURE();
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_TRUE(client->Proxies().empty());
        // The whole answer was read: the next call gets its own.
        EXPECT_EQ(client->GetRootObject("Other")->ObjectId(), 9);
    }
}

TEST_F(Orb, LookupWithoutConnectionFailsInTheConnectionsWords) {
    client->Disconnect();
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { client->GetRootObject("OrvellaServer"); }), "Ошибка передачи запроса: нет соединения");
}

TEST_F(Orb, CallGivesTheFirstBlockAndReadsTheRest) {
    server.OnCommand(7, 3).Data(Int(41) + "tail").Data("second").Delay(50).Data("third").End();
    auto proxy = client->GetRootObject("OrvellaServer");
    TStrUnmarshal r = proxy->Call(3, "args");
    EXPECT_EQ(r.Pos, 1);
    EXPECT_EQ(r.ReadInteger(), 41);
    EXPECT_EQ(r.ReadBytes(4), "tail");
    auto calls = Journalled(JournalEntry::Call);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].receiver, 7);
    EXPECT_EQ(calls[0].command, 3);
    EXPECT_EQ(calls[0].payload, "args");
    // The next request reads its own answer, nothing left of this one.
    EXPECT_EQ(proxy->CallNoArgs(5).Data, "");
    EXPECT_EQ(Journalled(JournalEntry::Call).back().payload, "");
}

TEST_F(Orb, ResponseWithoutDataIsEmptyAtPosZero) {
    server.OnCommand(7, 4).End();
    auto proxy = client->GetRootObject("OrvellaServer");
    TStrUnmarshal r;
    r.Data = "stale";
    r.Pos = 3;
    proxy->CallInto(4, "", r);
    EXPECT_EQ(r.Data, "");
    EXPECT_EQ(r.Pos, 0);
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { r.ReadInteger(); }), kEndOfData);
    EXPECT_NO_THROW(proxy->Execute(4, ""));
}

TEST_F(Orb, ExecuteWaitsForTheEndAndRaisesALateError) {
    server.OnCommand(7, 6).Data("x").Delay(50).Error("late failure");
    auto proxy = client->GetRootObject("OrvellaServer");
    EXPECT_EQ(MessageOf<ERemote>([&] { proxy->Execute(6, ""); }), "Ошибка сервера:\r\nlate failure");
    server.OnCommand(7, 6).Error("at once");
    EXPECT_THROW(proxy->Call(6, ""), ERemote);
    // The proxy and the client stay usable.
    EXPECT_EQ(proxy->Call(8, "echo").Data, "echo");
}

TEST_F(Orb, RootProxyIsNeverReleased) {
    auto root = client->FindOrCreateProxy(OrbRootObjectId);
    EXPECT_EQ(root->Call(2, "r").Data, "r");
    root.reset();
    EXPECT_EQ(client->GetRootObject("Other")->ObjectId(), 9);
    EXPECT_EQ(server.Releases(OrbRootObjectId), 0);
}

TEST_F(Orb, AfterTheServerClosedNothingIsSentAndNothingRaised) {
    server.OnCommand(7, 1).End().Close();
    auto proxy = client->GetRootObject("OrvellaServer");
    proxy->Execute(1, "");
    for (int i = 0; i < 500 && client->Connected(); ++i) Sleep(10);
    ASSERT_FALSE(client->Connected());
    EXPECT_EQ(MessageOf<ESimpleOrb>([&] { proxy->Call(2, ""); }), kDisconnected);
    size_t before = server.Received().size();
    EXPECT_NO_THROW(proxy.reset());
    EXPECT_EQ(server.Received().size(), before);
    EXPECT_EQ(server.Releases(7), 0);
}

TEST_F(Orb, ReleaseAnsweredWithAnErrorRaisesFromTheExplicitRelease) {
    server.OnCommand(7, OrbControlCommand).Error("still in use");
    auto proxy = client->GetRootObject("OrvellaServer");
    EXPECT_EQ(MessageOf<ERemote>([&] { proxy.reset(); }), "Ошибка сервера:\r\nstill in use");
    EXPECT_FALSE(proxy);
    EXPECT_TRUE(client->Proxies().empty());
    {
        auto quiet = client->GetRootObject("OrvellaServer");  // its release fails at scope exit, silently
    }
    EXPECT_EQ(server.Releases(7), 2);
}

TEST_F(Orb, DestroyedClientLeavesItsProxiesWithoutOne) {
    auto proxy = client->GetRootObject("OrvellaServer");
    auto* raw = client.Detach();
    delete raw;  // directly, whatever its count
    EXPECT_EQ(proxy->GetClient(), nullptr);
    EXPECT_EQ(MessageOf<ESimpleOrb>([&] { proxy->Execute(1, ""); }), kDisconnected);
    EXPECT_NO_THROW(proxy.reset());
    ASSERT_TRUE(server.WaitForClosed(1, 5000));
    EXPECT_EQ(server.Releases(7), 0);
}

TEST_F(Orb, ClientHeldOnlyByItsProxyGoesWithItAfterTheRelease) {
    auto proxy = client->GetRootObject("OrvellaServer");
    client.reset();  // the proxy still holds the client
    EXPECT_NE(proxy->GetClient(), nullptr);
    EXPECT_EQ(proxy->Call(2, "alive").Data, "alive");
    proxy.reset();  // the client's last reference: it disconnects after the release went out
    ASSERT_TRUE(server.WaitForClosed(1, 5000));
    EXPECT_EQ(server.Releases(7), 1);
}
