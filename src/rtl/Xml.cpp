#include "rtl/Xml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "rtl/Format.h"
#include "rtl/Handles.h"
#include "rtl/Strings.h"

namespace rtl {

namespace {

// ---- Windows-1251 <-> UTF-8 ----------------------------------------------------
// Our own table rather than the system's code-page functions: 0x98 has no letter
// in Windows-1251 and maps to U+0098 here, so all 256 byte values map one-to-one
// and a file with any 8-bit label comes back byte for byte.
constexpr uint16_t kHighHalf[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
constexpr uint32_t kMaxMapped = 0x2122;

struct CodeTables {
    // UTF-8 bytes of each byte value, packed little-end first, and their count.
    uint32_t utf8[256];
    uint8_t utf8Len[256];
    // The byte for each code point up to kMaxMapped; mapped[] tells whether it has one.
    uint8_t byteOf[kMaxMapped + 1];
    bool mapped[kMaxMapped + 1];
    // The same for code points below 0x800 (ASCII and two-byte sequences), -1 for none.
    int16_t belowTwoByteEnd[0x800];

    CodeTables() {
        std::memset(mapped, 0, sizeof mapped);
        std::memset(byteOf, 0, sizeof byteOf);
        for (unsigned b = 0; b < 256; ++b) {
            uint32_t cp = b < 0x80 ? b : kHighHalf[b - 0x80];
            if (cp < 0x80) {
                utf8[b] = cp;
                utf8Len[b] = 1;
            } else if (cp < 0x800) {
                utf8[b] = (0xC0 | (cp >> 6)) | ((0x80 | (cp & 0x3F)) << 8);
                utf8Len[b] = 2;
            } else {
                utf8[b] = (0xE0 | (cp >> 12)) | ((0x80 | ((cp >> 6) & 0x3F)) << 8) | ((0x80 | (cp & 0x3F)) << 16);
                utf8Len[b] = 3;
            }
            byteOf[cp] = static_cast<uint8_t>(b);
            mapped[cp] = true;
        }
        for (unsigned cp = 0; cp < 0x800; ++cp) belowTwoByteEnd[cp] = mapped[cp] ? byteOf[cp] : -1;
    }
};

const CodeTables& Tables() {
    static const CodeTables tables;
    return tables;
}

// Eight bytes at p are all ASCII: the common case, passed over a word at a time.
inline bool Ascii8(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return (w & 0x8080808080808080ull) == 0;
}

// How many of eight bytes have their high bit set; high holds only those bits.
inline unsigned HighCount(uint64_t high) {
    uint32_t n = static_cast<uint32_t>(high >> 7) + static_cast<uint32_t>(high >> 39);  // 0..2 in each byte
    return (n * 0x01010101u) >> 24;
}

size_t Utf8Size(std::string_view text) {
    const CodeTables& t = Tables();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    size_t extra = 0;
    while (end - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        uint64_t high = w & 0x8080808080808080ull;
        if (high & ~(w << 1)) {  // a byte 0x80-0xBF: some of those take three bytes
            for (int k = 0; k < 8; ++k) extra += t.utf8Len[p[k]] - 1;
        } else if (high) {  // only letters 0xC0-0xFF, two bytes each
            extra += HighCount(high);
        }
        p += 8;
    }
    while (p < end) extra += t.utf8Len[*p++] - 1;
    return text.size() + extra;
}

// Writes the UTF-8 form of text to out, which has room for Utf8Size(text) + 3 bytes.
char* ToUtf8(std::string_view text, char* out) {
    const CodeTables& t = Tables();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    // Each byte's form is put as four bytes, the spare ones after a shorter form
    // overwritten next: no branch on the kind of byte, whose mix in Russian text
    // a branch would guess wrong at every change.
    auto put = [&t](char* o, unsigned char c) {
        uint32_t v = t.utf8[c];
        std::memcpy(o, &v, 4);
        return o + t.utf8Len[c];
    };
    for (; end - p >= 8; p += 8) {
        if (Ascii8(p)) {
            std::memcpy(out, p, 8);
            out += 8;
        } else {
            for (int k = 0; k < 8; ++k) out = put(out, p[k]);
        }
    }
    while (p < end) out = put(out, *p++);
    return out;
}

std::string AnsiToUtf8(std::string_view text) {
    std::string out(Utf8Size(text) + 3, '\0');
    out.resize(ToUtf8(text, out.data()) - out.data());
    return out;
}

// Decodes one UTF-8 sequence at s (n bytes available). Returns its length, or 0
// when the sequence is cut off. Malformed bytes decode as themselves.
size_t DecodeUtf8(const unsigned char* s, size_t n, uint32_t& cp) {
    unsigned char c = s[0];
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (len > n) return 0;
    if (len == 1) {
        cp = c;
        return 1;
    }
    cp = c & (0x3F >> (len - 1));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[k] & 0x3F);
    return len;
}

// Appends the 8-bit form of UTF-8 text. A character without a byte becomes "?"
// (for getters) or a character reference (for written XML, where every such
// character stands in text or an attribute value: nothing else of a document can
// get one, since all our input is 8-bit). Returns the bytes consumed; a cut-off
// sequence at the end is left for the next call.
size_t AppendAnsi(std::string& out, const char* data, size_t size, bool asReference) {
    const CodeTables& t = Tables();
    const unsigned char* s = reinterpret_cast<const unsigned char*>(data);
    // No form is longer than its UTF-8 but a reference, which makes room for itself.
    size_t base = out.size();
    out.resize(base + size);
    char* o = out.data() + base;
    size_t i = 0;
    while (i < size) {
        unsigned char c = s[i];
        if (c < 0x80) {
            if (size - i >= 8 && Ascii8(s + i)) {
                std::memcpy(o, s + i, 8);
                o += 8;
                i += 8;
            } else {
                *o++ = static_cast<char>(c);
                ++i;
            }
            continue;
        }
        // A run of two-byte sequences (a Russian word) through one table, with no
        // other test per character.
        if ((c & 0xE0) == 0xC0) {
            size_t from = i;
            while (size - i >= 2) {
                int b = t.belowTwoByteEnd[((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu)];
                if (b < 0) break;
                *o++ = static_cast<char>(b);
                i += 2;
                if (i == size || ((c = s[i]) & 0xE0) != 0xC0) break;
            }
            if (i != from) continue;
        }
        uint32_t cp;
        size_t len = DecodeUtf8(s + i, size - i, cp);
        if (len == 0) break;
        i += len;
        if (cp <= kMaxMapped && t.mapped[cp]) {
            *o++ = static_cast<char>(t.byteOf[cp]);
        } else if (!asReference) {
            *o++ = '?';
        } else {
            std::string ref = "&#" + std::to_string(cp) + ";";
            size_t at = static_cast<size_t>(o - out.data());
            out.resize(at + ref.size() + (size - i));
            std::memcpy(out.data() + at, ref.data(), ref.size());
            o = out.data() + at + ref.size();
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return i;
}

std::string Utf8ToAnsi(const char* s) {
    std::string out;
    AppendAnsi(out, s, std::strlen(s), false);
    return out;
}

class AnsiWriter final : public pugi::xml_writer {
public:
    explicit AnsiWriter(std::string& out) : out_(out) {}
    void write(const void* data, size_t size) override {
        const char* p = static_cast<const char*>(data);
        if (pendingSize_) {  // complete the sequence cut at the end of the last chunk
            while (size && pendingSize_ < sizeof pending_) {
                pending_[pendingSize_++] = *p++;
                --size;
                if (AppendAnsi(out_, pending_, pendingSize_, true) == pendingSize_) {
                    pendingSize_ = 0;
                    break;
                }
            }
        }
        size_t used = AppendAnsi(out_, p, size, true);
        std::memcpy(pending_, p + used, size - used);
        pendingSize_ += size - used;
    }

private:
    std::string& out_;
    char pending_[4] = {};
    size_t pendingSize_ = 0;
};

// Entities, CDATA, comments, processing instructions, the declaration and the
// doctype are kept. Values are read exactly as stored: no end-of-line or
// attribute white-space normalisation, so what was read is what is written back.
// Text made of white space only between elements is layout and is dropped.
constexpr unsigned kParseFlags = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_pi | pugi::parse_comments |
                                 pugi::parse_declaration | pugi::parse_doctype;
constexpr unsigned kWriteFlags = pugi::format_raw | pugi::format_no_declaration;

// ---- the document store ------------------------------------------------------------
// One pugixml document. Nodes without a parent are parked rather than freed, so
// a reference to a node never dangles: elements, texts and the like under the
// "parking" element, the last element at document level before anything parked
// there; declarations and doctypes, which can only stand at document level, after
// it. Everything before the parking element is the document's content.
}  // namespace

struct XmlStore {
    pugi::xml_document doc;
    pugi::xml_node parking;
    // The UTF-8 form of the last text going into the document (see ScratchUtf8).
    std::string scratch;

    void OpenParking() {
        parking = doc.append_child(pugi::node_element);
        parking.set_name("#parking");
    }
    static std::shared_ptr<XmlStore> New() {
        auto s = std::make_shared<XmlStore>();
        s->OpenParking();
        return s;
    }
    bool IsDocument(pugi::xml_node n) const { return n == doc; }
    // Detached: under the parking element, or parked after it at document level.
    bool IsParked(pugi::xml_node n) const {
        pugi::xml_node p = n.parent();
        if (p == parking) return true;
        if (p != doc) return false;
        for (pugi::xml_node q = n.previous_sibling(); q; q = q.previous_sibling())
            if (q == parking) return true;
        return false;
    }
    // The end of n's visible children: the parking element for the document.
    pugi::xml_node ChildrenEnd(pugi::xml_node n) const { return IsDocument(n) ? parking : pugi::xml_node(); }
    static bool DocumentLevelOnly(pugi::xml_node n) {
        return n.type() == pugi::node_declaration || n.type() == pugi::node_doctype;
    }
    // Moves (or copies, from another store) n into the parking area; returns where it went.
    pugi::xml_node Park(pugi::xml_node n, bool copy) {
        if (DocumentLevelOnly(n)) return copy ? doc.append_copy(n) : doc.append_move(n);
        return copy ? parking.append_copy(n) : parking.append_move(n);
    }
};

namespace {

using Store = XmlStore;

// The writer puts comments, processing instructions and the declaration's values
// out as they are: a text that would end its node early is refused.
void CheckContent(pugi::xml_node_type type, std::string_view text) {
    const char* end = type == pugi::node_comment ? "--" : type == pugi::node_pi || type == pugi::node_declaration ? "?>" : nullptr;
    if (end && text.find(end) != std::string_view::npos)
        throw EXmlError(Format("\"%s\" cannot stand in this node", end));
}

[[noreturn]] void ListIndexError(int index) { throw EXmlError(Format("List index out of bounds (%d)", index)); }

// The parser's rule for names (see CheckXmlName), a byte at a time: bit 1 when
// the byte may begin a name, bit 2 when it may stand in one.
struct NameChars {
    uint8_t kind[256] = {};
    constexpr NameChars() {
        for (int c = 0; c < 256; ++c) {
            bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
            bool inside = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
            kind[c] = static_cast<uint8_t>((start ? 1 : 0) | (inside ? 2 : 0));
        }
    }
};
constexpr NameChars kNameChars;

// Every name the writer puts out is checked: a loop over a table is what keeps that cheap.
bool IsXmlName(std::string_view name) {
    if (name.empty() || !(kNameChars.kind[static_cast<unsigned char>(name[0])] & 1)) return false;
    for (unsigned char c : name)
        if (!(kNameChars.kind[c] & 2)) return false;
    return true;
}

// A name a selection may ask for: an XML name that does not begin with ":".
bool IsPlainName(std::string_view name) { return IsXmlName(name) && name[0] != ':'; }

// Pseudo-attributes of a declaration, parsed by the XML parser itself as the
// attributes of a stand-in element.
void SetDeclarationData(pugi::xml_node decl, std::string_view data) {
    pugi::xml_document tmp;
    std::string text = "<d " + AnsiToUtf8(data) + "/>";
    pugi::xml_parse_result r = tmp.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
    if (!r || tmp.first_child().next_sibling() || data.find("?>") != std::string_view::npos)
        throw EXmlError(Format("Invalid XML declaration \"%s\"", data));
    while (decl.first_attribute()) decl.remove_attribute(decl.first_attribute());
    for (pugi::xml_attribute a : tmp.first_child().attributes()) decl.append_attribute(a.name()).set_value(a.value());
}

std::string DeclarationData(pugi::xml_node decl) {
    std::string out;
    for (pugi::xml_attribute a : decl.attributes()) {
        if (!out.empty()) out += ' ';
        out += Utf8ToAnsi(a.name());
        out += "=\"";
        out += Utf8ToAnsi(a.value());
        out += '"';
    }
    return out;
}

pugi::xml_attribute NthAttribute(pugi::xml_node n, int index) {
    if (index >= 0) {
        int k = 0;
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute(), ++k)
            if (k == index) return a;
    }
    ListIndexError(index);
}

void Print(std::string& out, const Store& store, pugi::xml_node n) {
    AnsiWriter writer(out);
    if (store.IsDocument(n)) {
        for (pugi::xml_node c = n.first_child(); c != store.parking; c = c.next_sibling())
            c.print(writer, "", kWriteFlags, pugi::encoding_utf8);
    } else {
        n.print(writer, "", kWriteFlags, pugi::encoding_utf8);
    }
}

std::string ParseErrorText(const char* description, size_t offset, std::string_view source) {
    // The parser's offset counts UTF-8 bytes; find the line and column in the 8-bit text.
    const CodeTables& t = Tables();
    size_t utf8 = 0;
    int line = 1, column = 1;
    for (unsigned char c : source) {
        if (utf8 >= offset) break;
        utf8 += t.utf8Len[c];
        if (c == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return Format("XML parse error: %s (line %d, column %d)", description, line, column);
}

const char kTooDeep[] = "Elements nested deeper than %d levels";

// Finds the first element nested deeper than kXmlMaxDepth: the parser's own
// walk, which like the parser itself nests without recursion.
class DepthCheck final : public pugi::xml_tree_walker {
public:
    pugi::xml_node tooDeep;
    bool for_each(pugi::xml_node& n) override {
        if (depth() < kXmlMaxDepth || n.type() != pugi::node_element) return true;
        tooDeep = n;
        return false;
    }
};

// Parses 8-bit text into a new store.
std::shared_ptr<Store> Parse(std::string_view text) {
    auto store = std::make_shared<Store>();
    size_t size = Utf8Size(text);
    char* buffer = static_cast<char*>(pugi::get_memory_allocation_function()(size + 4));
    if (!buffer) throw std::bad_alloc();
    ToUtf8(text, buffer);
    // The document takes the buffer over, also when parsing fails. As a fragment,
    // text outside any element is kept, so that it can be refused below rather
    // than silently dropped; a text without element is no error.
    pugi::xml_parse_result r = store->doc.load_buffer_inplace_own(buffer, size, kParseFlags | pugi::parse_fragment,
                                                                  pugi::encoding_utf8);
    if (!r) throw EXmlError(ParseErrorText(r.description(), static_cast<size_t>(r.offset), text));
    for (pugi::xml_node c = store->doc.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_pcdata && c.type() != pugi::node_cdata) continue;
        // In-place parsing leaves the value where it stood in the buffer.
        const char* v = c.value();
        while (*v == ' ' || *v == '\t' || *v == '\r' || *v == '\n') ++v;
        size_t offset = v >= buffer && v < buffer + size ? static_cast<size_t>(v - buffer) : 0;
        throw EXmlError(ParseErrorText("Text outside the document element", offset, text));
    }
    DepthCheck check;
    if (!store->doc.traverse(check)) {
        // The element's name stands in the buffer right after its "<".
        const char* name = check.tooDeep.name();
        size_t offset = name > buffer && name < buffer + size ? static_cast<size_t>(name - buffer - 1) : 0;
        throw EXmlError(ParseErrorText(Format(kTooDeep, kXmlMaxDepth).c_str(), offset, text));
    }
    store->OpenParking();
    return store;
}

[[noreturn]] void FileError(const char* what, const std::string& fileName, DWORD code) {
    throw EXmlError(Format("Cannot %s file \"%s\": %s", what, fileName, SysErrorMessage(code)));
}

std::string ReadWholeFile(const std::string& fileName) {
    unique_file f(CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) FileError("open", fileName, GetLastError());
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f.get(), &size)) FileError("read", fileName, GetLastError());
    if (size.QuadPart > 0x7FFFFFFF) FileError("read", fileName, ERROR_FILE_TOO_LARGE);
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(f.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr))
            FileError("read", fileName, GetLastError());
        if (got == 0) break;
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

// The temporary files of a target lie beside it, named after it:
// "<name>.ovx<8 hex digits>.tmp".
constexpr std::string_view kTempTag = ".ovx";
constexpr std::string_view kTempEnd = ".tmp";
constexpr size_t kTempDigits = 8;

std::string TempNameOf(const std::string& fileName, uint32_t unique) {
    return Format("%s%s%.8X%s", fileName, kTempTag, unique, kTempEnd);
}

// Whether found (a name in the target's folder) is a temporary file of the
// target named name. Names are compared as the file system does, ignoring case.
bool IsTempOf(std::string_view found, std::string_view name) {
    if (found.size() != name.size() + kTempTag.size() + kTempDigits + kTempEnd.size()) return false;
    if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, found.data(), static_cast<int>(name.size()), name.data(),
                       static_cast<int>(name.size())) != CSTR_EQUAL)
        return false;
    std::string_view tail = found.substr(name.size());
    std::string_view digits = tail.substr(kTempTag.size(), kTempDigits);
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    return tail.substr(0, kTempTag.size()) == kTempTag && tail.substr(kTempTag.size() + kTempDigits) == kTempEnd &&
           std::all_of(digits.begin(), digits.end(), hex);
}

// Removes the temporary files that saves of fileName left when their process
// ended before the rename. A save still running holds its file open without
// sharing, so its file refuses the deletion and stays; so does anything that
// cannot be deleted, which the next save tries again.
void RemoveLeftTempFiles(const std::string& fileName) {
    size_t slash = fileName.find_last_of("\\/");
    std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
    std::string_view name = std::string_view(fileName).substr(folder.size());
    WIN32_FIND_DATAA found;
    unique_findfile find(FindFirstFileA(Format("%s%s*%s", fileName, kTempTag, kTempEnd).c_str(), &found));
    if (!find) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsTempOf(found.cFileName, name))
            DeleteFileA((folder + found.cFileName).c_str());
    } while (FindNextFileA(find.get(), &found));
}

}  // namespace

