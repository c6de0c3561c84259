#include "support/StandInServer.h"

#include <ws2tcpip.h>

#include "rtl/Handles.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <span>
#include <stdexcept>

namespace standin {

namespace {

// The stand-in refuses larger payloads from a client: a test never sends them.
constexpr int32_t kMaxRequestLength = 64 * 1024 * 1024;

bool ReadAll(SOCKET s, char* to, size_t n) {
    while (n > 0) {
        int r = recv(s, to, static_cast<int>(n), 0);
        if (r <= 0) return false;
        to += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

ByteWriter& ByteWriter::I32(int32_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out_ += static_cast<char>((u >> (8 * i)) & 0xFF);
    return *this;
}

ByteWriter& ByteWriter::Bytes(std::string_view bytes) {
    out_.append(bytes);
    return *this;
}

int32_t ByteReader::I32() {
    if (Left() < 4) throw std::runtime_error("stand-in: integer past the end");
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<unsigned char>(in_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return static_cast<int32_t>(u);
}

std::string ByteReader::Bytes(size_t n) {
    if (Left() < n) throw std::runtime_error("stand-in: bytes past the end");
    std::string out(in_.substr(pos_, n));
    pos_ += n;
    return out;
}

std::string EncodeHeader(int32_t kind, int32_t requestId, int32_t receiver, int32_t command, int32_t length) {
    return ByteWriter().I32(kind).I32(requestId).I32(receiver).I32(command).I32(length).Str();
}

std::string EncodePacket(const Packet& p) {
    ByteWriter w;
    w.Bytes(EncodeHeader(p.kind, p.requestId, p.receiver, p.command, static_cast<int32_t>(p.data.size())));
    w.Bytes(p.data);
    return w.Str();
}

Reply& Reply::Data(std::string block) {
    steps_.push_back({Op::Packet, ResponseData, 0, 0, 0, std::move(block)});
    return *this;
}

Reply& Reply::End() {
    steps_.push_back({Op::Packet, ResponseEnd});
    return *this;
}

Reply& Reply::Error(std::string text) {
    steps_.push_back({Op::Packet, ServerError, 0, 0, 0, std::move(text)});
    return *this;
}

Reply& Reply::Message(int32_t receiver, int32_t command, std::string data) {
    steps_.push_back({Op::Packet, ServerMessage, receiver, command, 0, std::move(data)});
    return *this;
}

Reply& Reply::Header(int32_t kind, int32_t length) {
    steps_.push_back({Op::Header, kind, 0, 0, length});
    return *this;
}

Reply& Reply::Raw(std::string bytes) {
    steps_.push_back({Op::Raw, 0, 0, 0, 0, std::move(bytes)});
    return *this;
}

Reply& Reply::Delay(DWORD ms) {
    Step s{Op::Delay};
    s.ms = ms;
    steps_.push_back(s);
    return *this;
}

Reply& Reply::Close() {
    steps_.push_back({Op::Close});
    return *this;
}

Reply& Reply::Reset() {
    steps_.push_back({Op::Reset});
    return *this;
}

StandInServer::StandInServer() {
    WSADATA data;
    if (WSAStartup(0x0202, &data) != 0) throw std::runtime_error("stand-in: WSAStartup failed");
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        int code = WSAGetLastError();
        if (listener_ != INVALID_SOCKET) closesocket(listener_);
        WSACleanup();
        throw std::runtime_error("stand-in: cannot listen, error " + std::to_string(code));
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
}

StandInServer::~StandInServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        if (current_ != INVALID_SOCKET) shutdown(current_, SD_BOTH);
    }
    changed_.notify_all();
    // A connection of our own wakes a blocked accept, which then sees the stop.
    SOCKET wake = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    connect(wake, reinterpret_cast<sockaddr*>(&a), sizeof a);
    thread_.join();
    closesocket(wake);
    closesocket(listener_);
    WSACleanup();
}

std::string StandInServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

Reply& StandInServer::OnAccept() {
    std::lock_guard<std::mutex> lock(mutex_);
    return onAccept_;
}

Reply& StandInServer::OnRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return replies_.emplace_back();
}

Reply& StandInServer::OnCommand(int32_t receiver, int32_t command) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [key, reply] : commandReplies_)
        if (key == std::pair{receiver, command}) return reply = Reply();
    return commandReplies_.emplace_back(std::pair{receiver, command}, Reply()).second;
}

