#include "net/SimpleNet.h"

#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "rtl/Strings.h"
#include "support/StandInServer.h"
#include "support/TestUtils.h"

using namespace net;
using testing_support::Bytes;
using testing_support::CodeOf;
using testing_support::Hex;

namespace {

using testing_support::MessageOf;

const char kWaitFailed[] = "Ошибка чтения данных: сбой ожидания пакета данных (возможно, разорвано соединение)";

struct Posted {
    UINT msg;
    LPARAM number;
};

// Takes the messages posted to window, without dispatching them, until one with
// msg `until` was seen or timeoutMs passed.
std::vector<Posted> Pump(HWND window, DWORD timeoutMs, UINT until = 0) {
    std::vector<Posted> seen;
    DWORD start = GetTickCount();
    for (;;) {
        MSG m;
        while (PeekMessageA(&m, window, 0, 0, PM_REMOVE)) {
            seen.push_back({m.message, m.lParam});
            if (until && m.message == until) return seen;
        }
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs) return seen;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - elapsed, QS_ALLPOSTMESSAGE);
    }
}

size_t Count(const std::vector<Posted>& seen, UINT msg) {
    size_t n = 0;
    for (const auto& p : seen) n += p.msg == msg;
    return n;
}

std::string BlockBytes(const TPacketHeader* p) {
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(PacketSize(p)));
}

// Address space reserved in blocks until none of that size is left, so that no
// larger block can be had either; given back at the end.
class AddressSpaceTaken {
public:
    explicit AddressSpaceTaken(size_t block) {
        while (void* p = VirtualAlloc(nullptr, block, MEM_RESERVE, PAGE_NOACCESS)) blocks_.push_back(p);
    }
    ~AddressSpaceTaken() {
        for (void* p : blocks_) VirtualFree(p, 0, MEM_RELEASE);
    }
    AddressSpaceTaken(const AddressSpaceTaken&) = delete;
    AddressSpaceTaken& operator=(const AddressSpaceTaken&) = delete;

private:
    std::vector<void*> blocks_;
};

std::string Payload(const TPacket& p) { return std::string(PacketData(p.get()), static_cast<size_t>(p->Length)); }

class Winsock : public ::testing::Test {
protected:
    void SetUp() override { StartupWinsock(); }
    void TearDown() override { CleanupWinsock(); }
};

// A client thread connected to a stand-in server.
class Connection : public Winsock {
protected:
    void Start(bool resume = true) {
        auto socket = std::make_unique<TWinSocket>();
        socket->Connect(server.Address(), 0, EmptyPortRange);
        socket->SetNoDelay(true);
        thread = std::make_unique<TClientSideThread>(side, std::move(socket));
        if (resume) thread->Resume();
    }
    void Request(int32_t id, const std::string& data) {
        thread->PostPacket(pkRequest, id, 0, 5, data.data(), static_cast<int32_t>(data.size()));
    }
    // A server that sends one packet and then a header of this length, which the
    // thread cannot take: the packet is handed out, and the connection ends once.
    void ExpectEndAfterOnePacket(int32_t length) {
        standin::StandInServer bad;
        bad.OnAccept().Raw(standin::EncodePacket({pkResponseData, 1, 0, 0, "ok"})).Header(pkResponseData, length);
        auto socket = std::make_unique<TWinSocket>();
        socket->Connect(bad.Address(), 0, EmptyPortRange);
        auto t = std::make_unique<TClientSideThread>(side, std::move(socket));
        t->Resume();
        auto seen = Pump(side.Window(), 5000, WM_CONNECTIONCLOSED);
        ASSERT_EQ(Count(seen, WM_CONNECTIONCLOSED), 1u);
        EXPECT_EQ(seen.back().number, t->Number());
        EXPECT_EQ(Payload(t->WaitPacket(true)), "ok");
        EXPECT_EQ(t->WaitPacket(false), nullptr);
        EXPECT_EQ(MessageOf<ESimpleNet>([&] { t->WaitPacket(true); }), kWaitFailed);
        EXPECT_FALSE(t->Socket().IsOpen());
        EXPECT_TRUE(bad.WaitForClosed(1, 5000));
        StopAndFree(t);
    }
    void TearDown() override {
        StopAndFree(thread);
        Winsock::TearDown();
    }