void CheckXmlName(std::string_view name) {
    if (!IsXmlName(name)) throw EXmlError(Format("Invalid XML name \"%s\"", name));
}

void CheckXmlDepth(int depth) {
    if (depth > kXmlMaxDepth) throw EXmlError(Format(kTooDeep, kXmlMaxDepth));
}

// A temporary file beside the target, written, flushed, then renamed over the
// target: a failure at any point, or an end without Commit, leaves the former
// file as it was and removes the temporary one. The temporary file is held open
// without sharing from its creation to the rename, so the next save of the same
// target (in any process) can tell a file left by an ended save from one in use.
class XmlReplacingFile {
public:
    explicit XmlReplacingFile(const std::string& fileName) : fileName_(fileName) {
        // A read-only target, or one another program holds open, is refused before
        // anything is written (the rename alone would not refuse it everywhere).
        DWORD attributes = GetFileAttributesA(fileName.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_READONLY) FileError("write", fileName, ERROR_ACCESS_DENIED);
            unique_file probe(CreateFileA(fileName.c_str(), GENERIC_WRITE | DELETE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!probe) FileError("write", fileName, GetLastError());
        }
        RemoveLeftTempFiles(fileName);
        // Names differ by process and by save; one still taken (a file that could
        // not be removed, another process's) moves on to the next.
        static std::atomic<uint32_t> next{0};
        uint32_t unique = (GetCurrentProcessId() << 16) + next++;
        for (uint32_t tries = 0; tries <= 0xFFFF; ++tries, ++unique) {
            tmp_ = TempNameOf(fileName, unique);
            // DELETE access: the rename goes through this handle.
            file_.reset(CreateFileA(tmp_.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
            if (file_ || GetLastError() != ERROR_FILE_EXISTS) break;
        }
        if (!file_) FileError("write", fileName, GetLastError());
    }
    ~XmlReplacingFile() {
        if (file_) Discard();
    }
    XmlReplacingFile(const XmlReplacingFile&) = delete;
    XmlReplacingFile& operator=(const XmlReplacingFile&) = delete;

    void Write(std::string_view bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            DWORD put = 0;
            if (!WriteFile(file_.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &put, nullptr))
                Fail(GetLastError());
            done += put;
        }
    }

    // Renamed through its own handle, so it is never closed under its temporary
    // name, where another save could take it for one left behind.
    void Commit() {
        if (!FlushFileBuffers(file_.get())) Fail(GetLastError());
        std::wstring target = ToWide(fileName_);
        // FILE_RENAME_INFO ends in the name, which the system reads up to a NUL.
        std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
        auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        info->ReplaceIfExists = TRUE;
        info->RootDirectory = nullptr;
        info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
        std::memcpy(info->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
        if (!SetFileInformationByHandle(file_.get(), FileRenameInfo, info, static_cast<DWORD>(buffer.size())))
            Fail(GetLastError());
        file_.reset();
    }

private:
    void Discard() noexcept {
        file_.reset();
        DeleteFileA(tmp_.c_str());
    }
    [[noreturn]] void Fail(DWORD code) {
        Discard();
        FileError("write", fileName_, code);
    }

    std::string fileName_;
    std::string tmp_;
    unique_file file_;
};

namespace {

void ReplaceFile(const std::string& fileName, std::string_view bytes) {
    XmlReplacingFile file(fileName);
    file.Write(bytes);
    file.Commit();
}

// ---- nodes -------------------------------------------------------------------------

// Node and list objects are made and dropped by the ten thousand when a document
// is walked; their small blocks are kept for reuse, since the system heap is slow
// at that rate. Any thread may take and return blocks.
class BlockPool {
public:
    static constexpr size_t kBlock = 64;
    static void* Get(size_t size) {
        if (size <= kBlock) {
            Guard g;
            if (void* p = head_) {
                head_ = *static_cast<void**>(p);
                --count_;
                return p;
            }
        }
        return ::operator new(size <= kBlock ? kBlock : size);
    }
    static void Put(void* p, size_t size) noexcept {
        if (!p) return;
        if (size <= kBlock) {
            Guard g;
            if (count_ < kMaxKept) {
                *static_cast<void**>(p) = head_;
                head_ = p;
                ++count_;
                return;
            }
        }
        ::operator delete(p);
    }
    static void FreeKept() noexcept {
        Guard g;
        while (void* p = head_) {
            head_ = *static_cast<void**>(p);
            ::operator delete(p);
        }
        count_ = 0;
    }

private:
    static constexpr int kMaxKept = 16384;
    struct Guard {
        Guard() noexcept {
            while (InterlockedExchange(&lock_, 1)) YieldProcessor();
        }
        ~Guard() { InterlockedExchange(&lock_, 0); }
    };
    static inline volatile LONG lock_ = 0;
    static inline void* head_ = nullptr;
    static inline int count_ = 0;
};


ComPtr<IXmlNode> MakeNode(const std::shared_ptr<Store>& store, pugi::xml_node n);
ComPtr<IXmlElement> MakeElement(const std::shared_ptr<Store>& store, pugi::xml_node n);

// What every node object holds: its store (kept alive) and its place in it.
class NodeCore {
public:
    virtual ~NodeCore() = default;
    std::shared_ptr<Store> store_;
    pugi::xml_node node_;
};

NodeCore& CoreOf(IXmlNode* node) {
    NodeCore* core = node ? dynamic_cast<NodeCore*>(node) : nullptr;
    if (!core) throw EXmlError("Not a node of this document model");
    return *core;
}

class NodeList final : public Implements<IXmlNodeList> {
public:
    static void* operator new(size_t size) { return BlockPool::Get(size); }
    static void operator delete(void* p, size_t size) noexcept { BlockPool::Put(p, size); }
    NodeList(std::shared_ptr<Store> store, std::vector<pugi::xml_node> items)
        : store_(std::move(store)), items_(std::move(items)) {}
    int GetCount() override { return static_cast<int>(items_.size()); }
    ComPtr<IXmlNode> GetItem(int index) override {
        if (index < 0 || index >= GetCount()) ListIndexError(index);
        return MakeNode(store_, items_[index]);
    }

private:
    std::shared_ptr<Store> store_;
    std::vector<pugi::xml_node> items_;
};

// ---- what node objects and views share ----------------------------------------------

std::string NodeNameOf(pugi::xml_node n) {
    switch (n.type()) {
        case pugi::node_element:
        case pugi::node_pi:
            return Utf8ToAnsi(n.name());
        case pugi::node_declaration:
            return "xml";
        case pugi::node_pcdata:
            return "#text";
        case pugi::node_cdata:
            return "#cdata-section";
        case pugi::node_comment:
            return "#comment";
        case pugi::node_doctype: {
            std::string v = Utf8ToAnsi(n.value());
            return v.substr(0, v.find_first_of(" \t\r\n["));
        }
        default:
            return "#document";
    }
}

XmlNodeType NodeTypeOf(pugi::xml_node n) {
    switch (n.type()) {
        case pugi::node_element: return XML_NODE_ELEMENT;
        case pugi::node_pcdata: return XML_NODE_TEXT;
        case pugi::node_cdata: return XML_NODE_CDATA_SECTION;
        case pugi::node_pi:
        case pugi::node_declaration: return XML_NODE_PROCESSING_INSTRUCTION;
        case pugi::node_comment: return XML_NODE_COMMENT;
        case pugi::node_doctype: return XML_NODE_DOCUMENT_TYPE;
        default: return XML_NODE_DOCUMENT;
    }
}

const char* KindName(pugi::xml_node_type t) {
    switch (t) {
        case pugi::node_element: return "An element";
        case pugi::node_pcdata: return "A text";
        case pugi::node_cdata: return "A CDATA section";
        case pugi::node_comment: return "A comment";
        case pugi::node_pi: return "A processing instruction";
        case pugi::node_declaration: return "The XML declaration";
        case pugi::node_doctype: return "A document type";
        default: return "A document";
    }
}

// The UTF-8 form of 8-bit text, NUL-terminated, in a buffer of the document it
// goes into: building a large tree then converts without an allocation per
// string. Valid until the next call for the same document (which, being
// changed, is in one thread's hands).
const char* ScratchUtf8(Store& store, std::string_view text, size_t& size) {
    std::string& buffer = store.scratch;
    size_t need = Utf8Size(text) + 4;
    if (buffer.size() < need) buffer.resize(need);
    char* end = ToUtf8(text, buffer.data());
    *end = '\0';
    size = static_cast<size_t>(end - buffer.data());
    return buffer.data();
}

// A new last child of parent (before the parking element at document level).
pugi::xml_node NewChildOf(Store& store, pugi::xml_node parent, pugi::xml_node_type type) {
    pugi::xml_node end = store.ChildrenEnd(parent);
    if (end && (type == pugi::node_pcdata || type == pugi::node_cdata))  // no text outside the root
        throw EXmlError(Format("%s cannot be a child of \"%s\"", KindName(type), NodeNameOf(parent)));
    pugi::xml_node n = end ? parent.insert_child_before(type, end) : parent.append_child(type);
    if (!n) throw EXmlError(Format("%s cannot be a child of \"%s\"", KindName(type), NodeNameOf(parent)));
    return n;
}

pugi::xml_node NewElementOf(Store& store, pugi::xml_node parent, std::string_view name) {
    CheckXmlName(name);
    pugi::xml_node n = NewChildOf(store, parent, pugi::node_element);
    size_t size;
    n.set_name(ScratchUtf8(store, name, size));
    return n;
}

pugi::xml_node NewValuedOf(Store& store, pugi::xml_node parent, pugi::xml_node_type type, std::string_view text) {
    CheckContent(type, text);
    pugi::xml_node n = NewChildOf(store, parent, type);
    size_t size;
    const char* value = ScratchUtf8(store, text, size);
    n.set_value(value, size);
    return n;
}

// Replaces the value in place, or appends a new last attribute.
void SetAttrOf(Store& store, pugi::xml_node n, std::string_view name, std::string_view value) {
    if (n.type() != pugi::node_element && n.type() != pugi::node_declaration)
        throw EXmlError(Format("Node \"%s\" cannot hold attributes", NodeNameOf(n)));
    CheckXmlName(name);
    CheckContent(n.type(), value);
    size_t size;
    const char* key = ScratchUtf8(store, name, size);
    pugi::xml_attribute a = n.attribute(key);
    if (!a) a = n.append_attribute(key);
    const char* v = ScratchUtf8(store, value, size);
    a.set_value(v, size);
}

// An element: its direct text and CDATA children, appended to out in order.
void AppendTextsOf(std::string& out, pugi::xml_node n) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            AppendAnsi(out, c.value(), std::strlen(c.value()), false);
}

template <typename I>
class NodeBase : public Implements<I>, public NodeCore {
public:
    static void* operator new(size_t size) { return BlockPool::Get(size); }
    static void operator delete(void* p, size_t size) noexcept { BlockPool::Put(p, size); }
    NodeBase(std::shared_ptr<Store> store, pugi::xml_node n) {
        store_ = std::move(store);
        node_ = n;
    }

    std::string GetNodeName() override { return NodeNameOf(node_); }
    XmlNodeType GetNodeType() override { return NodeTypeOf(node_); }

    std::string GetText() override {
        switch (node_.type()) {
            case pugi::node_element: {
                std::string out;
                AppendTextsOf(out, node_);
                return out;
            }
            case pugi::node_declaration: return DeclarationData(node_);
            case pugi::node_document: return {};
            default: return Utf8ToAnsi(node_.value());
        }
    }

    void SetText(std::string_view text) override {
        switch (node_.type()) {
            case pugi::node_element:
                for (pugi::xml_node c = node_.first_child(); c;) {
                    pugi::xml_node next = c.next_sibling();
                    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) store_->Park(c, false);
                    c = next;
                }
                node_.append_child(pugi::node_cdata).set_value(AnsiToUtf8(text).c_str());
                return;
            case pugi::node_declaration: SetDeclarationData(node_, text); return;
            case pugi::node_document: throw EXmlError("A document has no text of its own");
            default:
                CheckContent(node_.type(), text);
                node_.set_value(AnsiToUtf8(text).c_str());
                return;
        }
    }

    std::string GetXml() override {
        std::string out;
        Print(out, *store_, node_);
        return out;
    }

    ComPtr<IXmlNodeList> GetChildNodes() override {
        std::vector<pugi::xml_node> items;
        pugi::xml_node end = store_->ChildrenEnd(node_);
        for (pugi::xml_node c = node_.first_child(); c != end; c = c.next_sibling()) items.push_back(c);
        return ComPtr<IXmlNodeList>(new NodeList(store_, std::move(items)));
    }

    ComPtr<IXmlNodeList> SelectNodes(std::string_view name) override {
        if (!IsPlainName(name)) throw EXmlError(Format("Selection \"%s\" is not supported", name));
        std::string key = AnsiToUtf8(name);
        std::vector<pugi::xml_node> items;
        pugi::xml_node end = store_->ChildrenEnd(node_);
        for (pugi::xml_node c = node_.first_child(); c != end; c = c.next_sibling())
            if (c.type() == pugi::node_element && key == c.name()) items.push_back(c);
        return ComPtr<IXmlNodeList>(new NodeList(store_, std::move(items)));
    }

    int GetAttrCount() override {
        int n = 0;
        for (pugi::xml_attribute a = node_.first_attribute(); a; a = a.next_attribute()) ++n;
        return n;
    }
    std::string GetAttrName(int index) override { return Utf8ToAnsi(NthAttribute(node_, index).name()); }
    std::string GetAttrValue(int index) override { return Utf8ToAnsi(NthAttribute(node_, index).value()); }

    bool HasAttr(std::string_view name) override { return static_cast<bool>(Attribute(name)); }

    std::string GetAttr(std::string_view name, std::string_view defaultValue) override {
        pugi::xml_attribute a = Attribute(name);
        return a ? Utf8ToAnsi(a.value()) : std::string(defaultValue);
    }

    std::string RequireAttr(std::string_view name) override {
        pugi::xml_attribute a = Attribute(name);
        if (!a) throw EXmlError(Format("Не задан атрибут \"%s\"", name));
        return Utf8ToAnsi(a.value());
    }

    bool GetBoolAttr(std::string_view name, bool defaultValue) override {
        pugi::xml_attribute a = Attribute(name);
        if (!a) return defaultValue;
        std::string v = Utf8ToAnsi(a.value());
        if (v == "1" || EqualsAscii(v, "true")) return true;
        if (v == "0" || EqualsAscii(v, "false")) return false;
        throw EConvertError(Format("'%s' is not a valid boolean value", v));
    }

    int32_t GetIntAttr(std::string_view name, int32_t defaultValue) override {
        pugi::xml_attribute a = Attribute(name);
        return a ? StrToInt(Utf8ToAnsi(a.value())) : defaultValue;
    }

    void SetAttr(std::string_view name, std::string_view value) override { SetAttrOf(*store_, node_, name, value); }

    ComPtr<IXmlElement> AppendElement(std::string_view name) override {
        return MakeElement(store_, NewElementOf(*store_, node_, name));
    }
    ComPtr<IXmlNode> AppendText(std::string_view text) override { return NewValued(pugi::node_pcdata, text); }
    ComPtr<IXmlNode> AppendCDATA(std::string_view text) override { return NewValued(pugi::node_cdata, text); }
    ComPtr<IXmlNode> AppendComment(std::string_view text) override { return NewValued(pugi::node_comment, text); }

    ComPtr<IXmlNode> AppendProcessingInstruction(std::string_view target, std::string_view data) override {
        if (target == "xml") {
            pugi::xml_node n = NewChildOf(*store_, node_, pugi::node_declaration);
            try {
                SetDeclarationData(n, data);
            } catch (...) {
                store_->Park(n, false);
                throw;
            }
            return MakeNode(store_, n);
        }
        CheckContent(pugi::node_pi, data);
        pugi::xml_node n = NewChildOf(*store_, node_, pugi::node_pi);
        n.set_name(AnsiToUtf8(target).c_str());
        n.set_value(AnsiToUtf8(data).c_str());
        return MakeNode(store_, n);
    }

    ComPtr<IXmlNode> AppendChild(IXmlNode* child) override {
        NodeCore& c = CoreOf(child);
        pugi::xml_node end = store_->ChildrenEnd(node_);
        if (end && (c.node_.type() == pugi::node_pcdata || c.node_.type() == pugi::node_cdata))
            throw CannotAppend(c.node_);
        if (c.store_ == store_) {
            pugi::xml_node moved = end ? node_.insert_move_before(c.node_, end) : node_.append_move(c.node_);
            if (!moved) throw CannotAppend(c.node_);
            return ComPtr<IXmlNode>(child);
        }
        pugi::xml_node copy = end ? node_.insert_copy_before(c.node_, end) : node_.append_copy(c.node_);
        if (!copy) throw CannotAppend(c.node_);
        // A move between documents: the original leaves its place and this
        // reference follows the copy.
        c.store_->Park(c.node_, false);
        c.store_ = store_;
        c.node_ = copy;
        return ComPtr<IXmlNode>(child);
    }

    void RemoveChild(IXmlNode* child) override {
        NodeCore* c = child ? dynamic_cast<NodeCore*>(child) : nullptr;
        if (!c || c->store_ != store_ || c->node_.parent() != node_ || c->node_ == store_->parking) return;
        store_->Park(c->node_, false);
    }

    void RemoveAllChildren() override {
        pugi::xml_node end = store_->ChildrenEnd(node_);
        for (pugi::xml_node c = node_.first_child(); c != end;) {
            pugi::xml_node next = c.next_sibling();
            store_->Park(c, false);
            c = next;
        }
    }

    ComPtr<IXmlNode> CloneNode(bool deep) override {
        if (store_->IsDocument(node_)) {
            auto copy = Store::New();
            if (deep)
                for (pugi::xml_node c = node_.first_child(); c != store_->parking; c = c.next_sibling())
                    copy->doc.insert_copy_before(c, copy->parking);
            return MakeNode(copy, copy->doc);
        }
        if (deep || node_.type() != pugi::node_element) return MakeNode(store_, store_->Park(node_, true));
        pugi::xml_node n = store_->parking.append_child(pugi::node_element);
        n.set_name(node_.name());
        for (pugi::xml_attribute a : node_.attributes()) n.append_attribute(a.name()).set_value(a.value());
        return MakeNode(store_, n);
    }

protected:
    void* FindInterface(const GUID& iid) noexcept override {
        if (SameGuid(iid, IXmlNode::Guid()) || SameGuid(iid, IID_IUnknown)) return static_cast<IXmlNode*>(this);
        if (SameGuid(iid, I::Guid()) && (!std::is_same_v<I, IXmlElement> || node_.type() == pugi::node_element))
            return static_cast<I*>(this);
        return nullptr;
    }

private:
    pugi::xml_attribute Attribute(std::string_view name) const {
        return node_.attribute(AnsiToUtf8(name).c_str());
    }

    static bool EqualsAscii(const std::string& a, const char* b) {
        size_t n = std::strlen(b);
        if (a.size() != n) return false;
        for (size_t k = 0; k < n; ++k)
            if ((a[k] | 0x20) != b[k]) return false;
        return true;
    }

    EXmlError CannotAppend(pugi::xml_node child) {
        return EXmlError(Format("%s cannot be a child of \"%s\" here", KindName(child.type()), GetNodeName()));
    }

    ComPtr<IXmlNode> NewValued(pugi::xml_node_type type, std::string_view text) {
        return MakeNode(store_, NewValuedOf(*store_, node_, type, text));
    }
};

class Node final : public NodeBase<IXmlElement> {
public:
    using NodeBase::NodeBase;
};

class Document final : public NodeBase<IXmlDocument> {
public:
    using NodeBase::NodeBase;

