#include "net/SimpleNet.h"

#include <mstcpip.h>
#include <ws2tcpip.h>

#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace net {

namespace {

const char kAlreadyConnected[] = "Ошибка соединения: соединение уже установлено";
const char kWaitFailed[] = "Ошибка чтения данных: сбой ожидания пакета данных (возможно, разорвано соединение)";
const char kQueueEmpty[] = "Ошибка чтения данных: очередь пакетов данных пуста";
const char kNoConnection[] = "Ошибка передачи запроса: нет соединения";

void CheckPacketLength(int32_t length) {
    if (length < 0 || length > MaxPacketLength)
        throw ESimpleNet(rtl::Format("Packet length %d out of range [0, %d]", length, MaxPacketLength));
}

TPacket AllocatePacket(int32_t length) {
    CheckPacketLength(length);
    auto* p = static_cast<TPacketHeader*>(std::malloc(static_cast<size_t>(length) + PacketHeaderSize));
    if (!p) throw std::bad_alloc();
    return TPacket(p);
}

rtl::unique_wsaevent NewWsaEvent() {
    rtl::unique_wsaevent e(WSACreateEvent());
    if (!e) RaiseWsaError(WSAGetLastError(), WsaErrorTable, WsaErrorTableLast);
    return e;
}

// Manual-reset and signalled from the start, as a done state made and then set.
rtl::unique_wsaevent NewSignalledWsaEvent() {
    rtl::unique_wsaevent e(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    if (!e) RaiseWsaError(static_cast<int>(GetLastError()), WsaErrorTable, WsaErrorTableLast);
    return e;
}

// A wake-up between the two threads that its one waiter takes back as it wakes,
// so neither side spends a reset call on it; the queue under the lock, not the
// event, says whether there is work.
rtl::unique_wsaevent NewWakeEvent() {
    rtl::unique_wsaevent e(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!e) RaiseWsaError(static_cast<int>(GetLastError()), WsaErrorTable, WsaErrorTableLast);
    return e;
}

}  // namespace

// ---- Packets ----------------------------------------------------------------

TPacket NewPacket(int32_t kind, int32_t requestId, int32_t receiver, int32_t command, const void* data,
                  int32_t length) {
    TPacket p = AllocatePacket(length);
    *p = TPacketHeader{kind, requestId, receiver, command, length};
    if (length > 0) std::memcpy(PacketData(p.get()), data, static_cast<size_t>(length));
    return p;
}

TPacket CopyPacketHeader(const TPacketHeader& header) {
    TPacket p = AllocatePacket(header.Length);
    *p = header;
    return p;
}

void FreePacketList(TPacketList& list) noexcept { list.clear(); }

// ---- Start-up, addresses ------------------------------------------------------

WSADATA WinsockData;

void StartupWinsock() { CheckWsaStartup(WSAStartup(0x0202, &WinsockData)); }

void CleanupWinsock() {
    if (WSACleanup() != 0) {
        int code = WSAGetLastError();
        throw ESimpleNet(rtl::Format("Windows socket error: %s (%d), on API '%s'", rtl::SysErrorMessage(code),
                                     code, "WSACleanup"));
    }
}

uint32_t ResolveHost(const std::string& name) {
    hostent* h = gethostbyname(name.c_str());
    if (h && h->h_addrtype == AF_INET && h->h_length == 4 && h->h_addr_list && h->h_addr_list[0]) {
        uint32_t a;
        std::memcpy(&a, h->h_addr_list[0], 4);
        return a;
    }
    int code = h ? 0 : WSAGetLastError();
    // A failure of the lookup service itself keeps its own code; any name that does
    // not give an IPv4 address is "server not found".
    if (code == 0 || (code >= WSAHOST_NOT_FOUND && code <= WSANO_DATA)) code = WSAHOST_NOT_FOUND;
    RaiseWsaError(code, WsaErrorTable, WsaErrorTableLast);
}

void ParseAddress(const std::string& address, int32_t defaultPort, sockaddr_in& addr) {
    const size_t n = address.size();
    size_t p = n;  // 1-based position of the last non-digit, 0 when there is none
    while (p > 0 && address[p - 1] >= '0' && address[p - 1] <= '9') --p;
    std::string host = address;
    int32_t port = defaultPort;
    if (p > 0 && p < n && address[p - 1] == ':') {
        port = rtl::StrToInt(std::string_view(address).substr(p));
        host = address.substr(0, p - 1);
    }
    addr = sockaddr_in{};
    addr.sin_family = AF_INET;
    if (host.empty()) {
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
        u_long a = inet_addr(host.c_str());
        addr.sin_addr.s_addr = a != INADDR_NONE ? a : ResolveHost(host);
    }
    addr.sin_port = htons(static_cast<u_short>(port & 0xFFFF));
}

SOCKET NewOverlappedSocket() {
    return CheckSocket(WSASocketA(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED));
}

// ---- Socket ----------------------------------------------------------------------

TWinSocket::Transfer::Transfer() : event(NewWsaEvent()) { overlapped.hEvent = event.get(); }

TWinSocket::TWinSocket() = default;

TWinSocket::~TWinSocket() {
    try {
        Close();
    } catch (...) {
    }
    CancelPending();
    if (socket_ != INVALID_SOCKET) closesocket(socket_.exchange(INVALID_SOCKET));
}

void TWinSocket::Connect(const std::string& host, int32_t port, const TPortRange& localPortRange) {
    if (IsOpen()) throw ESimpleNet(kAlreadyConnected);
    rtl::unique_socket s;
    sockaddr_in addr;
    if (IsEmptyPortRange(localPortRange)) {
        s.reset(NewOverlappedSocket());
        ParseAddress(host, port, addr);
        CheckSocket(connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    } else {
        int32_t local = localPortRange.Lo;
        for (;;) {
            // A socket that cannot be opened makes this bind fail.
            s.reset(WSASocketA(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED));
            sockaddr_in la{};
            la.sin_family = AF_INET;
            la.sin_addr.s_addr = htonl(INADDR_ANY);
            la.sin_port = htons(static_cast<u_short>(local & 0xFFFF));
            ++local;
            if (bind(s.get(), reinterpret_cast<sockaddr*>(&la), sizeof la) == SOCKET_ERROR) {
                int code = WSAGetLastError();
                if (local <= localPortRange.Hi) continue;
                s.reset();
                RaiseWsaError(code, WsaErrorTable, WsaErrorTableLast);
            }
            ParseAddress(host, port, addr);
            if (connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
            int code = WSAGetLastError();
            if (code == WSAEADDRINUSE && local <= localPortRange.Hi) continue;
            s.reset();
            CheckWsaError(code);
        }
    }
    socket_ = s.release();
}

void TWinSocket::SetNoDelay(bool on) {
    int value = on ? -1 : 0;
    CheckSocket(setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value), sizeof value));
}

bool TWinSocket::SetKeepAlive(bool on, uint32_t time, uint32_t interval) {
    bool applied = false;
    if (IsOpen() && on != keepAliveOn_) {
        tcp_keepalive values{on ? 1u : 0u, time, interval};
        DWORD returned = 0;
        applied = WSAIoctl(socket_, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                           nullptr) == 0;
    }
    keepAliveOn_ = on;
    keepAliveTime_ = time;
    keepAliveInterval_ = interval;
    return applied;
}

void TWinSocket::EventSelect(WSAEVENT event, long mask) { CheckSocket(WSAEventSelect(socket_, event, mask)); }

void TWinSocket::EnumNetworkEvents(WSAEVENT event, WSANETWORKEVENTS& events) {
    events = WSANETWORKEVENTS{};
    CheckSocket(WSAEnumNetworkEvents(socket_, event, &events));
}

void TWinSocket::ShutdownSend() { CheckSocket(shutdown(socket_, SD_SEND)); }

void TWinSocket::Close() {
    SOCKET s = socket_;
    if (s == INVALID_SOCKET) return;
    CancelPending();
    CheckSocket(closesocket(s));
    socket_ = INVALID_SOCKET;
}

void TWinSocket::CancelPending() noexcept {
    SOCKET s = socket_;
    for (Transfer* t : {&recv_, &send_}) {
        if (!t->pending) continue;
        if (s != INVALID_SOCKET) {
            CancelIoEx(reinterpret_cast<HANDLE>(s), &t->overlapped);
            DWORD n, flags;
            while (!WSAGetOverlappedResult(s, &t->overlapped, &n, TRUE, &flags) && WSAGetLastError() == WSA_IO_INCOMPLETE)
                Sleep(1);
        }
        t->pending = false;
    }
}

template <bool Receiving>
int TWinSocket::Begin(Transfer& t) {
    if (t.pos >= t.end) return 0;
    std::memset(&t.overlapped, 0, offsetof(WSAOVERLAPPED, hEvent));
    t.buf.len = static_cast<u_long>(t.end - t.pos);
    t.buf.buf = t.pos;
    DWORD moved = 0, flags = 0;
    int result = Receiving ? WSARecv(socket_, &t.buf, 1, &moved, &flags, &t.overlapped, nullptr)
                           : WSASend(socket_, &t.buf, 1, &moved, 0, &t.overlapped, nullptr);
    int code = result == 0 ? 0 : WSAGetLastError();
    if (code == 0 || code == WSA_IO_PENDING) {
        t.pending = true;
        return 0;
    }
    return code;
}

template <bool Receiving>
void TWinSocket::Start(Transfer& t) {
    if (int code = Begin<Receiving>(t)) DoError(code);
}

TWinSocket::TrySendResult TWinSocket::TrySend(const void* buffer, int32_t length) {
    send_.Set(buffer, length);
    if (Begin<false>(send_) != 0) return TrySendResult::NotStarted;
    DWORD n = 0, flags = 0;
    // Anything short of the whole buffer at once, failures included, is left to
    // SendDone on the I/O thread, which reads the same result again.
    if (!send_.Completed() || !WSAGetOverlappedResult(socket_, &send_.overlapped, &n, FALSE, &flags) ||
        n != static_cast<DWORD>(length))
        return TrySendResult::InFlight;
    send_.pending = false;
    send_.pos = send_.end;
    return TrySendResult::Sent;
}

template <bool Receiving>
bool TWinSocket::Done(Transfer& t, bool resetEvent) {
    if (t.pos < t.end) {
        DWORD n = 0, flags = 0;
        if (!WSAGetOverlappedResult(socket_, &t.overlapped, &n, FALSE, &flags)) {
            int code = WSAGetLastError();
            if (code == WSA_IO_INCOMPLETE) return false;
            t.pending = false;
            CheckWsaError(code);
        }
        t.pending = false;
        // Nothing received into a buffer that still had room: the peer has closed.
        if (Receiving && n == 0) CheckWsaError(WSAEDISCON);
        t.pos += n;
        if (t.pos < t.end) {
            Start<Receiving>(t);
            return false;
        }
    }
    if (resetEvent) WSAResetEvent(t.overlapped.hEvent);
    return true;
}

void TWinSocket::Send(const void* buffer, int32_t length) {
    send_.Set(buffer, length);
    Start<false>(send_);
}

void TWinSocket::Recv(void* buffer, int32_t length) {
    recv_.Set(buffer, length);
    Start<true>(recv_);
}

void TWinSocket::StartSend() { Start<false>(send_); }

void TWinSocket::StartRecv() { Start<true>(recv_); }

bool TWinSocket::SendDone(bool resetEvent) { return Done<false>(send_, resetEvent); }

bool TWinSocket::RecvDone(bool resetEvent) { return Done<true>(recv_, resetEvent); }

bool TWinSocket::RecvEnded() noexcept {
    // A completion of nothing without an error is the end of the stream; the
    // status fields are read as HasOverlappedIoCompleted reads them.
    if (recv_.pos >= recv_.end || !recv_.Completed() || recv_.overlapped.Internal != 0 ||
        recv_.overlapped.InternalHigh != 0)
        return false;
    recv_.pending = false;
    return true;
}

void TWinSocket::DoError(int32_t code) {
    if (OnError) OnError(this, code);
}

// ---- I/O thread ----------------------------------------------------------------

TSafeThread::TSafeThread(int32_t number)
    : number_(number), stopEvent_(NewWsaEvent()), doneEvent_(NewSignalledWsaEvent()) {}

TSafeThread::~TSafeThread() { EndThread(); }

void TSafeThread::PostToWindow(HWND window, UINT msg) const noexcept { PostMessageA(window, msg, 0, number_); }

void TSafeThread::Stop() noexcept {
    stopAsked_ = true;
    WSASetEvent(stopEvent_.get());
    WaitForSingleObject(doneEvent_.get(), INFINITE);
}

void TSafeThread::DoTerminate() { WSASetEvent(doneEvent_.get()); }

void TSafeThread::EndThread() noexcept {
    if (std::exchange(ended_, true)) return;
    if (!stopAsked_) WSASetEvent(stopEvent_.get());
    Finish();
}

TWinSocketThread::TWinSocketThread(int32_t number, std::unique_ptr<TWinSocket> socket)
    : TSafeThread(number),
      socket_(std::move(socket)),
      receivedEvent_(NewWakeEvent()),
      outgoingEvent_(NewWakeEvent()) {
    SetPriority(rtl::ThreadPriority::Higher);
    socket_->OnError = [this](TWinSocket* sender, int32_t code) { Disconnect(sender, code); };
}

TWinSocketThread::~TWinSocketThread() {
    EndThread();
    // The socket outlives the queued blocks it may still have been handed.
    CloseQuietly();
}

void TWinSocketThread::PostPacket(int32_t kind, int32_t requestId, int32_t receiver, int32_t command,
                                  const void* data, int32_t length) {
    TPacket p = NewPacket(kind, requestId, receiver, command, data, length);
    bool wake;
    {
        rtl::Lock lock(Lock());
        outgoingQueue_.push_back(std::move(p));
        wake = outgoingQueue_.size() == 1 && !SendHere();
    }
    // Woken outside the lock, the I/O thread finds it free. A wake-up that comes
    // after the packet has already been taken finds nothing to start.
    if (wake) WSASetEvent(outgoingEvent_.get());
}

bool TWinSocketThread::SendHere() {
    // Handing a lone packet to the I/O thread costs two thread switches; on an
    // idle send side the caller's thread starts it itself. All that follows the
    // start (the rest of a partial send, a failure) is the I/O thread's.
    if (!socket_->IsOpen() || shutdownMade_) return false;
    TPacketHeader* packet = outgoingQueue_.front().get();
    switch (socket_->TrySend(packet, PacketSize(packet))) {
    case TWinSocket::TrySendResult::Sent:
        outgoingQueue_.pop_front();
        return true;
    case TWinSocket::TrySendResult::InFlight:
        currentSendPacket_ = packet;  // the loop waits for it once woken
        return false;
    default:
        return false;  // started anew by the I/O thread, which meets the failure itself
    }
}

bool TWinSocketThread::WaitInQueue() {
    WSAEVENT events[2] = {receivedEvent_.get(), StopEvent()};
    for (;;) {
        // A packet already queued is what the wait would report first; it also
        // covers the wake-up its reader took while the queue was being emptied.
        {
            rtl::Lock lock(Lock());
            if (!receivedQueue_.empty()) return true;
        }
        DWORD r = WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, TRUE);
        // An APC that ran during the alertable wait is not an answer, and a wake-up
        // left by a packet that was taken without a wait finds the queue empty:
        // look again.
        if (r != WSA_WAIT_IO_COMPLETION && r != WSA_WAIT_EVENT_0) return false;
    }
}

