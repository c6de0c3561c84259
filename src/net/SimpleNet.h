#pragma once
// The client end of the server protocol: packets, the overlapped TCP socket, the
// connection's I/O thread with its packet queues, and the client component that
// sends numbered requests and reads their responses.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/WsaUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/Handles.h"
#include "rtl/Interfaces.h"
#include "rtl/MessageWindow.h"
#include "rtl/Sync.h"
#include "rtl/Thread.h"

namespace net {

// A failure of the connection layer.
class ESimpleNet : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// ---- Packets ----------------------------------------------------------------

enum TPacketKind : int32_t {
    pkServerMessage = 1,
    pkRequest = 2,
    pkResponseData = 3,
    pkResponseEnd = 4,
    pkServerError = 5,
    pkCancel = 6,
};

// Five little-endian 32-bit fields, then Length payload bytes; a packet in memory
// is one block laid out exactly as on the wire.
struct TPacketHeader {
    int32_t Kind;
    int32_t RequestId;
    int32_t Receiver;
    int32_t Command;
    int32_t Length;
};
constexpr int32_t PacketHeaderSize = 20;
static_assert(sizeof(TPacketHeader) == PacketHeaderSize);

// The largest payload a packet may carry. A received header beyond it (or with a
// negative Length) is a broken stream, never an allocation.
constexpr int32_t MaxPacketLength = 256 * 1024 * 1024;

struct PacketBlockFree {
    void operator()(TPacketHeader* p) const noexcept { std::free(p); }
};
using TPacket = std::unique_ptr<TPacketHeader, PacketBlockFree>;
using TPacketList = std::deque<TPacket>;

inline char* PacketData(TPacketHeader* p) noexcept { return reinterpret_cast<char*>(p) + PacketHeaderSize; }
inline const char* PacketData(const TPacketHeader* p) noexcept {
    return reinterpret_cast<const char*>(p) + PacketHeaderSize;
}
inline int32_t PacketSize(const TPacketHeader* p) noexcept { return p->Length + PacketHeaderSize; }

// A block of Length + 20 bytes with the header filled in and Length bytes of data
// copied behind it. A Length outside [0, MaxPacketLength] raises ESimpleNet.
TPacket NewPacket(int32_t kind, int32_t requestId, int32_t receiver, int32_t command, const void* data,
                  int32_t length);
// A block for a received header, its payload left to be received. A Length outside
// [0, MaxPacketLength] raises ESimpleNet before anything is allocated.
TPacket CopyPacketHeader(const TPacketHeader& header);
void FreePacketList(TPacketList& list) noexcept;

// ---- Start-up, addresses ------------------------------------------------------

// Inclusive range of local ports to bind before connecting; (0, 0) lets the system choose.
struct TPortRange {
    int32_t Lo;
    int32_t Hi;
};
constexpr TPortRange EmptyPortRange{0, 0};
inline bool IsEmptyPortRange(const TPortRange& r) noexcept { return r.Lo == 0 && r.Hi == 0; }

extern WSADATA WinsockData;
void StartupWinsock();
void CleanupWinsock();

// The first IPv4 address of a host name, in network byte order. A name that does
// not resolve raises EWSA "server not found" (11001): connecting to 0.0.0.0
// instead would reach a local listener.
uint32_t ResolveHost(const std::string& name);
// "host[:port]": only a final ":" followed by digits splits; an empty host is
// 127.0.0.1; the port is taken modulo 65536.
void ParseAddress(const std::string& address, int32_t defaultPort, sockaddr_in& addr);
SOCKET NewOverlappedSocket();

// ---- Socket ----------------------------------------------------------------------

class TWinSocket;
using TWinSocketErrorEvent = std::function<void(TWinSocket* sender, int32_t code)>;

// An overlapped TCP client socket with one receive and one send in flight at
// most. The caller keeps each buffer alive until its completion reported it full
// or sent; Close waits for a cancelled operation before the buffer may go.
class TWinSocket {
public:
    TWinSocket();
    virtual ~TWinSocket();
    TWinSocket(const TWinSocket&) = delete;
    TWinSocket& operator=(const TWinSocket&) = delete;