    ComPtr<IXmlElement> GetDocumentElement() override {
        for (pugi::xml_node c = node_.first_child(); c != store_->parking; c = c.next_sibling())
            if (c.type() == pugi::node_element) return MakeElement(store_, c);
        return nullptr;
    }

    // Nodes of the former content stay valid: they keep the former store.
    void LoadXML(std::string_view text) override {
        store_ = Parse(text);
        node_ = store_->doc;
    }

    void Load(const std::string& fileName) override { LoadXmlFileText(this, fileName, ReadWholeFile(fileName)); }

    void Save(const std::string& fileName) override { ReplaceFile(fileName, GetXml()); }
};

ComPtr<IXmlNode> MakeNode(const std::shared_ptr<Store>& store, pugi::xml_node n) {
    if (n.type() == pugi::node_document) return ComPtr<IXmlNode>(new Document(store, n));
    return ComPtr<IXmlNode>(new Node(store, n));
}

ComPtr<IXmlElement> MakeElement(const std::shared_ptr<Store>& store, pugi::xml_node n) {
    return ComPtr<IXmlElement>(new Node(store, n));
}

}  // namespace

void FreeXmlBlockPool() noexcept { BlockPool::FreeKept(); }

// ---- views -----------------------------------------------------------------------------

XmlAttrView XmlAttrView::Next() const noexcept {
    XmlAttrView v;
    v.attr_ = pugi::xml_attribute(attr_).next_attribute().internal_object();
    return v;
}