bool TWinSocketThread::PopPacket(TPacket& packet) {
    rtl::Lock lock(Lock());
    if (receivedQueue_.empty()) return false;
    packet = std::move(receivedQueue_.front());
    receivedQueue_.pop_front();
    return true;
}

TPacket TWinSocketThread::WaitPacket(bool raiseOnFail) {
    const char* failure = kWaitFailed;
    TPacket p;
    if (PopPacket(p)) return p;
    if (WaitInQueue()) {
        if (PopPacket(p)) return p;
        failure = kQueueEmpty;
    }
    if (raiseOnFail) throw ESimpleNet(failure);
    return nullptr;
}

void TWinSocketThread::PacketReceived(TPacket packet) {
    receivedQueue_.push_back(std::move(packet));
    // A reader waits only on an empty queue: only the first packet has to wake it.
    if (receivedQueue_.size() == 1) WSASetEvent(receivedEvent_.get());
}

void TWinSocketThread::Execute() {
    WSAResetEvent(DoneEvent());
    // A send the caller's thread started before this run began stays in flight.
    currentRecvPacket_.reset();
    disconnected_ = false;
    try {
        rtl::unique_wsaevent netEvent = NewWsaEvent();
        socket_->EventSelect(netEvent.get(), FD_CLOSE);
        // The lowest signalled index is reported: a stop request wins over
        // everything, the close notice over pending data.
        WSAEVENT events[5] = {StopEvent(), outgoingEvent_.get(), netEvent.get(), socket_->RecvEvent(),
                              socket_->SendEvent()};
        socket_->Recv(&headerBuffer_, PacketHeaderSize);
        while (!Terminated() && socket_->IsOpen()) {
            // The send event, last in the list, is waited for only while a send is in
            // flight: a finished send leaves it signalled until the next send resets it.
            // A send the caller's thread puts in flight meanwhile wakes this wait.
            DWORD r = WSAWaitForMultipleEvents(Sending() ? 5 : 4, events, FALSE, WSA_INFINITE, TRUE);
            switch (r) {
            case WSA_WAIT_EVENT_0:
                Disconnect(nullptr, 0);
                break;
            case WSA_WAIT_EVENT_0 + 1: {
                // The wait has taken the wake-up back.
                rtl::Lock lock(Lock());
                if (!currentSendPacket_) StartNextSend();
                break;
            }
            case WSA_WAIT_EVENT_0 + 2: {
                WSANETWORKEVENTS ne;
                // The query resets the event it is given.
                socket_->EnumNetworkEvents(netEvent.get(), ne);
                // A graceful close follows the data the server sent before it; that
                // data is still received, and the stream's end (a receive of
                // nothing) ends the connection.
                if ((ne.lNetworkEvents & FD_CLOSE) && ne.iErrorCode[FD_CLOSE_BIT] == 0) break;
                Disconnect(nullptr, 0);
                break;
            }
            case WSA_WAIT_EVENT_0 + 3:
                ReceiveStep();
                break;
            case WSA_WAIT_EVENT_0 + 4:
                SendStep();
                break;
            case WSA_WAIT_FAILED:
                Disconnect(nullptr, 0);
                break;
            default:  // an I/O completion alert
                break;
            }
            ContinueCompleted();
        }
    } catch (...) {
        Fail();
    }
    // Nothing may still be received into the header buffer or the packet block.
    CloseQuietly();
    currentRecvPacket_.reset();
    rtl::Lock lock(Lock());
    currentSendPacket_ = nullptr;
}