void StandInServer::AddObject(const std::string& name, int32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    objects_.emplace_back(name, id);
}

std::vector<JournalEntry> StandInServer::Journal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return journal_;
}

bool StandInServer::WaitForJournal(size_t count, DWORD timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return journal_.size() >= count; });
}

int StandInServer::Releases(int32_t objectId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& e : journal_) n += e.what == JournalEntry::Release && e.receiver == objectId;
    return n;
}

void StandInServer::SplitWrites(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    split_ = on;
}

std::vector<Packet> StandInServer::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool StandInServer::WaitForPackets(size_t count, DWORD timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return received_.size() >= count; });
}

bool StandInServer::WaitForClosed(int count, DWORD timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return closed_ >= count; });
}

int StandInServer::Accepted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

void StandInServer::Run() {
    for (;;) {
        SOCKET s = accept(listener_, nullptr, nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_ || s == INVALID_SOCKET) {
                if (s != INVALID_SOCKET) closesocket(s);
                return;
            }
            current_ = s;
            ++accepted_;
        }
        int on = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        Serve(s);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            current_ = INVALID_SOCKET;
            closesocket(s);
            ++closed_;
        }
        changed_.notify_all();
    }
}

void StandInServer::Serve(SOCKET s) {
    Reply accept;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        accept = onAccept_;
    }
    if (!RunSteps(s, accept, 0)) return;
    for (;;) {
        char header[20];
        if (!ReadAll(s, header, sizeof header)) return;
        ByteReader r(std::string_view(header, sizeof header));
        Packet p;
        p.kind = r.I32();
        p.requestId = r.I32();
        p.receiver = r.I32();
        p.command = r.I32();
        int32_t length = r.I32();
        if (length < 0 || length > kMaxRequestLength) return;
        p.data.resize(static_cast<size_t>(length));
        if (length > 0 && !ReadAll(s, p.data.data(), p.data.size())) return;
        const int32_t kind = p.kind, requestId = p.requestId;
        Reply reply;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (p.kind == Request || p.kind == Cancel) {
                JournalEntry e;
                e.requestId = p.requestId;
                e.receiver = p.receiver;
                e.command = p.command;
                if (p.kind == Cancel)
                    e.what = JournalEntry::Cancel;
                else if (p.command == -1 && p.receiver == 0)
                    e.what = JournalEntry::Lookup, e.name = p.data;
                else if (p.command == -1)
                    e.what = JournalEntry::Release;
                else
                    e.payload = p.data;
                journal_.push_back(std::move(e));
            }
            if (p.kind == Request) reply = Answer(p);
            received_.push_back(std::move(p));
            WriteFiles();
        }
        changed_.notify_all();
        if (kind != Request) continue;
        if (!RunSteps(s, reply, requestId)) return;
    }
}

void StandInServer::ServeXmlRequests(int32_t objectId) {
    std::lock_guard<std::mutex> lock(mutex_);
    xmlObject_ = objectId;
}

namespace {

void StoreExtraInfo(AdminState& state, const std::string& dbId, std::string xml) {
    for (auto& [id, text] : state.extraInfo)
        if (id == dbId) {
            text = std::move(xml);
            return;
        }
    state.extraInfo.emplace_back(dbId, std::move(xml));
}

}  // namespace

void StandInServer::SetExtraDbInformation(const std::string& dbId, std::string xml) {
    std::lock_guard<std::mutex> lock(mutex_);
    StoreExtraInfo(admin_, dbId, std::move(xml));
    stateChanged_ = true;
    WriteFiles();
}

std::vector<XmlRequest> StandInServer::XmlRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return xmlRequests_;
}

namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The five predefined entities and decimal or hexadecimal character references
// below 256; false for anything else.
bool Unescape(std::string_view in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '&') {
            out += in[i];
            continue;
        }
        size_t end = in.find(';', i);
        if (end == std::string_view::npos) return false;
        std::string_view name = in.substr(i + 1, end - i - 1);
        if (name == "quot") out += '"';
        else if (name == "amp") out += '&';
        else if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            std::string digits(name.substr(hex ? 2 : 1));
            if (digits.empty()) return false;
            char* stop = nullptr;
            unsigned long code = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
            if (*stop || code > 255) return false;
            out += static_cast<char>(code);
        } else {
            return false;
        }
        i = end;
    }
    return true;
}

