#pragma once
// A stand-in for the data server at the packet level, run in-process on a thread
// of its own. It listens on 127.0.0.1 on a port the system picks, reads and writes
// whole packets with its own byte reader and writer (never the product's packet
// code, so a bug shared by both ends cannot hide), answers requests from a script,
// keeps a journal of every packet it received, and injects faults on demand.
//
// Its object model: named objects with ids that the root object (id 0) looks up
// when asked with command -1 and the name as the raw payload; command -1 on any
// other object releases it. Both, and every other request, are journalled decoded.
// On demand it also serves an administration model (ServeAdministration): the
// password, the location check, registered databases, their extra information
// and generator changes, readable by the test and kept in a state file.
#include <winsock2.h>
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace standin {

// Little-endian byte writer and reader of the stand-in.
class ByteWriter {
public:
    ByteWriter& I32(int32_t v);
    ByteWriter& Bytes(std::string_view bytes);
    const std::string& Str() const noexcept { return out_; }

private:
    std::string out_;
};

class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : in_(bytes) {}
    // Raise std::runtime_error when fewer bytes are left than asked for.
    int32_t I32();
    std::string Bytes(size_t n);
    size_t Left() const noexcept { return in_.size() - pos_; }

private:
    std::string_view in_;
    size_t pos_ = 0;
};

enum Kind : int32_t { ServerMessage = 1, Request = 2, ResponseData = 3, ResponseEnd = 4, ServerError = 5, Cancel = 6 };

struct Packet {
    int32_t kind = 0, requestId = 0, receiver = 0, command = 0;
    std::string data;
};

// The 20 header bytes with any Length, and a whole packet whose Length is its data's size.
std::string EncodeHeader(int32_t kind, int32_t requestId, int32_t receiver, int32_t command, int32_t length);
std::string EncodePacket(const Packet& p);

// What the server does for one request (or on accepting a connection), step by
// step. Response packets carry the id of the request being answered (0 on accept).
class Reply {
public:
    Reply& Data(std::string block);
    Reply& End();
    Reply& Error(std::string text);
    Reply& Message(int32_t receiver, int32_t command, std::string data);
    // A lone header with any Length (negative, huge), nothing behind it.
    Reply& Header(int32_t kind, int32_t length);
    Reply& Raw(std::string bytes);
    Reply& Delay(DWORD ms);
    // Ends the connection at this point; the server then accepts the next one.
    Reply& Close();
    // Ends it abortively (the peer sees a reset, not the end of the stream).
    Reply& Reset();

private:
    friend class StandInServer;
    enum class Op { Packet, Header, Raw, Delay, Close, Reset };
    struct Step {
        Op op;
        int32_t kind = 0, receiver = 0, command = 0, length = 0;
        std::string bytes = {};
        DWORD ms = 0;
    };
    std::vector<Step> steps_;
};

// A request as the server understood it.
struct JournalEntry {
    enum What { Lookup, Release, Call, Cancel };
    What what = Call;
    int32_t requestId = 0, receiver = 0, command = 0;
    std::string name;     // Lookup: the name asked for
    std::string payload;  // Call: the payload bytes
};

// A request of the XML channel as the server understood it, read with the
// stand-in's own small reader: an optional declaration, then one element.
struct XmlRequest {
    bool declaration = false;  // an XML declaration came first
    std::string root;          // the element's name; empty when the text was not understood
    std::string id;            // its "ID" attribute, entities resolved
    std::vector<std::pair<std::string, std::string>> attrs;  // all its attributes, entities resolved
    std::string content;       // the text between its start and end tags, as it came
    std::string text;          // the whole request
};

// A database the administration model holds.
struct RegisteredDb {
    std::string id, location, caption;
    bool operator==(const RegisteredDb&) const = default;
};

// What the administration model holds, as a test reads it.
struct AdminState {
    std::vector<RegisteredDb> databases;  // in registration order
    // Database id and its extra information (an XML text), in the order first stored.
    std::vector<std::pair<std::string, std::string>> extraInfo;
    std::vector<std::string> generatorChanges;  // the ids of the generator changes, in order

    const RegisteredDb* FindDatabase(const std::string& id) const;
    std::optional<std::string> ExtraInfoOf(const std::string& id) const;
    bool operator==(const AdminState&) const = default;
};

// The text of a state file, one item a line (CR LF), values escaped as \\, \r
// and \n, a database's and an extra information's details indented below it:
//   database DB1
//     location <DB Server="srv">
//     caption My base
//   extra-info DB1
//     xml <ExtraDbInfo/>
//   generator-change DB1
// ParseState reads it back; a text it did not write raises std::runtime_error.
std::string FormatState(const AdminState& state);
AdminState ParseState(const std::string& text);

class StandInServer {
public:
    StandInServer();
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    uint16_t Port() const noexcept { return port_; }
    // "127.0.0.1:<port>"
    std::string Address() const;

    // Steps run right after each connection is accepted (server messages before
    // any request, a bad header, an early close).
    Reply& OnAccept();
    // The reply to the next request that has none yet; requests take the replies
    // in order. A request beyond the script gets its payload back as one data
    // block, then the end.
    Reply& OnRequest();
    // The reply to every request for this object and command (until set again),
    // for requests that find no reply left in the OnRequest script.
    Reply& OnCommand(int32_t receiver, int32_t command);
    // An object the root lookup finds by name. Unknown names get a server error;
    // releases get an empty response.
    void AddObject(const std::string& name, int32_t id);
    // Serves the XML requests sent as command 8 to objectId (for requests no script
    // covers): "GetExtraDbInformation" is answered with the database's extra
    // information as one data block (a server error for a database it does not
    // know), "SetExtraDbInformation" and "ChangeDbGenerator" with the end alone;
    // a text it does not understand gets a server error. All are recorded. A
    // "SetExtraDbInformation" stores its content, inside "<ExtraDbInfo>", as the
    // database's extra information; a "ChangeDbGenerator" is a generator change.
    void ServeXmlRequests(int32_t objectId);
    // The extra information of a database, the answer to its GetExtraDbInformation.
    void SetExtraDbInformation(const std::string& dbId, std::string xml);
    std::vector<XmlRequest> XmlRequests() const;