bool TWinSocketThread::Sending() {
    rtl::Lock lock(Lock());
    return currentSendPacket_ != nullptr;
}

void TWinSocketThread::ContinueCompleted() {
    // Most sends and receives on a busy connection complete as they are issued;
    // taking them here saves a wait each. The bound keeps a stop request from
    // waiting behind a long stream.
    for (int i = 0; i < 64 && !Terminated() && socket_->IsOpen(); ++i) {
        if (SendCompleted())
            SendStep();
        else if (socket_->RecvCompleted())
            ReceiveStep();
        else
            break;
    }
}

void TWinSocketThread::ShutdownSendWhenSent() {
    rtl::Lock lock(Lock());
    shutdownAsked_ = true;
    // Nothing left to send: the shutdown is made here, sparing a thread switch.
    if (outgoingQueue_.empty() && socket_->IsOpen() && !shutdownMade_) {
        try {
            socket_->ShutdownSend();
            shutdownMade_ = true;
            return;
        } catch (const EWSA&) {
            // The I/O thread tries again and ends the connection on the failure.
        }
    }
    WSASetEvent(outgoingEvent_.get());
}

void TWinSocketThread::StartNextSend() {
    if (outgoingQueue_.empty()) {
        // Only this thread touches the socket while it runs; the caller's Disconnect asks.
        if (shutdownAsked_ && !std::exchange(shutdownMade_, true)) socket_->ShutdownSend();
        return;
    }
    currentSendPacket_ = outgoingQueue_.front().get();
    socket_->Send(currentSendPacket_, PacketSize(currentSendPacket_));
}