    SOCKET Socket() const noexcept { return socket_; }
    bool IsOpen() const noexcept { return socket_ != INVALID_SOCKET; }

    void Connect(const std::string& host, int32_t port, const TPortRange& localPortRange);
    void SetNoDelay(bool on);
    // Applies keep-alive only when the socket is open and the state changes;
    // stores the values in every case; a refused request is ignored.
    bool SetKeepAlive(bool on, uint32_t time, uint32_t interval);
    bool KeepAliveOn() const noexcept { return keepAliveOn_; }
    uint32_t KeepAliveTime() const noexcept { return keepAliveTime_; }
    uint32_t KeepAliveInterval() const noexcept { return keepAliveInterval_; }

    void EventSelect(WSAEVENT event, long mask);
    void EnumNetworkEvents(WSAEVENT event, WSANETWORKEVENTS& events);
    void ShutdownSend();
    // A failed closesocket raises and leaves the handle in place.
    void Close();

    void Send(const void* buffer, int32_t length);
    // True once every byte of the buffer is out, the send event then reset; a
    // partial send is continued. A caller that no longer waits for the send event
    // until it issues the next send may leave the reset to that send.
    bool SendDone(bool resetEvent = true);
    void Recv(void* buffer, int32_t length);
    // True once the buffer is full, the receive event then reset; a partial receive
    // is continued. A completion of 0 bytes is the peer's graceful close and raises
    // EWSA (10101). A caller that issues the next receive at once may leave the
    // reset to it (issuing a receive resets the event) and save a system call.
    bool RecvDone(bool resetEvent = true);
    // True, and the completion taken, when the receive in flight has completed
    // with nothing: the peer's graceful close, told without raising. Anything else
    // is left to RecvDone.
    bool RecvEnded() noexcept;
    void StartSend();
    void StartRecv();

    // The operation in flight has completed (its step would find the result there).
    bool RecvCompleted() const noexcept { return recv_.Completed(); }
    bool SendCompleted() const noexcept { return send_.Completed(); }

    WSAEVENT RecvEvent() const noexcept { return recv_.overlapped.hEvent; }
    WSAEVENT SendEvent() const noexcept { return send_.overlapped.hEvent; }

    // Told when a send or receive cannot be started.
    TWinSocketErrorEvent OnError;

    // How a send tried from another thread than the I/O thread went.
    enum class TrySendResult { Sent, InFlight, NotStarted };
    // Starts sending the whole buffer without telling OnError of a failure:
    // Sent when the system took all of it at once; InFlight when the rest is for
    // SendDone to finish; NotStarted when nothing was sent (a Send started anew
    // meets the failure again).
    TrySendResult TrySend(const void* buffer, int32_t length);

protected:
    virtual void DoError(int32_t code);

private:
    // One direction's transfer: the part of the caller's buffer still to move, and
    // the overlapped call moving it, whose event lives as long as the socket.
    struct Transfer {
        Transfer();
        bool Completed() const noexcept { return pending && HasOverlappedIoCompleted(&overlapped); }
        void Set(const void* buffer, int32_t length) noexcept {
            pos = static_cast<char*>(const_cast<void*>(buffer));
            end = pos + length;
        }

        rtl::unique_wsaevent event;
        WSAOVERLAPPED overlapped{};
        WSABUF buf{};
        char* pos = nullptr;  // a sent buffer is only read
        char* end = nullptr;
        bool pending = false;
    };

    // The steps both directions share; Receiving picks WSARecv over WSASend and
    // the end-of-stream rule. Begin gives the failure of the call (0 when it is
    // under way); Start reports it through OnError.
    template <bool Receiving>
    int Begin(Transfer& t);
    template <bool Receiving>
    void Start(Transfer& t);
    template <bool Receiving>
    bool Done(Transfer& t, bool resetEvent);
    // Cancels what is in flight and waits until the system has let go of the buffers.
    void CancelPending() noexcept;

