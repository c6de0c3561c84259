// The client connection component and its response readers, against the
// in-process stand-in server.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/SimpleNet.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

using namespace net;
using standin::JournalEntry;

namespace {

using testing_support::MessageOf;

const char kWaitFailed[] = "Ошибка чтения данных: сбой ожидания пакета данных (возможно, разорвано соединение)";
const char kNoConnection[] = "Ошибка передачи запроса: нет соединения";

// Dispatches this thread's window messages until cond holds or timeoutMs passed.
bool DispatchUntil(const std::function<bool()>& cond, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        if (cond && cond()) return true;
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(timeoutMs - elapsed, 20), QS_ALLINPUT);
    }
}

void DispatchFor(DWORD ms) { DispatchUntil(nullptr, ms); }

struct Message {
    int32_t receiver, command;
    std::string data;
    bool operator==(const Message&) const = default;
};

class ClientSide : public ::testing::Test {
protected:
    void SetUp() override {
        side.SetHost(server.Address());
        side.OnServerDisconnect = [this](TClientSide&) { ++disconnects; };
        side.OnServerMessage = [this](TClientSide&, int32_t r, int32_t c, const std::string& d) {
            messages.push_back({r, c, d});
        };
    }
    // The whole response of a reader: its data blocks in order.
    static std::vector<std::string> ReadAll(IResponseReader& reader) {
        std::vector<std::string> blocks;
        std::string data;
        while (reader.ReadNext(data)) blocks.push_back(data);
        EXPECT_EQ(data, "");
        return blocks;
    }
    std::vector<std::string> Roundtrip(const std::string& payload) {
        auto reader = side.SendRequest(3, 4, payload);
        return ReadAll(*reader);
    }
    // Waits until the I/O thread has seen the server's close.
    bool WaitEnded() {
        for (int i = 0; i < 500 && side.Connected(); ++i) Sleep(10);
        return !side.Connected();
    }

    standin::StandInServer server;
    TClientSide side;
    int disconnects = 0;
    std::vector<Message> messages;
};

using Blocks = std::vector<std::string>;

}  // namespace

TEST_F(ClientSide, StartsUnconnectedWithItsDefaults) {
    TClientSide fresh;
    EXPECT_EQ(fresh.Host(), "");
    EXPECT_EQ(fresh.Port(), 0);
    EXPECT_FALSE(fresh.KeepAliveOn());
    EXPECT_EQ(fresh.KeepAliveTime(), 30000u);
    EXPECT_EQ(fresh.KeepAliveInterval(), 10000u);
    EXPECT_TRUE(IsEmptyPortRange(fresh.LocalPortRange));
    EXPECT_EQ(fresh.LastRequestId(), 0);
    EXPECT_EQ(fresh.ThreadCounter(), 0);
    EXPECT_FALSE(fresh.Connected());
    EXPECT_NE(fresh.Window(), nullptr);
}

TEST_F(ClientSide, RequestWithoutConnectionRaisesTheBaseClass) {
    try {
        side.SendRequest(0, 1, "x");
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), kNoConnection);
        EXPECT_EQ(dynamic_cast<const ESimpleNet*>(&e), nullptr);
    }
    EXPECT_EQ(side.LastRequestId(), 0);
}

TEST_F(ClientSide, RequestIdsStartAtOneAndGoOnAcrossReconnects) {
    side.Connect();
    EXPECT_EQ(side.Thread()->Number(), 1);
    EXPECT_EQ(Roundtrip("a"), Blocks{"a"});
    EXPECT_EQ(Roundtrip("b"), Blocks{"b"});
    side.Connect();  // disconnects first
    ASSERT_TRUE(side.Connected());
    EXPECT_EQ(side.Thread()->Number(), 2);
    EXPECT_EQ(Roundtrip("c"), Blocks{"c"});
    // The first thread's close notice is not this connection's end.
    DispatchFor(200);
    EXPECT_EQ(disconnects, 0);
    EXPECT_TRUE(side.Connected());
    auto journal = server.Journal();
    ASSERT_EQ(journal.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(journal[i].requestId, i + 1);
        EXPECT_EQ(journal[i].receiver, 3);
        EXPECT_EQ(journal[i].command, 4);
    }
    EXPECT_EQ(server.Accepted(), 2);
}

TEST_F(ClientSide, ResponseBlocksInOrderThenFalseForEver) {
    server.OnRequest().Data("one").Data("").Data("three").End();
    side.Connect();
    auto reader = side.SendRequest(0, 1, "");
    EXPECT_EQ(ReadAll(*reader), (Blocks{"one", "", "three"}));
    std::string data = "x";
    EXPECT_FALSE(reader->ReadNext(data));
    EXPECT_EQ(data, "");
}