bool TWinSocketThread::SendCompleted() {
    rtl::Lock lock(Lock());
    return currentSendPacket_ && socket_->SendCompleted();
}

void TWinSocketThread::SendStep() {
    // The send side is shared with the caller's thread, which may start a send.
    rtl::Lock lock(Lock());
    if (!currentSendPacket_) {  // no send of ours is in flight
        WSAResetEvent(socket_->SendEvent());
        return;
    }
    if (!socket_->SendDone(false)) return;
    outgoingQueue_.pop_front();
    currentSendPacket_ = nullptr;
    StartNextSend();
}

void TWinSocketThread::ReceiveStep() {
    // The usual end of a connection, taken without an exception: the first one
    // raised on a thread costs the runtime several system calls.
    if (socket_->RecvEnded()) {
        Disconnect(nullptr, 0);
        return;
    }
    bool done;
    try {
        // Every complete buffer is followed by the next receive, which resets the event.
        done = socket_->RecvDone(false);
    } catch (const EWSA& e) {
        if (e.Code() != WSAEDISCON) throw;
        Disconnect(nullptr, 0);  // the server closed its side: the end of the connection
        return;
    }
    if (!done) return;
    if (!currentRecvPacket_) {
        currentRecvPacket_ = CopyPacketHeader(headerBuffer_);
        if (currentRecvPacket_->Length > 0) {
            socket_->Recv(PacketData(currentRecvPacket_.get()), currentRecvPacket_->Length);
            return;
        }
    }
    Deliver();
}