namespace {

// The 8-bit form of UTF-8 text of a document: the text itself when it is plain
// ASCII, which is the same in both, else its conversion in buffer.
std::string_view AnsiView(const char* text, std::string& buffer) {
    // The length and whether any byte is not ASCII in one pass: most texts here
    // are a few bytes long, for which a loop beats the C library's strlen.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t n = 0;
    unsigned char any = 0;
    for (; p[n]; ++n) any |= p[n];
    if (any < 0x80) return std::string_view(text, n);
    buffer.clear();
    AppendAnsi(buffer, text, n, false);
    return buffer;
}

}  // namespace

std::string_view XmlAttrView::Name(std::string& buffer) const {
    return AnsiView(pugi::xml_attribute(attr_).name(), buffer);
}

std::string_view XmlAttrView::Value(std::string& buffer) const {
    return AnsiView(pugi::xml_attribute(attr_).value(), buffer);
}

XmlNodeView::XmlNodeView(IXmlNode* node) {
    NodeCore& core = CoreOf(node);
    store_ = core.store_.get();
    node_ = core.node_.internal_object();
}

XmlNodeType XmlNodeView::Type() const noexcept { return NodeTypeOf(pugi::xml_node(node_)); }

std::string_view XmlNodeView::Name(std::string& buffer) const {
    pugi::xml_node n(node_);
    if (n.type() == pugi::node_element) return AnsiView(n.name(), buffer);
    buffer = NodeNameOf(n);
    return buffer;
}