    std::atomic<SOCKET> socket_{INVALID_SOCKET};
    Transfer recv_, send_;
    bool keepAliveOn_ = false;
    uint32_t keepAliveTime_ = 30000;
    uint32_t keepAliveInterval_ = 10000;
};

// ---- I/O thread ----------------------------------------------------------------

// Posted to the client component's window, WParam 0, LParam the thread's number.
constexpr UINT WM_CONNECTIONCLOSED = WM_USER + 1;
constexpr UINT WM_SERVERMESSAGES = WM_USER + 2;

// A thread with a number, the connection's one lock, and a stop and a done event.
class TSafeThread : public rtl::Thread {
public:
    explicit TSafeThread(int32_t number);
    ~TSafeThread() override;

    int32_t Number() const noexcept { return number_; }
    rtl::CriticalSection& Lock() noexcept { return lock_; }
    WSAEVENT StopEvent() const noexcept { return stopEvent_.get(); }
    WSAEVENT DoneEvent() const noexcept { return doneEvent_.get(); }
    void PostToWindow(HWND window, UINT msg) const noexcept;
    // Sets the stop event and waits, without a time limit, for the done event.
    void Stop() noexcept;

protected:
    void DoTerminate() override;
    // Asks the thread to stop and waits for the system thread to end; each class
    // whose Execute or overrides use its members calls this first in its destructor.
    // Only the first call does anything: the destructors of the derived classes
    // and this one's each call it.
    void EndThread() noexcept;

private:
    int32_t number_;
    bool ended_ = false;
    bool stopAsked_ = false;  // by the owner, through Stop
    rtl::CriticalSection lock_;
    rtl::unique_wsaevent stopEvent_, doneEvent_;
};

// Stops the thread and frees it (no-op without one).
template <typename T>
void StopAndFree(std::unique_ptr<T>& thread) noexcept {
    if (!thread) return;
    thread->Stop();
    thread.reset();
}

// Owns the connection's socket: sends the queued packets, receives the server's
// packets into a queue, and ends the connection on the stop request, the close
// notice or any failure.
class TWinSocketThread : public TSafeThread {
public:
    TWinSocketThread(int32_t number, std::unique_ptr<TWinSocket> socket);
    ~TWinSocketThread() override;

    TWinSocket& Socket() noexcept { return *socket_; }

    // Caller's thread.
    // Shuts the sending side down once every queued packet is out, so the server
    // learns that no more requests come and nothing queued is cut off.
    void ShutdownSendWhenSent();
    void PostPacket(int32_t kind, int32_t requestId, int32_t receiver, int32_t command, const void* data,
                    int32_t length);
    // Waits for a received packet or the stop event; True for a packet.
    bool WaitInQueue();
    bool PopPacket(TPacket& packet);
    // The next received packet; on a failed wait or an empty queue raises ESimpleNet
    // (raiseOnFail) or returns nullptr.
    TPacket WaitPacket(bool raiseOnFail);

protected:
    void Execute() override;
    // Runs with the lock held; must not wait for the caller's thread.
    virtual void PacketReceived(TPacket packet);
    virtual void Disconnected() {}
    // The in-thread disconnect; also the socket's OnError.
    void Disconnect(TWinSocket* sender, int32_t code);

private:
    // Caller's thread, under the lock, with the packet just queued alone: true
    // when it was sent at once and nothing is left for the I/O thread.
    bool SendHere();
    void StartNextSend();
    // Under the lock: a send is in flight / has completed.
    bool Sending();
    bool SendCompleted();
    // Runs the steps whose operations completed at once, without a wait between.
    void ContinueCompleted();
    void SendStep();
    void ReceiveStep();
    void Deliver();
    // Ends the connection after a failure inside the thread; never raises.
    void Fail() noexcept;
    void CloseQuietly() noexcept;