void TWinSocketThread::Deliver() {
    {
        rtl::Lock lock(Lock());
        PacketReceived(std::move(currentRecvPacket_));
    }
    // The reader is woken first and takes the packet while this thread issues the
    // next header's receive, which needs no lock: the socket and the header buffer
    // are this thread's alone.
    socket_->Recv(&headerBuffer_, PacketHeaderSize);
}

void TWinSocketThread::Disconnect(TWinSocket*, int32_t) {
    WSASetEvent(StopEvent());
    Terminate();
    if (socket_->IsOpen()) {
        char oob;
        while (true) {
            int r = recv(socket_->Socket(), &oob, 1, MSG_OOB);
            if (r == 0 || r == SOCKET_ERROR) break;
        }
    }
    {
        // Closed under the lock: the caller's thread may start a send on an open socket.
        rtl::Lock lock(Lock());
        socket_->Close();
    }
    disconnected_ = true;
    Disconnected();
}

void TWinSocketThread::Fail() noexcept {
    WSASetEvent(StopEvent());
    Terminate();
    CloseQuietly();
    if (!disconnected_) {
        disconnected_ = true;
        try {
            Disconnected();
        } catch (...) {
        }
    }
}

void TWinSocketThread::CloseQuietly() noexcept {
    try {
        rtl::Lock lock(Lock());
        socket_->Close();
    } catch (...) {
        // The handle stays with the socket object, which closes it when destroyed.
    }
}