std::string_view XmlNodeView::Text(std::string& buffer) const {
    pugi::xml_node n(node_);
    switch (n.type()) {
        case pugi::node_element:
            buffer.clear();
            AppendTextsOf(buffer, n);
            return buffer;
        case pugi::node_pcdata:
        case pugi::node_cdata:
            return AnsiView(n.value(), buffer);
        default:
            return {};
    }
}

XmlAttrView XmlNodeView::FirstAttr() const noexcept {
    XmlAttrView v;
    v.attr_ = pugi::xml_node(node_).first_attribute().internal_object();
    return v;
}

XmlNodeView XmlNodeView::FirstChild() const noexcept {
    pugi::xml_node c = pugi::xml_node(node_).first_child();
    return {store_, c == store_->parking ? nullptr : c.internal_object()};
}

XmlNodeView XmlNodeView::NextSibling() const noexcept {
    pugi::xml_node n(node_);
    pugi::xml_node c = n.next_sibling();
    if (c == store_->parking || store_->IsParked(n)) return {store_, nullptr};
    return {store_, c.internal_object()};
}

XmlNodeView XmlNodeView::AppendElement(std::string_view name) const {
    return {store_, NewElementOf(*store_, pugi::xml_node(node_), name).internal_object()};
}

void XmlNodeView::SetAttr(std::string_view name, std::string_view value) const {
    SetAttrOf(*store_, pugi::xml_node(node_), name, value);
}