// The request's declaration, element name, attributes and content; root stays
// empty when the text is not one element (optionally after a declaration).
XmlRequest ParseXmlRequest(const std::string& text) {
    XmlRequest r;
    r.text = text;
    std::string_view s = text;
    size_t pos = 0;
    auto skipSpace = [&] {
        while (pos < s.size() && IsXmlSpace(s[pos])) ++pos;
    };
    if (s.substr(0, 5) == "<?xml") {
        size_t end = s.find("?>");
        if (end == std::string_view::npos) return r;
        r.declaration = true;
        pos = end + 2;
    }
    skipSpace();
    if (pos >= s.size() || s[pos] != '<') return r;
    size_t nameStart = ++pos;
    while (pos < s.size() && !IsXmlSpace(s[pos]) && s[pos] != '/' && s[pos] != '>') ++pos;
    std::string name(s.substr(nameStart, pos - nameStart));
    if (name.empty()) return r;
    for (;;) {
        skipSpace();
        if (pos >= s.size()) return r;
        if (s[pos] == '/' || s[pos] == '>') break;
        size_t attrStart = pos;
        while (pos < s.size() && s[pos] != '=' && !IsXmlSpace(s[pos])) ++pos;
        std::string attr(s.substr(attrStart, pos - attrStart));
        skipSpace();
        if (pos >= s.size() || s[pos] != '=') return r;
        ++pos;
        skipSpace();
        if (pos >= s.size() || (s[pos] != '"' && s[pos] != '\'')) return r;
        const char quote = s[pos++];
        size_t valueEnd = s.find(quote, pos);
        if (valueEnd == std::string_view::npos) return r;
        std::string_view raw = s.substr(pos, valueEnd - pos);
        if (raw.find('<') != std::string_view::npos) return r;
        std::string value;
        if (!Unescape(raw, value)) return r;
        r.attrs.emplace_back(attr, value);
        pos = valueEnd + 1;
    }
    std::string content;
    if (s[pos] == '/') {
        if (s.substr(pos, 2) != "/>") return r;
        pos += 2;
    } else {
        ++pos;
        const std::string close = "</" + name + ">";
        size_t end = s.rfind(close);
        if (end == std::string_view::npos || end < pos) return r;
        content = std::string(s.substr(pos, end - pos));
        pos = end + close.size();
    }
    skipSpace();
    if (pos != s.size()) return r;
    r.root = std::move(name);
    r.content = std::move(content);
    for (const auto& [n, v] : r.attrs)
        if (n == "ID") r.id = v;
    return r;
}

}  // namespace

Reply StandInServer::AnswerXml(const Packet& p) {
    XmlRequest request = ParseXmlRequest(p.data);
    Reply r;
    if (request.root == "GetExtraDbInformation") {
        if (std::optional<std::string> text = admin_.ExtraInfoOf(request.id))
            r.Data(*text).End();
        else if (admin_.FindDatabase(request.id))
            r.Data("<ExtraDbInfo/>").End();
        else
            r.Error("Database \"" + request.id + "\" not found");
    } else if (request.root == "SetExtraDbInformation") {
        StoreExtraInfo(admin_, request.id,
                       request.content.empty() ? "<ExtraDbInfo/>" : "<ExtraDbInfo>" + request.content + "</ExtraDbInfo>");
        stateChanged_ = true;
        r.End();
    } else if (request.root == "ChangeDbGenerator") {
        admin_.generatorChanges.push_back(request.id);
        stateChanged_ = true;
        r.End();
    } else {
        r.Error("Malformed XML request");
    }
    xmlRequests_.push_back(std::move(request));
    return r;
}