TClientSideThread::TClientSideThread(TClientSide& side, std::unique_ptr<TWinSocket> socket)
    : TWinSocketThread(++side.threadCounter_, std::move(socket)), side_(side) {}

TClientSideThread::~TClientSideThread() { EndThread(); }

bool TClientSideThread::HasServerMessages() {
    rtl::Lock lock(Lock());
    return !messageQueue_.empty();
}

bool TClientSideThread::PopServerMessage(int32_t& receiver, int32_t& command, std::string& data) {
    data.clear();
    TPacket p;
    {
        rtl::Lock lock(Lock());
        if (messageQueue_.empty()) return false;
        p = std::move(messageQueue_.front());
        messageQueue_.pop_front();
    }
    data.assign(PacketData(p.get()), static_cast<size_t>(p->Length));
    receiver = p->Receiver;
    command = p->Command;
    return true;
}

void TClientSideThread::PacketReceived(TPacket packet) {
    if (packet->Kind != pkServerMessage) {
        TWinSocketThread::PacketReceived(std::move(packet));
        return;
    }
    messageQueue_.push_back(std::move(packet));
    if (messageQueue_.size() == 1) PostToWindow(side_.Window(), WM_SERVERMESSAGES);
}

void TClientSideThread::Disconnected() { PostToWindow(side_.Window(), WM_CONNECTIONCLOSED); }