void XmlNodeView::AppendCDATA(std::string_view text) const {
    NewValuedOf(*store_, pugi::xml_node(node_), pugi::node_cdata, text);
}

// ---- text writer -------------------------------------------------------------------------
// The writer's output is the document model's: names as they stand (each an XML
// name, as the model's are), attribute values escaped as the XML library escapes
// them, CDATA split where "]]>" would end it; every text ends at a NUL, as a
// node's does.

// The buffer grows in large steps: byte-sized appends to a string would cost
// more than the writing itself.
char* XmlTextWriter::Grow(size_t n) {
    constexpr size_t kStep = 64 * 1024;
    if (toFile_ && used_ >= kStep) Flush();
    if (out_.size() - used_ < n) out_.resize(std::max(out_.size() * 2, used_ + n + kStep));
    return out_.data() + used_;
}

XmlTextWriter::XmlTextWriter() = default;

XmlTextWriter::XmlTextWriter(const std::string& fileName) : fileName_(fileName), toFile_(true) {}

XmlTextWriter::~XmlTextWriter() = default;

// What has been written goes to the file, which is opened on the first call:
// a small text touches the file system only once it is complete.
void XmlTextWriter::Flush() {
    if (!file_) file_ = std::make_unique<XmlReplacingFile>(fileName_);
    file_->Write(std::string_view(out_.data(), used_));
    used_ = 0;
}