Reply StandInServer::Answer(const Packet& p) {
    if (nextReply_ < replies_.size()) return replies_[nextReply_++];
    for (const auto& [key, reply] : commandReplies_)
        if (key == std::pair{p.receiver, p.command}) return reply;
    if (p.receiver == xmlObject_ && p.command == 8) return AnswerXml(p);
    if (std::optional<Reply> answer = AnswerAdministration(p)) return *answer;
    Reply r;
    if (p.command == -1 && p.receiver == 0) {
        for (const auto& [name, id] : objects_)
            if (name == p.data) return r.Data(ByteWriter().I32(id).Str()).End();
        return r.Error("Object \"" + p.data + "\" not found");
    }
    if (p.command == -1) return r.End();
    return r.Data(p.data).End();
}

// ---- the administration model ---------------------------------------------------

const RegisteredDb* AdminState::FindDatabase(const std::string& id) const {
    for (const RegisteredDb& db : databases)
        if (db.id == id) return &db;
    return nullptr;
}

std::optional<std::string> AdminState::ExtraInfoOf(const std::string& id) const {
    for (const auto& [dbId, text] : extraInfo)
        if (dbId == id) return text;
    return std::nullopt;
}

namespace {

std::string Escape(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string UnescapeValue(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        const char next = ++i < value.size() ? value[i] : '\0';
        if (next == '\\') out += '\\';
        else if (next == 'r') out += '\r';
        else if (next == 'n') out += '\n';
        else throw std::runtime_error("stand-in: bad escape in the state");
    }
    return out;
}

void Line(std::string& out, bool detail, const char* key, const std::string& value) {
    out.append(detail ? "  " : "").append(key).append(" ").append(Escape(value)).append("\r\n");
}

// Replaces the file whole: written beside it, then renamed over it.
void ReplaceFileWith(const std::string& path, const std::string& bytes) {
    const std::string tmp = path + ".tmp";
    {
        rtl::unique_file file(CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD put = 0;
        if (!file || !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) ||
            put != bytes.size()) {
            file.reset();
            DeleteFileA(tmp.c_str());
            return;
        }
    }
    if (!MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) DeleteFileA(tmp.c_str());
}

}  // namespace

std::string FormatState(const AdminState& state) {
    std::string out;
    for (const RegisteredDb& db : state.databases) {
        Line(out, false, "database", db.id);
        Line(out, true, "location", db.location);
        Line(out, true, "caption", db.caption);
    }
    for (const auto& [id, xml] : state.extraInfo) {
        Line(out, false, "extra-info", id);
        Line(out, true, "xml", xml);
    }
    for (const std::string& id : state.generatorChanges) Line(out, false, "generator-change", id);
    return out;
}

AdminState ParseState(const std::string& text) {
    AdminState state;
    enum { None, Database, ExtraInfo } current = None;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find("\r\n");
        if (end == std::string_view::npos) throw std::runtime_error("stand-in: unended state line");
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 2);
        const bool detail = line.substr(0, 2) == "  ";
        if (detail) line.remove_prefix(2);
        const size_t space = line.find(' ');
        if (space == std::string_view::npos) throw std::runtime_error("stand-in: bad state line");
        const std::string_view key = line.substr(0, space);
        std::string value = UnescapeValue(line.substr(space + 1));
        if (!detail && key == "database") {
            state.databases.push_back({std::move(value), {}, {}});
            current = Database;
        } else if (!detail && key == "extra-info") {
            state.extraInfo.emplace_back(std::move(value), std::string());
            current = ExtraInfo;
        } else if (!detail && key == "generator-change") {
            state.generatorChanges.push_back(std::move(value));
            current = None;
        } else if (detail && current == Database && key == "location") {
            state.databases.back().location = std::move(value);
        } else if (detail && current == Database && key == "caption") {
            state.databases.back().caption = std::move(value);
        } else if (detail && current == ExtraInfo && key == "xml") {
            state.extraInfo.back().second = std::move(value);
        } else {
            throw std::runtime_error("stand-in: bad state line");
        }
    }
    return state;
}

void StandInServer::ServeAdministration(int32_t rootId, int32_t adminId) {
    std::lock_guard<std::mutex> lock(mutex_);
    objects_.emplace_back("OrvellaServer", rootId);
    xmlObject_ = rootId_ = rootId;
    adminId_ = adminId;
}

void StandInServer::SetAdminPassword(std::string password) {
    std::lock_guard<std::mutex> lock(mutex_);
    password_ = std::move(password);
}

void StandInServer::SetLocationStatus(int32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    locationStatus_ = status;
}