// ---- Client component -------------------------------------------------------------

TClientSide::TClientSide()
    : self_(std::make_shared<TClientSide*>(this)),
      window_([this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) { return WndProc(msg, wParam, lParam); }) {
    StartupWinsock();
    winsockStarted_ = true;
}

TClientSide::~TClientSide() {
    try {
        EndConnection();
    } catch (...) {
    }
}

void TClientSide::EndConnection() {
    *self_ = nullptr;
    activeReader_ = nullptr;
    Disconnect();
    if (std::exchange(winsockStarted_, false)) CleanupWinsock();
}

bool TClientSide::Connected() const noexcept { return thread_ && thread_->Socket().IsOpen(); }

void TClientSide::Connect() {
    if (thread_) Disconnect();
    auto socket = std::make_unique<TWinSocket>();
    socket->Connect(host_, port_, LocalPortRange);
    socket->SetNoDelay(true);
    socket->SetKeepAlive(keepAliveOn_, keepAliveTime_, keepAliveInterval_);
    auto thread = std::make_unique<TClientSideThread>(*this, std::move(socket));
    // Running from now on: a Disconnect right after this waits for the thread
    // instead of taking the done state of a thread not yet started.
    WSAResetEvent(thread->DoneEvent());
    thread_ = std::move(thread);
    thread_->Resume();
}

void TClientSide::Disconnect() {
    if (!thread_) return;
    if (thread_->Socket().IsOpen()) {
        thread_->ShutdownSendWhenSent();
        WaitForSingleObject(thread_->DoneEvent(), DisconnectWaitMs);
    }
    StopAndFree(thread_);
}

rtl::ComPtr<IResponseReader> TClientSide::SendRequest(int32_t receiver, int32_t command, std::string_view data) {
    if (!thread_) throw rtl::Exception(kNoConnection);
    if (data.size() > static_cast<size_t>(MaxPacketLength))
        throw ESimpleNet(rtl::Format("Request of %u bytes exceeds the packet limit of %d", static_cast<unsigned>(data.size()),
                                     MaxPacketLength));
    ++lastRequestId_;
    thread_->PostPacket(pkRequest, lastRequestId_, receiver, command, data.data(), static_cast<int32_t>(data.size()));
    return rtl::ComPtr<IResponseReader>(new TResponseReader(*this, lastRequestId_));
}