TEST_F(ClientSide, ServerErrorRaisesERemoteAndLeavesTheComponentUsable) {
    server.OnRequest().Data("partial").Error("Нет такой базы");
    side.Connect();
    auto reader = side.SendRequest(0, 1, "");
    std::string data;
    EXPECT_TRUE(reader->ReadNext(data));
    EXPECT_EQ(MessageOf<ERemote>([&] { reader->ReadNext(data); }), "Ошибка сервера:\r\nНет такой базы");
    EXPECT_FALSE(reader->ReadNext(data));
    EXPECT_EQ(Roundtrip("next"), Blocks{"next"});
}

TEST_F(ClientSide, NewerRequestSupersedesAndSkipsTheStaleResponse) {
    // The first response is never read by its reader; a packet of a kind no reader
    // takes sits in the second one.
    server.OnRequest().Data("old1").Data("old2").End();
    server.OnRequest().Header(pkRequest, 0).Data("mine").End();
    side.Connect();
    auto first = side.SendRequest(0, 1, "");
    auto second = side.SendRequest(0, 2, "");
    std::string data;
    EXPECT_FALSE(first->ReadNext(data));
    first.reset();  // inactive: reads nothing
    EXPECT_EQ(ReadAll(*second), Blocks{"mine"});
    EXPECT_EQ(Roundtrip("after"), Blocks{"after"});
}

TEST_F(ClientSide, ReleaseDrainsTheRestAndRaisesItsError) {
    server.OnRequest().Data("a").Delay(50).Data("b").Error("late");
    server.OnRequest().Data("a").Error("dropped at scope exit");
    side.Connect();
    auto reader = side.SendRequest(0, 1, "");
    std::string data;
    ASSERT_TRUE(reader->ReadNext(data));
    EXPECT_EQ(MessageOf<ERemote>([&] { reader.reset(); }), "Ошибка сервера:\r\nlate");
    EXPECT_FALSE(reader);
    {
        auto quiet = side.SendRequest(0, 1, "");  // released by its destructor, which never raises
    }
    EXPECT_EQ(Roundtrip("x"), Blocks{"x"});
}

TEST_F(ClientSide, ConnectionEndingMidResponseGivesTheWaitFailure) {
    server.OnRequest().Data("a").Close();
    side.Connect();
    auto reader = side.SendRequest(0, 1, "");
    std::string data;
    EXPECT_TRUE(reader->ReadNext(data));
    EXPECT_EQ(MessageOf<ESimpleNet>([&] { reader->ReadNext(data); }), kWaitFailed);
    EXPECT_THROW(reader.reset(), ESimpleNet);
    EXPECT_TRUE(DispatchUntil([&] { return disconnects == 1; }, 5000));
    EXPECT_EQ(side.Thread(), nullptr);
    // A request queued to no thread at all fails at once.
    EXPECT_THROW(side.SendRequest(0, 1, ""), rtl::Exception);
}

TEST_F(ClientSide, ServerCloseReachesTheHandlerOnlyThroughTheWindow) {
    server.OnAccept().Close();
    side.Connect();
    ASSERT_TRUE(WaitEnded());
    EXPECT_NE(side.Thread(), nullptr);
    EXPECT_EQ(disconnects, 0);
    EXPECT_TRUE(DispatchUntil([&] { return disconnects == 1; }, 5000));
    EXPECT_EQ(side.Thread(), nullptr);
    DispatchFor(100);
    EXPECT_EQ(disconnects, 1);
}

TEST_F(ClientSide, DisconnectAfterTheServerClosedFiresNothing) {
    server.OnAccept().Close();
    side.Connect();
    ASSERT_TRUE(WaitEnded());
    side.Disconnect();
    EXPECT_EQ(side.Thread(), nullptr);
    DispatchFor(200);
    EXPECT_EQ(disconnects, 0);
}

TEST_F(ClientSide, DisconnectSendsWhatWasQueuedFirst) {
    side.Connect();
    std::string big(1024 * 1024, 'q');
    auto reader = side.SendRequest(8, 9, big);
    side.Disconnect();
    EXPECT_EQ(side.Thread(), nullptr);
    ASSERT_TRUE(server.WaitForJournal(1, 5000));
    EXPECT_TRUE(server.Journal()[0].payload == big);
    EXPECT_TRUE(server.WaitForClosed(1, 5000));
    std::string data;
    EXPECT_THROW(reader->ReadNext(data), ESimpleNet);
    DispatchFor(100);
    EXPECT_EQ(disconnects, 0);
}