    std::unique_ptr<TWinSocket> socket_;
    TPacketList receivedQueue_;
    // Set when a packet is queued into an empty received queue; the reader's wait
    // takes it back (auto-reset).
    rtl::unique_wsaevent receivedEvent_;
    TPacketList outgoingQueue_;
    // Set when a packet is queued into an empty outgoing queue; the loop's wait
    // takes it back (auto-reset).
    rtl::unique_wsaevent outgoingEvent_;
    // State of one run of Execute.
    TPacketHeader headerBuffer_{};
    TPacket currentRecvPacket_;
    TPacketHeader* currentSendPacket_ = nullptr;
    bool disconnected_ = false;
    // Under the lock: the send shutdown was asked for / made.
    bool shutdownAsked_ = false;
    bool shutdownMade_ = false;
};

class TClientSide;
class TResponseReader;

// The I/O thread of a client component: server messages go to a queue of their
// own, and the component's window is told of them and of the connection's end.
class TClientSideThread : public TWinSocketThread {
public:
    TClientSideThread(TClientSide& side, std::unique_ptr<TWinSocket> socket);
    ~TClientSideThread() override;

    bool HasServerMessages();
    bool PopServerMessage(int32_t& receiver, int32_t& command, std::string& data);

protected:
    void PacketReceived(TPacket packet) override;
    void Disconnected() override;

private:
    TClientSide& side_;
    TPacketList messageQueue_;
};

// ---- Client component -------------------------------------------------------------

// The server reported an error for a request: "Ошибка сервера:\r\n" and its text.
class ERemote : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// The answer to one request, read block by block on the thread that sent it.
struct IResponseReader : IUnknown {
    static constexpr GUID Guid() {
        return {0x8C3E52A4, 0x6B1D, 0x4F27, {0x9A, 0x40, 0x2E, 0x71, 0xC5, 0x0B, 0x93, 0x6D}};
    }
    // True with the next data block; False (empty data) at the end of the response
    // and for every call after it, and at once for a reader that is no longer the
    // connection's active one. Raises ERemote for the server's error and
    // ESimpleNet when the connection ends first.
    virtual bool ReadNext(std::string& data) = 0;
    // Asks the server to stop answering, then reads and drops what still comes.
    virtual void Cancel() = 0;
};

class TClientSide;
using TOnServerMessage =
    std::function<void(TClientSide& sender, int32_t receiver, int32_t command, const std::string& data)>;
using TNotifyEvent = std::function<void(TClientSide& sender)>;

// How long Disconnect waits for the server to close its side once ours is shut
// down; then the connection is ended from here.
constexpr DWORD DisconnectWaitMs = 5000;

// The client connection component: connects to a server address, runs the
// connection's I/O thread, sends numbered requests and hands back one reader per
// request; only the newest request's reader reads. Server messages and the end
// of the connection reach OnServerMessage and OnServerDisconnect through the
// hidden window, so only when the creating thread dispatches window messages.
// Everything here runs on that thread.
class TClientSide {
public:
    TClientSide();
    // Detaches the readers, disconnects and ends the use of Winsock; nothing raises.
    virtual ~TClientSide();
    TClientSide(const TClientSide&) = delete;
    TClientSide& operator=(const TClientSide&) = delete;

    // "host[:port]"; empty for the local machine. Port is used when Host has none.
    const std::string& Host() const noexcept { return host_; }
    void SetHost(std::string host) { host_ = std::move(host); }
    int32_t Port() const noexcept { return port_; }
    void SetPort(int32_t port) noexcept { port_ = port; }
    bool KeepAliveOn() const noexcept { return keepAliveOn_; }
    void SetKeepAliveOn(bool on) noexcept { keepAliveOn_ = on; }
    uint32_t KeepAliveTime() const noexcept { return keepAliveTime_; }
    void SetKeepAliveTime(uint32_t ms) noexcept { keepAliveTime_ = ms; }
    uint32_t KeepAliveInterval() const noexcept { return keepAliveInterval_; }
    void SetKeepAliveInterval(uint32_t ms) noexcept { keepAliveInterval_ = ms; }
    // Local ports to bind before connecting; the system chooses when empty.
    TPortRange LocalPortRange = EmptyPortRange;
    TOnServerMessage OnServerMessage;
    TNotifyEvent OnServerDisconnect;