    standin::StandInServer server;
    TClientSide side;
    std::unique_ptr<TClientSideThread> thread;
};

}  // namespace

// ---- Packets ----------------------------------------------------------------

TEST(Packets, HeaderGoldenBytes) {
    TPacket p = NewPacket(pkRequest, 1, 0, -1, "ab", 2);
    EXPECT_EQ(Hex(BlockBytes(p.get())), "02 00 00 00 01 00 00 00 00 00 00 00 FF FF FF FF 02 00 00 00 61 62");
    TPacket cancel = NewPacket(pkCancel, 0x01020304, 0, 0, nullptr, 0);
    EXPECT_EQ(BlockBytes(cancel.get()), Bytes("06 00 00 00 04 03 02 01 00000000 00000000 00000000"));
}

TEST(Packets, CopiedHeaderLeavesRoomForThePayload) {
    TPacketHeader h{pkResponseData, 7, 8, 9, 3};
    TPacket p = CopyPacketHeader(h);
    EXPECT_EQ(PacketSize(p.get()), 23);
    EXPECT_EQ(std::memcmp(p.get(), &h, sizeof h), 0);
}

TEST(Packets, LengthOutOfRangeIsRefused) {
    for (int32_t length : {-1, INT_MIN, MaxPacketLength + 1, INT_MAX}) {
        EXPECT_THROW(CopyPacketHeader(TPacketHeader{pkResponseData, 1, 0, 0, length}), ESimpleNet) << length;
        EXPECT_THROW(NewPacket(pkRequest, 1, 0, 0, "", length), ESimpleNet) << length;
    }
}

// ---- Addresses ---------------------------------------------------------------

TEST_F(Winsock, ParseAddressForms) {
    struct Case {
        const char* address;
        const char* ip;
        int port;
    } cases[] = {
        {"", "127.0.0.1", 3060},
        {"10.1.2.3:80", "10.1.2.3", 80},
        {"10.1.2.3", "10.1.2.3", 3060},
        {"127.0.0.1:3061", "127.0.0.1", 3061},
        {"127.0.0.1:68596", "127.0.0.1", 3060},  // 65536 + 3060: the low 16 bits
        {"3061", "0.0.11.245", 3060},            // a number alone is a host, not a port
    };
    for (const auto& c : cases) {
        sockaddr_in a;
        ParseAddress(c.address, 3060, a);
        EXPECT_EQ(a.sin_family, AF_INET) << c.address;
        EXPECT_STREQ(inet_ntoa(a.sin_addr), c.ip) << c.address;
        EXPECT_EQ(ntohs(a.sin_port), c.port) << c.address;
    }
}

TEST_F(Winsock, ParseAddressLooksNamesUp) {
    // The name comes from the machine's own hosts table; a bare build root may have none.
    if (!gethostbyname("localhost")) GTEST_SKIP() << "this machine does not know the name localhost";
    struct Case {
        const char* address;
        int port;
    } cases[] = {{"localhost:3061", 3061}, {"localhost", 3060}};
    for (const auto& c : cases) {
        sockaddr_in a;
        ParseAddress(c.address, 3060, a);
        EXPECT_STREQ(inet_ntoa(a.sin_addr), "127.0.0.1") << c.address;
        EXPECT_EQ(ntohs(a.sin_port), c.port) << c.address;
    }
}