TEST_F(ClientSide, DisconnectWaitsForTheServersCloseOnlySoLong) {
    // The server sleeps instead of reading, so it never sees our side's end.
    server.OnRequest().Delay(DisconnectWaitMs + 1500);
    side.Connect();
    auto reader = side.SendRequest(0, 1, "");
    ASSERT_TRUE(server.WaitForJournal(1, 5000));
    DWORD start = GetTickCount();
    side.Disconnect();
    DWORD took = GetTickCount() - start;
    EXPECT_EQ(side.Thread(), nullptr);
    EXPECT_GE(took + 100, DisconnectWaitMs);
    EXPECT_LT(took, DisconnectWaitMs + 1500);
    EXPECT_EQ(disconnects, 0);
}

TEST_F(ClientSide, ServerMessagesWaitUntilProcessedAndKeepTheirOrder) {
    server.OnAccept().Message(1, 10, "a").Message(2, 20, "").Message(3, 30, "c");
    side.Connect();
    // The response follows the messages on the stream: they are queued by now.
    EXPECT_EQ(Roundtrip("x"), Blocks{"x"});
    EXPECT_TRUE(messages.empty());
    side.ProcessServerMessages();
    EXPECT_EQ(messages, (std::vector<Message>{{1, 10, "a"}, {2, 20, ""}, {3, 30, "c"}}));
    side.ProcessServerMessages();
    EXPECT_EQ(messages.size(), 3u);
}

TEST_F(ClientSide, ServerMessagesReachTheHandlerThroughTheWindow) {
    server.OnRequest().Message(5, 6, "between").Data("r").End();
    side.Connect();
    EXPECT_EQ(Roundtrip(""), Blocks{"r"});
    EXPECT_TRUE(DispatchUntil([&] { return messages.size() == 1; }, 5000));
    EXPECT_EQ(messages[0], (Message{5, 6, "between"}));
}

TEST_F(ClientSide, HandlerFailureLeavesAndTheRestFollowThroughTheWindow) {
    server.OnAccept().Message(1, 1, "first").Message(2, 2, "second").Message(3, 3, "third");
    side.OnServerMessage = [this](TClientSide&, int32_t r, int32_t c, const std::string& d) {
        messages.push_back({r, c, d});
        if (r == 1) throw rtl::Exception("handler failed");
    };
    side.Connect();
    EXPECT_EQ(Roundtrip("x"), Blocks{"x"});
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { side.ProcessServerMessages(); }), "handler failed");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(DispatchUntil([&] { return messages.size() == 3; }, 5000));
    EXPECT_EQ(messages[1].data, "second");
    EXPECT_EQ(messages[2].data, "third");
}

// Handlers that fail while the caller's own message loop dispatches: the failure
// cannot leave through the system's dispatch, so the next ProcessServerMessages
// raises it, once, and what follows is delivered as before.
TEST_F(ClientSide, AHandlerFailingUnderTheCallersLoopIsRaisedByTheNextProcessing) {
    server.OnAccept().Message(1, 1, "first").Message(2, 2, "second").Message(3, 3, "third");
    server.OnRequest().Message(4, 4, "fourth").Data("x").End();
    server.OnRequest().Close();
    side.OnServerMessage = [this](TClientSide&, int32_t r, int32_t c, const std::string& d) {
        messages.push_back({r, c, d});
        if (r == 1) throw rtl::Exception("message handler failed");
    };
    side.OnServerDisconnect = [this](TClientSide&) {
        ++disconnects;
        throw ERemote("disconnect handler failed");
    };
    side.Connect();
    EXPECT_TRUE(testing_support::GetMessageLoopUntil([&] { return messages.size() == 3; }, 5000));
    EXPECT_EQ(messages[2].data, "third");
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { side.ProcessServerMessages(); }), "message handler failed");
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { side.ProcessServerMessages(); }), "(no error)");

    EXPECT_EQ(Roundtrip(""), Blocks{"x"});
    side.ProcessServerMessages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[3].data, "fourth");

    side.SendRequest(0, 1, "");  // the server closes the connection
    EXPECT_TRUE(testing_support::GetMessageLoopUntil([&] { return disconnects == 1; }, 5000));
    EXPECT_EQ(MessageOf<ERemote>([&] { side.ProcessServerMessages(); }), "disconnect handler failed");
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { side.ProcessServerMessages(); }), "(no error)");
}

TEST_F(ClientSide, HandlerThatDisconnectsEndsTheDelivery) {
    server.OnAccept().Message(1, 1, "a").Message(2, 2, "b");
    side.OnServerMessage = [this](TClientSide& s, int32_t r, int32_t c, const std::string& d) {
        messages.push_back({r, c, d});
        s.Disconnect();
    };
    side.Connect();
    EXPECT_EQ(Roundtrip("x"), Blocks{"x"});
    side.ProcessServerMessages();
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(side.Thread(), nullptr);
}