void XmlTextWriter::Commit() {
    if (!toFile_) throw EXmlError("The text has no file to go to");
    Flush();
    file_->Commit();
    file_.reset();
}

// Copies n bytes. Most texts here are a few bytes long, for which a loop is
// faster than a call of the C library's memcpy.
inline char* CopyTo(char* o, const char* p, size_t n) {
    if (n > 32) {
        std::memcpy(o, p, n);
        return o + n;
    }
    for (const char* end = p + n; p != end;) *o++ = *p++;
    return o;
}

void XmlTextWriter::Put(std::string_view text) {
    CopyTo(Room(text.size()), text.data(), text.size());
    used_ += text.size();
}

void XmlTextWriter::PutAttr(std::string_view name, std::string_view value) {
    char* o = Room(name.size() + 6 * value.size() + 4);  // "&quot;" is the longest form of a byte
    *o++ = ' ';
    o = CopyTo(o, name.data(), name.size());
    *o++ = '=';
    *o++ = '"';
    for (char ch : value) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != '"' && c != '&' && c != '<') {
            *o++ = ch;
            continue;
        }
        if (c == 0) break;  // the value ends at a NUL
        const char* form;
        switch (c) {
            case '"': form = "&quot;"; break;
            case '&': form = "&amp;"; break;
            case '<': form = "&lt;"; break;
            default:  // control characters as two-digit references
                o[0] = '&';
                o[1] = '#';
                o[2] = static_cast<char>('0' + c / 10);
                o[3] = static_cast<char>('0' + c % 10);
                o[4] = ';';
                o += 5;
                continue;
        }
        while (*form) *o++ = *form++;
    }
    *o++ = '"';
    used_ = static_cast<size_t>(o - out_.data());
}