    // The administration model, served from now on for the requests no script
    // covers (OnRequest and OnCommand scripts still come first, for faults). The
    // root object "OrvellaServer" is rootId, its XML requests served as by
    // ServeXmlRequests; it hands out the administration object adminId.
    //   root 7 (AdminPasswordRequired): true while a password is set
    //   root 6 (GetAdmin): adminId when the raw payload is the password set, or
    //     none is set; otherwise a server error that does not name it
    //   admin 4 (CheckDbLocation): the location status (1 until set)
    //   admin 1 (RegisterDb): two length-prefixed strings, location and caption,
    //     kept under a new id "DB<n>" (never one held before), which is the answer;
    //     any other payload is a server error
    //   admin 2 (UnRegisterDb): the raw id; drops the database and its extra
    //     information; an id it does not hold is a server error
    // A database it holds without extra information answers GetExtraDbInformation
    // with "<ExtraDbInfo/>".
    void ServeAdministration(int32_t rootId, int32_t adminId);
    // Empty: none is asked for.
    void SetAdminPassword(std::string password);
    void SetLocationStatus(int32_t status);
    // A database the server holds already.
    void AddDatabase(RegisteredDb db);
    AdminState Administration() const;
    // Writes the state file (FormatState) to path now and again after every
    // change, before the request that made it is answered; each write replaces
    // the file whole.
    void WriteStateTo(std::string path);

    // The journal by method name, one line a request:
    //   lookup OrvellaServer | release IOrvellaServerAdmin | cancel
    //   IOrvellaServerAdmin.RegisterDb | IOrvellaServer.Command3 | object 9 command 3
    //   IOrvellaServer.ProcessXMLRequest SetExtraDbInformation DB1
    // The served root (and XML) object is IOrvellaServer, the administration
    // object IOrvellaServerAdmin. No payload appears but the XML request's name and id.
    std::vector<std::string> MethodJournal() const;
    // Writes MethodJournal, a line each (CR LF), to path now and again after every
    // request, before it is answered.
    void WriteMethodJournalTo(std::string path);
    // Every write goes out one byte per send.
    void SplitWrites(bool on);

    std::vector<JournalEntry> Journal() const;
    // Wait until at least count requests were journalled; false on time-out.
    bool WaitForJournal(size_t count, DWORD timeoutMs) const;
    // The releases of objectId journalled so far.
    int Releases(int32_t objectId) const;

    std::vector<Packet> Received() const;
    // Wait until at least count packets were received / connections ended; false on time-out.
    bool WaitForPackets(size_t count, DWORD timeoutMs) const;
    bool WaitForClosed(int count, DWORD timeoutMs) const;
    int Accepted() const;

private:
    void Run();
    void Serve(SOCKET s);
    // The built-in answer to a request the script does not cover.
    Reply Answer(const Packet& p);
    Reply AnswerXml(const Packet& p);
    std::optional<Reply> AnswerAdministration(const Packet& p);
    std::string MethodName(const JournalEntry& e) const;
    std::string NewDbId();
    // Rewrites the files asked for; the caller holds the lock.
    void WriteFiles();
    // False when the connection is to end.
    bool RunSteps(SOCKET s, const Reply& reply, int32_t requestId);
    bool Write(SOCKET s, const std::string& bytes);

    SOCKET listener_ = INVALID_SOCKET;
    uint16_t port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    SOCKET current_ = INVALID_SOCKET;
    Reply onAccept_;
    std::deque<Reply> replies_;
    size_t nextReply_ = 0;
    std::deque<std::pair<std::pair<int32_t, int32_t>, Reply>> commandReplies_;
    std::vector<std::pair<std::string, int32_t>> objects_;
    bool split_ = false;
    int32_t xmlObject_ = -1;  // none
    std::vector<XmlRequest> xmlRequests_;
    // The administration model; its ids are -1 while it is not served.
    AdminState admin_;
    int32_t rootId_ = -1, adminId_ = -1;
    std::string password_;
    int32_t locationStatus_ = 1;
    int dbCounter_ = 0;
    bool stateChanged_ = false;
    std::string statePath_, journalPath_;
    size_t journalWritten_ = 0;  // journal entries in the journal file
    std::vector<Packet> received_;
    std::vector<JournalEntry> journal_;
    int accepted_ = 0;
    int closed_ = 0;
};

// A plain blocking client of the stand-in: one send per request and blocking
// reads of each response packet. The baseline the benchmarks compare with.
class RawClient {
public:
    explicit RawClient(uint16_t port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Sends one request and reads its response to the end; returns the data bytes
    // received. Raises std::runtime_error when the connection fails.
    size_t Call(int32_t requestId, int32_t receiver, int32_t command, const std::string& payload);
    // Shuts the sending side down and waits for the server to close its side.
    void EndGracefully();

private:
    void ReadAll(char* to, size_t n);

    SOCKET s_ = INVALID_SOCKET;
    std::string body_;
};

}  // namespace standin