TEST_F(ClientSide, QueryEndSessionAnswersOne) {
    EXPECT_EQ(SendMessageA(side.Window(), WM_QUERYENDSESSION, 0, 0), 1);
}

TEST_F(ClientSide, ReadersOutlivingTheirComponentReadNothing) {
    server.OnRequest().Data("a").Delay(100).End();
    server.OnRequest().Data("b").Delay(100).End();
    auto owner = std::make_unique<TClientSide>();
    owner->SetHost(server.Address());
    owner->Connect();
    auto stale = owner->SendRequest(0, 1, "");
    auto active = owner->SendRequest(0, 2, "");
    owner.reset();
    std::string data = "x";
    EXPECT_FALSE(stale->ReadNext(data));
    EXPECT_FALSE(active->ReadNext(data));
    EXPECT_EQ(data, "");
    stale->Cancel();
    active->Cancel();
    EXPECT_NO_THROW(stale.reset());
    EXPECT_NO_THROW(active.reset());
}

TEST_F(ClientSide, CancelSendsTheCancelAndDrains) {
    server.OnRequest().Data("a").Delay(100).Data("b").End();
    side.Connect();
    auto reader = side.SendRequest(0, 1, "");
    reader->Cancel();
    std::string data;
    EXPECT_FALSE(reader->ReadNext(data));
    ASSERT_TRUE(server.WaitForJournal(2, 5000));
    auto journal = server.Journal();
    EXPECT_EQ(journal[1].what, JournalEntry::Cancel);
    EXPECT_EQ(journal[1].requestId, 1);
    EXPECT_EQ(Roundtrip("next"), Blocks{"next"});
}

TEST_F(ClientSide, CancelMeetingAServerErrorRaisesIt) {
    server.OnRequest().Data("a").Error("cancelled badly");
    side.Connect();
    auto reader = side.SendRequest(0, 1, "");
    EXPECT_THROW(reader->Cancel(), ERemote);
    EXPECT_EQ(Roundtrip("next"), Blocks{"next"});
}

TEST_F(ClientSide, CancelOfASupersededReaderLeavesTheNewestReading) {
    server.OnRequest().Data("old").End();
    server.OnRequest().Data("new").End();
    side.Connect();
    auto stale = side.SendRequest(0, 1, "");
    auto newest = side.SendRequest(0, 2, "");
    stale->Cancel();
    EXPECT_EQ(ReadAll(*newest), Blocks{"new"});
    for (const auto& e : server.Journal()) EXPECT_NE(e.what, JournalEntry::Cancel);
}

TEST_F(ClientSide, FailedConnectLeavesTheComponentUsable) {
    TClientSide other;
    {
        standin::StandInServer gone;
        other.SetHost(gone.Address());
    }
    EXPECT_THROW(other.Connect(), rtl::Exception);
    EXPECT_EQ(other.Thread(), nullptr);
    EXPECT_EQ(other.ThreadCounter(), 0);
    other.SetHost("");
    other.SetPort(server.Port());
    other.SetKeepAliveOn(true);
    other.Connect();
    EXPECT_TRUE(other.Connected());
    auto reader = other.SendRequest(0, 1, "p");
    std::string data;
    EXPECT_TRUE(reader->ReadNext(data));
    EXPECT_EQ(data, "p");
    EXPECT_EQ(other.LastRequestId(), 1);
}

TEST_F(ClientSide, SettingsTakeEffectAtTheNextConnect) {
    side.Connect();
    EXPECT_FALSE(side.Thread()->Socket().KeepAliveOn());
    // A port the system just handed out is free to bind again, or its neighbours are.
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    int len = sizeof a;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
    closesocket(probe);
    const int32_t lo = ntohs(a.sin_port);
    side.LocalPortRange = {lo, lo + 20};
    side.SetKeepAliveOn(true);
    side.SetKeepAliveTime(12345);
    side.SetKeepAliveInterval(678);
    EXPECT_FALSE(side.Thread()->Socket().KeepAliveOn());
    side.Connect();
    const TWinSocket& s = side.Thread()->Socket();
    EXPECT_TRUE(s.KeepAliveOn());
    EXPECT_EQ(s.KeepAliveTime(), 12345u);
    EXPECT_EQ(s.KeepAliveInterval(), 678u);
    len = sizeof a;
    ASSERT_EQ(getsockname(s.Socket(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    EXPECT_GE(ntohs(a.sin_port), lo);
    EXPECT_LE(ntohs(a.sin_port), lo + 20);
    EXPECT_EQ(Roundtrip("k"), Blocks{"k"});
}