void XmlTextWriter::Declaration(std::initializer_list<std::pair<std::string_view, std::string_view>> attrs) {
    for (const auto& a : attrs) {
        CheckXmlName(a.first);
        CheckContent(pugi::node_declaration, a.second);
    }
    Put("<?xml");
    for (const auto& a : attrs) PutAttr(a.first, a.second);
    Put("?>");
}

void XmlTextWriter::CloseStartTag() {
    if (!startTagOpen_) return;
    Put(">");
    startTagOpen_ = false;
}

void XmlTextWriter::BeginElement(std::string_view name) {
    CheckXmlName(name);
    CloseStartTag();
    starts_.push_back(names_.size());
    names_.append(name);
    char* o = Room(name.size() + 1);
    *o++ = '<';
    used_ = static_cast<size_t>(CopyTo(o, name.data(), name.size()) - out_.data());
    startTagOpen_ = true;
}

void XmlTextWriter::Attr(std::string_view name, std::string_view value) {
    if (!startTagOpen_) throw EXmlError("An attribute cannot follow the content of its element");
    CheckXmlName(name);
    PutAttr(name, value);
}

void XmlTextWriter::CDATA(std::string_view text) {
    CloseStartTag();
    // One pass to the NUL that ends the text, splitting at each "]]>".
    size_t from = 0, k = 0;
    for (; k < text.size() && text[k] != '\0'; ++k) {
        if (text[k] == ']' && k + 2 < text.size() && text[k + 1] == ']' && text[k + 2] == '>') {
            PutCDATA(text.substr(from, k + 2 - from));
            from = k + 2;
        }
    }
    PutCDATA(text.substr(from, k - from));
}

void XmlTextWriter::PutCDATA(std::string_view text) {
    char* o = Room(text.size() + 12);
    o = CopyTo(o, "<![CDATA[", 9);
    o = CopyTo(o, text.data(), text.size());
    o = CopyTo(o, "]]>", 3);
    used_ = static_cast<size_t>(o - out_.data());
}

void XmlTextWriter::EndElement() {
    if (starts_.empty()) return;
    if (startTagOpen_) {
        Put("/>");
        startTagOpen_ = false;
    } else {
        std::string_view name = std::string_view(names_).substr(starts_.back());
        char* o = Room(name.size() + 3);
        *o++ = '<';
        *o++ = '/';
        o = CopyTo(o, name.data(), name.size());
        *o++ = '>';
        used_ = static_cast<size_t>(o - out_.data());
    }
    names_.resize(starts_.back());
    starts_.pop_back();
}

ComPtr<IXmlDocument> CreateXmlDocument() {
    auto store = Store::New();
    return MakeNode(store, store->doc).As<IXmlDocument>();
}

ComPtr<IXmlDocument> CreateXmlDocument(std::string_view rootName, std::string_view version,
                                       std::string_view encoding) {
    ComPtr<IXmlDocument> doc = CreateXmlDocument();
    ComPtr<IXmlNode> decl = doc->AppendProcessingInstruction("xml", "version=\"1.0\"");
    decl->SetAttr("version", version);
    decl->SetAttr("encoding", encoding);
    if (!rootName.empty()) doc->AppendElement(rootName);
    return doc;
}

std::string ReadXmlFile(const std::string& fileName) { return ReadWholeFile(fileName); }

void LoadXmlFileText(IXmlDocument* doc, const std::string& fileName, std::string_view text) {
    try {
        doc->LoadXML(text);
    } catch (EXmlError& e) {
        e.SetMessage(fileName + ": " + e.Message());
        throw;
    }
}

ComPtr<IXmlElement> CreateXmlElement(std::string_view name) {
    CheckXmlName(name);
    auto store = Store::New();
    pugi::xml_node n = store->parking.append_child(pugi::node_element);
    n.set_name(AnsiToUtf8(name).c_str());
    return MakeElement(store, n);
}

}  // namespace rtl