void TClientSide::ProcessServerMessages() {
    // A handler's failure under the caller's own dispatch could not leave through
    // the system's window procedure; the window kept it for this call.
    if (std::exception_ptr failure = window_.TakeFailure()) std::rethrow_exception(failure);
    DeliverServerMessages();
}

void TClientSide::DeliverServerMessages() {
    int32_t receiver, command;
    std::string data;
    while (thread_ && thread_->PopServerMessage(receiver, command, data)) {
        try {
            DoServerMessage(receiver, command, data);
        } catch (...) {
            if (thread_ && thread_->HasServerMessages()) thread_->PostToWindow(Window(), WM_SERVERMESSAGES);
            throw;
        }
    }
}

void TClientSide::DoServerMessage(int32_t receiver, int32_t command, const std::string& data) {
    if (OnServerMessage) OnServerMessage(*this, receiver, command, data);
}

void TClientSide::DoServerDisconnect() {
    if (OnServerDisconnect) OnServerDisconnect(*this);
}

LRESULT TClientSide::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    const bool current = thread_ && thread_->Number() == static_cast<int32_t>(lParam);
    switch (msg) {
    case WM_QUERYENDSESSION:
        return 1;
    case WM_CONNECTIONCLOSED:
        // A notice of an earlier thread (one that Disconnect already freed) is stale.
        if (current) {
            StopAndFree(thread_);
            DoServerDisconnect();
        }
        return 0;
    case WM_SERVERMESSAGES:
        if (current) DeliverServerMessages();
        return 0;
    default:
        return DefWindowProcA(Window(), msg, wParam, lParam);
    }
}

// ---- Response reader --------------------------------------------------------------

TResponseReader::TResponseReader(TClientSide& owner, int32_t requestId)
    : owner_(owner.self_), requestId_(requestId) {
    owner.activeReader_ = this;
}

TResponseReader::~TResponseReader() {
    std::string data;
    try {
        while (Read(data, false)) {
        }
    } catch (...) {
    }
    Finish();
}

void TResponseReader::Finish() noexcept {
    if (Active()) Owner()->activeReader_ = nullptr;
}

ULONG TResponseReader::Release() {
    if (RefCount() != 1 || !Active()) return ReleaseObject();
    std::exception_ptr failure;
    try {
        std::string data;
        while (Read(data, true)) {
        }
    } catch (...) {
        failure = std::current_exception();
    }
    ReleaseObject();
    if (failure && std::uncaught_exceptions() == 0) std::rethrow_exception(failure);
    return 0;
}

bool TResponseReader::Read(std::string& data, bool raiseOnFail) {
    data.clear();
    if (!Active()) return false;
    TClientSide& owner = *Owner();
    for (;;) {
        TPacket p;
        if (owner.thread_)
            p = owner.thread_->WaitPacket(raiseOnFail);
        else if (raiseOnFail)
            throw ESimpleNet(kWaitFailed);
        if (!p) return false;
        if (p->RequestId != requestId_) continue;  // left by an abandoned reader
        switch (p->Kind) {
        case pkResponseData:
            data.assign(PacketData(p.get()), static_cast<size_t>(p->Length));
            return true;
        case pkResponseEnd:
            owner.activeReader_ = nullptr;
            return false;
        case pkServerError:
            owner.activeReader_ = nullptr;
            throw ERemote("Ошибка сервера:\r\n" + std::string(PacketData(p.get()), static_cast<size_t>(p->Length)));
        default:
            break;
        }
    }
}

void TResponseReader::Cancel() {
    if (!Active()) return;
    TClientSide& owner = *Owner();
    if (owner.thread_) owner.thread_->PostPacket(pkCancel, owner.lastRequestId_, 0, 0, nullptr, 0);
    std::string data;
    while (Read(data, false)) {
    }
    // Only this reader's own activity ends here; a newer request's reader keeps reading.
    Finish();
}

}  // namespace net