TEST_F(Winsock, ParseAddressFailures) {
    sockaddr_in a;
    // Only ":" followed by digits splits; these keep their colons in the host name.
    for (const char* address : {"no-such-host.invalid", "localhost:", "a:b:123"}) {
        try {
            ParseAddress(address, 3060, a);
            ADD_FAILURE() << address;
        } catch (const EWSA& e) {
            EXPECT_EQ(e.Code(), 11001) << address;
            EXPECT_EQ(e.Message(), "Сервер не найден.\r\n\r\nНевозможно определить адрес сервера по его имени.");
        }
    }
    EXPECT_THROW(ParseAddress("localhost:99999999999", 3060, a), rtl::EConvertError);
}

// ---- Socket ----------------------------------------------------------------------

TEST_F(Winsock, UnresolvableNameNeverConnects) {
    standin::StandInServer server;
    TWinSocket s;
    // On this platform 0.0.0.0 reaches a local listener: the name must fail first.
    EXPECT_EQ(CodeOf<EWSA>([&] {
                  s.Connect("no-such-host.invalid:" + std::to_string(server.Port()), 0, EmptyPortRange);
              }),
              11001);
    EXPECT_FALSE(s.IsOpen());
    Sleep(100);
    EXPECT_EQ(server.Accepted(), 0);
}

TEST_F(Winsock, SecondConnectIsRefusedAndKeepsTheFirst) {
    standin::StandInServer server;
    TWinSocket s;
    s.Connect("", server.Port(), EmptyPortRange);
    SOCKET first = s.Socket();
    EXPECT_EQ(MessageOf<ESimpleNet>([&] { s.Connect(server.Address(), 0, EmptyPortRange); }), "Ошибка соединения: соединение уже установлено");
    EXPECT_EQ(s.Socket(), first);
    // The first connection still carries traffic.
    std::string request = standin::EncodePacket({pkRequest, 1, 0, 0, "x"});
    ASSERT_EQ(send(s.Socket(), request.data(), static_cast<int>(request.size()), 0), 21);
    ASSERT_TRUE(server.WaitForPackets(1, 5000));
    EXPECT_EQ(server.Accepted(), 1);
}

TEST_F(Winsock, RefusedConnectRaisesItsRow) {
    uint16_t port;
    {
        standin::StandInServer gone;
        port = gone.Port();
    }
    TWinSocket s;
    EXPECT_EQ(CodeOf<EWSA>([&] { s.Connect("127.0.0.1", port, EmptyPortRange); }), 10061);
    EXPECT_FALSE(s.IsOpen());
}

namespace {

// Three consecutive local ports held by the test, bound as the client binds them.
struct BusyPorts {
    int lo = 0;
    rtl::unique_socket held[3];

    static bool Hold(rtl::unique_socket& s, int port) {
        s.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<u_short>(port));
        return bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    BusyPorts() {
        for (int base = 20000 + static_cast<int>(GetCurrentProcessId() % 200) * 100; base < 60000; base += 7) {
            if (Hold(held[0], base) && Hold(held[1], base + 1) && Hold(held[2], base + 2)) {
                lo = base;
                return;
            }
        }
    }
};

}  // namespace