    int32_t ThreadCounter() const noexcept { return threadCounter_; }
    int32_t LastRequestId() const noexcept { return lastRequestId_; }
    HWND Window() const noexcept { return window_.Handle(); }
    TClientSideThread* Thread() const noexcept { return thread_.get(); }
    // A thread exists and its socket is open.
    bool Connected() const noexcept;

    // Disconnects first when a thread exists; the settings above apply here.
    virtual void Connect();
    // Shuts our side down once every queued packet is out and waits, at most
    // DisconnectWaitMs, for the server to close; then the thread is stopped and
    // freed. Fires no OnServerDisconnect.
    virtual void Disconnect();
    // Queues a request with the next request id and returns its reader, which
    // becomes the active one. Without a thread raises "Ошибка передачи запроса:
    // нет соединения".
    rtl::ComPtr<IResponseReader> SendRequest(int32_t receiver, int32_t command, std::string_view data);
    // Delivers the queued server messages now. When the handler raises, the
    // messages left are announced to the window again before the failure goes on.
    // A handler that failed while the window was dispatched (a server-message or
    // disconnect handler) has its failure raised here first, once, and nothing
    // is delivered in that call.
    void ProcessServerMessages();

protected:
    virtual void DoServerMessage(int32_t receiver, int32_t command, const std::string& data);
    virtual void DoServerDisconnect();
    virtual LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);
    // The steps of destruction that can fail, for an owner that releases the
    // component explicitly and wants the failure: detaches the readers,
    // disconnects and ends the use of Winsock (ESimpleNet when that fails). The
    // component is not used afterwards except to be destroyed.
    void EndConnection();

private:
    friend class TClientSideThread;
    friend class TResponseReader;

    // ProcessServerMessages without the kept failure, as the window runs it.
    void DeliverServerMessages();

    std::string host_;
    int32_t port_ = 0;
    bool keepAliveOn_ = false;
    uint32_t keepAliveTime_ = 30000;
    uint32_t keepAliveInterval_ = 10000;
    int32_t threadCounter_ = 0;
    int32_t lastRequestId_ = 0;
    bool winsockStarted_ = false;
    std::unique_ptr<TClientSideThread> thread_;
    // The only reader allowed to read (not counted).
    TResponseReader* activeReader_ = nullptr;
    // Shared with every reader; cleared when the component goes, so a reader that
    // outlives it finds it gone instead of touching freed memory.
    std::shared_ptr<TClientSide*> self_;
    rtl::MessageWindow window_;
};

// The reader of one request's response. Releasing the last reference of a reader
// that is still active reads and drops the rest of its response.
class TResponseReader : public rtl::Implements<IResponseReader> {
public:
    TResponseReader(TClientSide& owner, int32_t requestId);
    // Drains quietly what an explicit release did not.
    ~TResponseReader() override;

    bool ReadNext(std::string& data) override { return Read(data, true); }
    void Cancel() override;
    // The last reference drains the response first; its failure is raised from
    // here (swallowed while an exception is already propagating).
    ULONG STDMETHODCALLTYPE Release() override;

    // The next data block of this request; packets of other requests and kinds are
    // dropped. A failed wait raises ESimpleNet (raiseOnFail) or returns False; a
    // server error raises ERemote in either case.
    bool Read(std::string& data, bool raiseOnFail);
    TClientSide* Owner() const noexcept { return *owner_; }
    int32_t RequestId() const noexcept { return requestId_; }
    bool Active() const noexcept { return Owner() && Owner()->activeReader_ == this; }

private:
    void Finish() noexcept;

    std::shared_ptr<TClientSide*> owner_;
    int32_t requestId_;
};

}  // namespace net