void StandInServer::AddDatabase(RegisteredDb db) {
    std::lock_guard<std::mutex> lock(mutex_);
    admin_.databases.push_back(std::move(db));
    stateChanged_ = true;
    WriteFiles();
}

AdminState StandInServer::Administration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return admin_;
}

void StandInServer::WriteStateTo(std::string path) {
    std::lock_guard<std::mutex> lock(mutex_);
    statePath_ = std::move(path);
    stateChanged_ = true;
    WriteFiles();
}

std::vector<std::string> StandInServer::MethodJournal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    for (const JournalEntry& e : journal_) lines.push_back(MethodName(e));
    return lines;
}

void StandInServer::WriteMethodJournalTo(std::string path) {
    std::lock_guard<std::mutex> lock(mutex_);
    journalPath_ = std::move(path);
    journalWritten_ = static_cast<size_t>(-1);
    WriteFiles();
}

void StandInServer::WriteFiles() {
    if (!statePath_.empty() && stateChanged_) ReplaceFileWith(statePath_, FormatState(admin_));
    stateChanged_ = false;
    if (!journalPath_.empty() && journalWritten_ != journal_.size()) {
        std::string text;
        for (const JournalEntry& e : journal_) text.append(MethodName(e)).append("\r\n");
        ReplaceFileWith(journalPath_, text);
        journalWritten_ = journal_.size();
    }
}

std::string StandInServer::MethodName(const JournalEntry& e) const {
    static const std::pair<int32_t, const char*> rootMethods[] = {
        {4, "GetDb"}, {6, "GetAdmin"}, {7, "AdminPasswordRequired"}, {8, "ProcessXMLRequest"}};
    static const std::pair<int32_t, const char*> adminMethods[] = {
        {1, "RegisterDb"}, {2, "UnRegisterDb"}, {4, "CheckDbLocation"}, {12, "GetRemoteComputer"}};
    const bool root = e.receiver == rootId_ || e.receiver == xmlObject_;
    const bool admin = !root && e.receiver == adminId_;
    const std::string object = root ? "IOrvellaServer" : admin ? "IOrvellaServerAdmin" : "";
    switch (e.what) {
    case JournalEntry::Lookup:
        return "lookup " + e.name;
    case JournalEntry::Cancel:
        return "cancel";
    case JournalEntry::Release:
        return "release " + (object.empty() ? "object " + std::to_string(e.receiver) : object);
    case JournalEntry::Call:
        break;
    }
    if (object.empty()) return "object " + std::to_string(e.receiver) + " command " + std::to_string(e.command);
    std::string name = object + ".Command" + std::to_string(e.command);
    for (const auto& [command, method] : root ? std::span(rootMethods) : std::span(adminMethods))
        if (command == e.command) name = object + "." + method;
    if (root && e.command == 8) {
        XmlRequest request = ParseXmlRequest(e.payload);
        name.append(" ").append(request.root.empty() ? "(not understood)" : request.root + " " + request.id);
    }
    return name;
}

std::string StandInServer::NewDbId() {
    for (;;) {
        std::string id = "DB" + std::to_string(++dbCounter_);
        if (!admin_.FindDatabase(id)) return id;
    }
}

std::optional<Reply> StandInServer::AnswerAdministration(const Packet& p) {
    if (rootId_ < 0) return std::nullopt;
    Reply r;
    if (p.receiver == rootId_ && p.command == 7) return r.Data(std::string(1, password_.empty() ? '\0' : '\1')).End();
    if (p.receiver == rootId_ && p.command == 6) {
        if (!password_.empty() && p.data != password_) return r.Error("Wrong administrator password");
        return r.Data(ByteWriter().I32(adminId_).Str()).End();
    }
    if (p.receiver != adminId_) return std::nullopt;
    if (p.command == 4) return r.Data(ByteWriter().I32(locationStatus_).Str()).End();
    if (p.command == 1) {
        RegisteredDb db;
        try {
            ByteReader in(p.data);
            db.location = in.Bytes(static_cast<uint32_t>(in.I32()));
            db.caption = in.Bytes(static_cast<uint32_t>(in.I32()));
            if (in.Left() != 0) throw std::runtime_error("stand-in: bytes behind the caption");
        } catch (const std::runtime_error&) {
            return r.Error("Malformed RegisterDb request");
        }
        db.id = NewDbId();
        r.Data(db.id).End();
        admin_.databases.push_back(std::move(db));
        stateChanged_ = true;
        return r;
    }
    if (p.command == 2) {
        auto held = std::find_if(admin_.databases.begin(), admin_.databases.end(),
                                 [&](const RegisteredDb& db) { return db.id == p.data; });
        if (held == admin_.databases.end()) return r.Error("Database \"" + p.data + "\" not found");
        admin_.databases.erase(held);
        std::erase_if(admin_.extraInfo, [&](const auto& info) { return info.first == p.data; });
        stateChanged_ = true;
        return r.End();
    }
    return std::nullopt;
}