TEST_F(Winsock, PortRangeSkipsBusyPorts) {
    standin::StandInServer server;
    BusyPorts busy;
    ASSERT_NE(busy.lo, 0);
    busy.held[2].reset();
    TWinSocket s;
    s.Connect(server.Address(), 0, TPortRange{busy.lo, busy.lo + 2});
    sockaddr_in a;
    int len = sizeof a;
    ASSERT_EQ(getsockname(s.Socket(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    EXPECT_EQ(ntohs(a.sin_port), busy.lo + 2);
}

TEST_F(Winsock, PortRangeAllBusyRaisesTheLastBindError) {
    standin::StandInServer server;
    BusyPorts busy;
    ASSERT_NE(busy.lo, 0);
    TWinSocket s;
    EXPECT_EQ(CodeOf<EWSA>([&] { s.Connect(server.Address(), 0, TPortRange{busy.lo, busy.lo + 2}); }), WSAEADDRINUSE);
    EXPECT_FALSE(s.IsOpen());
    Sleep(100);
    EXPECT_EQ(server.Accepted(), 0);
}

TEST_F(Winsock, KeepAliveAppliedOnlyOnChange) {
    standin::StandInServer server;
    TWinSocket s;
    EXPECT_FALSE(s.SetKeepAlive(true, 1000, 500));  // closed: stored, not applied
    EXPECT_TRUE(s.KeepAliveOn());
    TWinSocket t;
    t.Connect(server.Address(), 0, EmptyPortRange);
    EXPECT_FALSE(t.SetKeepAlive(false, 30000, 10000));  // no change
    EXPECT_TRUE(t.SetKeepAlive(true, 60000, 5000));
    EXPECT_FALSE(t.SetKeepAlive(true, 70000, 6000));
    EXPECT_EQ(t.KeepAliveTime(), 70000u);
    EXPECT_EQ(t.KeepAliveInterval(), 6000u);
}

TEST_F(Winsock, ReceiveInPiecesReportsOnceWhenFull) {
    standin::StandInServer server;
    std::string data;
    for (int i = 0; i < 100; ++i) data += static_cast<char>(i);
    server.OnAccept().Raw(data.substr(0, 40)).Delay(150).Raw(data.substr(40, 40)).Delay(150).Raw(data.substr(80));
    TWinSocket s;
    s.Connect(server.Address(), 0, EmptyPortRange);
    char buf[100] = {};
    s.Recv(buf, 100);
    std::vector<bool> results;
    while (results.empty() || !results.back()) {
        ASSERT_EQ(WaitForSingleObject(s.RecvEvent(), 5000), WAIT_OBJECT_0);
        results.push_back(s.RecvDone());
        ASSERT_LE(results.size(), 3u);
    }
    EXPECT_EQ(results, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(std::string(buf, 100), data);
    EXPECT_EQ(WaitForSingleObject(s.RecvEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(Winsock, ReceiveOfNothingIsThePeersClose) {
    standin::StandInServer server;
    server.OnAccept().Raw("abc").Close();
    TWinSocket s;
    s.Connect(server.Address(), 0, EmptyPortRange);
    char buf[20];
    s.Recv(buf, 20);
    try {
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(WaitForSingleObject(s.RecvEvent(), 5000), WAIT_OBJECT_0);
            s.RecvDone();
        }
        FAIL() << "a closed connection kept completing";
    } catch (const EWSA& e) {
        EXPECT_EQ(e.Code(), WSAEDISCON);
    }
    EXPECT_EQ(std::string(buf, 3), "abc");
}

TEST_F(Winsock, EndOfStreamIsToldWithoutRaisingOnlyAfterTheData) {
    standin::StandInServer server;
    server.OnAccept().Delay(200).Raw("abc").Close();
    TWinSocket s;
    s.Connect(server.Address(), 0, EmptyPortRange);
    char buf[20];
    s.Recv(buf, 20);
    EXPECT_FALSE(s.RecvEnded());  // nothing has arrived yet
    ASSERT_EQ(WaitForSingleObject(s.RecvEvent(), 5000), WAIT_OBJECT_0);
    EXPECT_FALSE(s.RecvEnded());  // a completion with data is not the end
    EXPECT_FALSE(s.RecvDone(false));
    ASSERT_EQ(WaitForSingleObject(s.RecvEvent(), 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(s.RecvEnded());
    EXPECT_FALSE(s.RecvEnded());  // the completion has been taken
    EXPECT_EQ(std::string(buf, 3), "abc");
    s.Close();  // nothing is left in flight to cancel
    EXPECT_FALSE(s.IsOpen());
}

TEST_F(Winsock, SendTriedFromAnotherThreadLeavesAFailureToTheNextStart) {
    standin::StandInServer server;
    server.OnAccept().Reset();
    TWinSocket s;
    s.Connect(server.Address(), 0, EmptyPortRange);
    ASSERT_TRUE(server.WaitForClosed(1, 5000));
    int errors = 0;
    s.OnError = [&](TWinSocket*, int32_t) { ++errors; };
    const std::string data(16, 'x');
    // Until the reset has reached the socket, sends still go.
    auto result = TWinSocket::TrySendResult::Sent;
    for (int i = 0; i < 400 && result == TWinSocket::TrySendResult::Sent; ++i) {
        result = s.TrySend(data.data(), static_cast<int32_t>(data.size()));
        if (result == TWinSocket::TrySendResult::Sent) Sleep(5);
    }
    ASSERT_NE(result, TWinSocket::TrySendResult::Sent);
    EXPECT_EQ(errors, 0);  // never told on the trying thread
    if (result == TWinSocket::TrySendResult::InFlight) {
        ASSERT_EQ(WaitForSingleObject(s.SendEvent(), 5000), WAIT_OBJECT_0);
        EXPECT_THROW(s.SendDone(), EWSA);
    } else {
        s.Send(data.data(), static_cast<int32_t>(data.size()));
        EXPECT_EQ(errors, 1);  // the ordinary start tells of it
    }
}

// ---- I/O thread ------------------------------------------------------------------

TEST_F(Connection, ResponseWrittenByteByByteArrivesWhole) {
    server.SplitWrites(true);
    server.OnRequest().Data("hello world").Data("").End();
    Start();
    Request(1, "q");
    struct {
        int32_t kind;
        const char* data;
    } expected[] = {{pkResponseData, "hello world"}, {pkResponseData, ""}, {pkResponseEnd, ""}};
    for (const auto& e : expected) {
        TPacket p = thread->WaitPacket(true);
        EXPECT_EQ(p->Kind, e.kind);
        EXPECT_EQ(p->RequestId, 1);
        EXPECT_EQ(Payload(p), e.data);
    }
    ASSERT_TRUE(server.WaitForPackets(1, 5000));
    EXPECT_EQ(server.Received()[0].data, "q");
}

TEST_F(Connection, QueuedPacketsLeaveInOrder) {
    Start();
    std::string big(3 * 1024 * 1024, 'b');
    for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i);
    // The two small ones are queued while the big one is being sent.
    Request(1, big);
    Request(2, "second");
    Request(3, "third");
    ASSERT_TRUE(server.WaitForPackets(3, 10000));
    auto got = server.Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].requestId, 1);
    EXPECT_TRUE(got[0].data == big);
    EXPECT_EQ(got[1].requestId, 2);
    EXPECT_EQ(got[1].data, "second");
    EXPECT_EQ(got[2].requestId, 3);
    EXPECT_EQ(got[2].data, "third");
    EXPECT_EQ(got[2].command, 5);
    for (int id = 1; id <= 3; ++id) {
        TPacket data = thread->WaitPacket(true);
        EXPECT_EQ(data->RequestId, id);
        EXPECT_EQ(thread->WaitPacket(true)->Kind, pkResponseEnd);
    }
}

TEST_F(Connection, PacketsQueuedBeforeTheStartGoOut) {
    Start(false);
    Request(1, "a");
    Request(2, "b");
    thread->Resume();
    ASSERT_TRUE(server.WaitForPackets(2, 5000));
    EXPECT_EQ(server.Received()[1].data, "b");
}

TEST_F(Connection, SendInFlightBeforeTheStartIsFinishedByTheThread) {
    // A server that reads nothing for a while: the big request cannot go at once,
    // so the caller's thread starts it and the I/O thread must finish it.
    server.OnAccept().Delay(300);
    Start(false);
    std::string big(24 * 1024 * 1024, 'b');
    for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i);
    Request(1, big);
    Request(2, "after");
    thread->Resume();
    ASSERT_TRUE(server.WaitForPackets(2, 10000));
    auto got = server.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].data == big);
    EXPECT_EQ(got[1].data, "after");
}

TEST_F(Connection, RequestOnAConnectionTheServerResetEndsItOnce) {
    for (bool resumeFirst : {false, true}) {
        SCOPED_TRACE(resumeFirst ? "thread running" : "thread not yet started");
        server.OnAccept().Reset();
        Start(resumeFirst);
        ASSERT_TRUE(server.WaitForClosed(resumeFirst ? 2 : 1, 5000));
        Request(1, "q");
        if (!resumeFirst) thread->Resume();
        auto seen = Pump(side.Window(), 5000, WM_CONNECTIONCLOSED);
        EXPECT_EQ(Count(seen, WM_CONNECTIONCLOSED), 1u);
        EXPECT_EQ(MessageOf<ESimpleNet>([&] { thread->WaitPacket(true); }), kWaitFailed);
        EXPECT_FALSE(thread->Socket().IsOpen());
        StopAndFree(thread);
        EXPECT_EQ(Count(Pump(side.Window(), 100), WM_CONNECTIONCLOSED), 0u);
    }
}

TEST_F(Connection, ClosedConnectionStillDeliversQueuedResponse) {
    server.OnRequest().Data("a").Data("b").End().Close();
    Start();
    Request(1, "q");
    auto seen = Pump(side.Window(), 5000, WM_CONNECTIONCLOSED);
    ASSERT_EQ(Count(seen, WM_CONNECTIONCLOSED), 1u);
    EXPECT_EQ(seen.back().number, thread->Number());
    EXPECT_FALSE(thread->Socket().IsOpen());
    EXPECT_EQ(Payload(thread->WaitPacket(true)), "a");
    EXPECT_EQ(Payload(thread->WaitPacket(true)), "b");
    EXPECT_EQ(thread->WaitPacket(true)->Kind, pkResponseEnd);
    EXPECT_EQ(MessageOf<ESimpleNet>([&] { thread->WaitPacket(true); }), kWaitFailed);
    EXPECT_EQ(thread->WaitPacket(false), nullptr);
    EXPECT_EQ(Count(Pump(side.Window(), 100), WM_CONNECTIONCLOSED), 0u);
}

TEST_F(Connection, ServerMessagesPostOncePerEmptyQueue) {
    server.OnAccept().Message(7, 8, "x").Message(9, 10, "yz");
    server.OnRequest().End();
    server.OnRequest().Message(11, 12, "").End();
    Start();
    // The response follows the messages on the stream, so both are queued by now.
    Request(1, "");
    EXPECT_EQ(thread->WaitPacket(true)->Kind, pkResponseEnd);
    auto seen = Pump(side.Window(), 200);
    ASSERT_EQ(Count(seen, WM_SERVERMESSAGES), 1u);
    EXPECT_EQ(seen[0].number, thread->Number());
    EXPECT_TRUE(thread->HasServerMessages());
    int32_t receiver, command;
    std::string data = "stale";
    ASSERT_TRUE(thread->PopServerMessage(receiver, command, data));
    EXPECT_EQ(receiver, 7);
    EXPECT_EQ(command, 8);
    EXPECT_EQ(data, "x");
    ASSERT_TRUE(thread->PopServerMessage(receiver, command, data));
    EXPECT_EQ(receiver, 9);
    EXPECT_EQ(command, 10);
    EXPECT_EQ(data, "yz");
    EXPECT_FALSE(thread->PopServerMessage(receiver, command, data));
    EXPECT_EQ(data, "");
    // A message into the emptied queue is posted again; it never reaches the packet queue.
    Request(2, "");
    EXPECT_EQ(thread->WaitPacket(true)->Kind, pkResponseEnd);
    EXPECT_EQ(Count(Pump(side.Window(), 200), WM_SERVERMESSAGES), 1u);
    ASSERT_TRUE(thread->PopServerMessage(receiver, command, data));
    EXPECT_EQ(receiver, 11);
}

TEST_F(Connection, BadLengthEndsTheConnectionCleanly) {
    for (int32_t length : {-1, INT_MIN, MaxPacketLength + 1, INT_MAX}) {
        SCOPED_TRACE(length);
        ExpectEndAfterOnePacket(length);
    }
}

// A packet of the largest length, whose memory cannot be had, ends the connection
// as a broken stream does: the thread's allocation failure takes its own path.
TEST_F(Connection, APacketWhoseMemoryCannotBeHadEndsTheConnectionCleanly) {
    AddressSpaceTaken taken(MaxPacketLength / 4);
    ExpectEndAfterOnePacket(MaxPacketLength);
}

TEST_F(Connection, StoppingAThreadNeverResumed) {
    Start(false);
    DWORD start = GetTickCount();
    StopAndFree(thread);
    EXPECT_LT(GetTickCount() - start, 2000u);
    EXPECT_EQ(Count(Pump(side.Window(), 100), WM_CONNECTIONCLOSED), 0u);
    EXPECT_TRUE(server.WaitForClosed(1, 5000));
}

TEST_F(Connection, StopRequestPostsTheCloseOnceAndNumbersCount) {
    Start();
    EXPECT_EQ(thread->Number(), 1);
    Request(1, "x");
    EXPECT_EQ(thread->WaitPacket(true)->Kind, pkResponseData);
    StopAndFree(thread);
    auto seen = Pump(side.Window(), 300);
    ASSERT_EQ(Count(seen, WM_CONNECTIONCLOSED), 1u);
    EXPECT_EQ(seen[0].number, 1);
    EXPECT_TRUE(server.WaitForClosed(1, 5000));
    Start();
    EXPECT_EQ(thread->Number(), 2);
    EXPECT_EQ(side.ThreadCounter(), 2);
}

TEST_F(Connection, ShutdownOfSendingEndsTheThreadWhenTheServerCloses) {
    Start();
    Request(1, "x");
    EXPECT_EQ(thread->WaitPacket(true)->Kind, pkResponseData);
    thread->Socket().ShutdownSend();
    ASSERT_EQ(WaitForSingleObject(thread->DoneEvent(), 5000), WAIT_OBJECT_0);
    // The end of the response was received before the close.
    EXPECT_EQ(thread->WaitPacket(true)->Kind, pkResponseEnd);
    EXPECT_EQ(thread->WaitPacket(false), nullptr);
}

TEST_F(Connection, ApcDuringTheWaitIsNoFailure) {
    server.OnRequest().Delay(200).Data("late").End();
    Start();
    Request(1, "q");
    static int ran;
    ran = 0;
    struct Apc {
        static VOID CALLBACK Run(ULONG_PTR) { ++ran; }
    };
    // Runs inside the reader's alertable wait, before the response arrives.
    QueueUserAPC(&Apc::Run, GetCurrentThread(), 0);
    TPacket p = thread->WaitPacket(true);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(Payload(p), "late");
}

TEST(WinsockCleanup, FailureNamesTheCall) {
    // Without a start-up of its own the clean-up has nothing to end.
    try {
        CleanupWinsock();
        FAIL();
    } catch (const ESimpleNet& e) {
        const std::string& m = e.Message();
        EXPECT_EQ(m.rfind("Windows socket error: ", 0), 0u) << m;
        const std::string tail = " (10093), on API 'WSACleanup'";
        ASSERT_GE(m.size(), tail.size());
        EXPECT_EQ(m.substr(m.size() - tail.size()), tail) << m;
    }
}

TEST_F(Connection, StopWhileAPayloadIsHalfReceived) {
    server.OnAccept().Header(pkResponseData, 1000).Raw(std::string(10, 'p'));
    Start();
    Sleep(100);  // the header is in and the payload's receive waits for the rest
    TPacket p;
    EXPECT_FALSE(thread->PopPacket(p));
    // The receive into the block is cancelled and waited for before the block goes.
    StopAndFree(thread);
    EXPECT_EQ(Count(Pump(side.Window(), 100), WM_CONNECTIONCLOSED), 1u);
    EXPECT_TRUE(server.WaitForClosed(1, 5000));
}

TEST_F(Connection, ServerErrorAndCancelTravelAsPackets) {
    server.OnRequest().Data("part").Error("Ошибка базы");
    Start();
    Request(4, "q");
    EXPECT_EQ(thread->WaitPacket(true)->Kind, pkResponseData);
    TPacket error = thread->WaitPacket(true);
    EXPECT_EQ(error->Kind, pkServerError);
    EXPECT_EQ(error->RequestId, 4);
    EXPECT_EQ(Payload(error), "Ошибка базы");
    thread->PostPacket(pkCancel, 4, 0, 0, nullptr, 0);
    ASSERT_TRUE(server.WaitForPackets(2, 5000));
    auto got = server.Received();
    EXPECT_EQ(got[1].kind, pkCancel);
    EXPECT_EQ(got[1].requestId, 4);
    EXPECT_EQ(got[1].data, "");
}

TEST_F(Winsock, RandomStreamsEndCleanlyAndDeliverExactlyTheWholePackets) {
    // Streams of valid packets broken off by a bad Length or a truncated packet;
    // what the thread delivers must be what a plain reading of the bytes gives.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    TClientSide side;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::string stream;
        int packets = static_cast<int>(next() % 6);
        for (int i = 0; i < packets; ++i) {
            std::string data(next() % 40, static_cast<char>('a' + i));
            stream += standin::EncodePacket({static_cast<int32_t>(3 + next() % 3), i, 0, 0, data});
        }
        switch (next() % 3) {
        case 0:
            stream += standin::EncodeHeader(pkResponseData, 99, 0, 0, static_cast<int32_t>(next()) | INT_MIN);
            break;
        case 1:
            stream += standin::EncodeHeader(pkResponseData, 99, 0, 0, MaxPacketLength + 1 + static_cast<int32_t>(next() % 1000));
            break;
        default:
            stream += standin::EncodePacket({pkResponseData, 99, 0, 0, "truncated"}).substr(0, 5 + next() % 20);
        }
        // The plain reading, with the stand-in's own reader.
        std::vector<std::string> expected;
        standin::ByteReader r(stream);
        while (r.Left() >= 20) {
            r.I32();
            r.I32();
            r.I32();
            r.I32();
            int32_t length = r.I32();
            if (length < 0 || length > MaxPacketLength || r.Left() < static_cast<size_t>(length)) break;
            expected.push_back(r.Bytes(static_cast<size_t>(length)));
        }
        standin::StandInServer server;
        server.OnAccept().Raw(stream).Close();
        auto socket = std::make_unique<TWinSocket>();
        socket->Connect(server.Address(), 0, EmptyPortRange);
        auto t = std::make_unique<TClientSideThread>(side, std::move(socket));
        t->Resume();
        ASSERT_EQ(Count(Pump(side.Window(), 5000, WM_CONNECTIONCLOSED), WM_CONNECTIONCLOSED), 1u);
        std::vector<std::string> got;
        while (TPacket p = t->WaitPacket(false)) got.push_back(Payload(p));
        EXPECT_EQ(got, expected);
        StopAndFree(t);
    }
}

TEST_F(Connection, PacketTakenWithoutAWaitLeavesTheNextWaitBlocking) {
    server.OnRequest().Data("first").End();
    server.OnRequest().Delay(300).Data("second").End();
    Start();
    Request(1, "a");
    // Take the first answer's packets as they arrive, never waiting: the wake-up
    // each arrival left must not make the next wait report a packet that is gone.
    TPacket p;
    for (int i = 0; i < 500 && !thread->PopPacket(p); ++i) Sleep(10);
    ASSERT_TRUE(p);
    EXPECT_EQ(Payload(p), "first");
    for (int i = 0; i < 500 && !thread->PopPacket(p); ++i) Sleep(10);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Kind, pkResponseEnd);
    Request(2, "b");
    TPacket next = thread->WaitPacket(true);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->RequestId, 2);
    EXPECT_EQ(Payload(next), "second");
}