bool StandInServer::RunSteps(SOCKET s, const Reply& reply, int32_t requestId) {
    // Consecutive packets leave in one write, as a server that answers at once would send them.
    std::string pending;
    for (const auto& step : reply.steps_) {
        switch (step.op) {
        case Reply::Op::Packet:
            pending += EncodePacket({step.kind, requestId, step.receiver, step.command, step.bytes});
            break;
        case Reply::Op::Header:
            pending += EncodeHeader(step.kind, requestId, 0, 0, step.length);
            break;
        case Reply::Op::Raw:
            pending += step.bytes;
            break;
        case Reply::Op::Delay:
            if (!Write(s, pending)) return false;
            pending.clear();
            {
                // A server being destroyed does not sleep on.
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait_for(lock, std::chrono::milliseconds(step.ms), [&] { return stopping_; });
            }
            break;
        case Reply::Op::Close:
            Write(s, pending);
            return false;
        case Reply::Op::Reset: {
            Write(s, pending);
            // A zero linger time makes the coming close a reset.
            linger l{1, 0};
            setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
            return false;
        }
        }
    }
    return Write(s, pending);
}

bool StandInServer::Write(SOCKET s, const std::string& bytes) {
    bool split;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        split = split_;
    }
    size_t step = split ? 1 : bytes.size();
    for (size_t pos = 0; pos < bytes.size();) {
        int r = send(s, bytes.data() + pos, static_cast<int>(std::min(step, bytes.size() - pos)), 0);
        if (r <= 0) return false;
        pos += static_cast<size_t>(r);
        if (split) Sleep(0);
    }
    return true;
}

RawClient::RawClient(uint16_t port) {
    s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    int on = 1;
    if (s_ != INVALID_SOCKET)
        setsockopt(s_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    if (s_ == INVALID_SOCKET || connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (s_ != INVALID_SOCKET) closesocket(s_);
        throw std::runtime_error("raw client: cannot connect");
    }
}

RawClient::~RawClient() { closesocket(s_); }

size_t RawClient::Call(int32_t requestId, int32_t receiver, int32_t command, const std::string& payload) {
    std::string packet = EncodePacket({Request, requestId, receiver, command, payload});
    for (size_t pos = 0; pos < packet.size();) {
        int r = send(s_, packet.data() + pos, static_cast<int>(packet.size() - pos), 0);
        if (r <= 0) throw std::runtime_error("raw client: send failed");
        pos += static_cast<size_t>(r);
    }
    size_t total = 0;
    for (;;) {
        char header[20];
        ReadAll(header, sizeof header);
        ByteReader r(std::string_view(header, sizeof header));
        int32_t kind = r.I32();
        r.I32();
        r.I32();
        r.I32();
        int32_t length = r.I32();
        if (length < 0 || length > kMaxRequestLength) throw std::runtime_error("raw client: bad length");
        if (length > 0) {
            if (body_.size() < static_cast<size_t>(length)) body_.resize(static_cast<size_t>(length));
            ReadAll(body_.data(), static_cast<size_t>(length));
        }
        total += static_cast<size_t>(length);
        if (kind != ResponseData) return total;
    }
}

void RawClient::EndGracefully() {
    shutdown(s_, SD_SEND);
    char c;
    while (recv(s_, &c, 1, 0) > 0) {
    }
}

void RawClient::ReadAll(char* to, size_t n) {
    if (!standin::ReadAll(s_, to, n)) throw std::runtime_error("raw client: receive failed");
}

}  // namespace standin
