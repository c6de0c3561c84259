// Request documents: loading, placeholders, the active elements and the
// parameter sets that a registrator derives from one element.
#include <windows.h>

#include <unordered_map>

#include "admin/OrvellaDbRegistrators.h"
#include "ovlib/ArrayUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace admin {

using rtl::ComPtr;
using rtl::IXmlNode;

namespace {

constexpr char kOdbcDsn[] = "ODBC DSN";

// ---- UTF-8 request files ------------------------------------------------------
// The XML layer reads every file as Windows-1251 bytes. A request saved in UTF-8
// is converted first, so its texts reach the server as the author wrote them.

constexpr UINT kWindows1251 = 1251;

bool IsAscii(std::string_view bytes) {
    for (unsigned char c : bytes)
        if (c >= 0x80) return false;
    return true;
}

bool SameAsciiText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
}

// The declaration of a parsed document names UTF-8.
bool DeclaresUtf8(rtl::IXmlDocument* doc) {
    auto children = doc->GetChildNodes();
    if (children->GetCount() == 0) return false;
    auto first = children->GetItem(0);
    return first->GetNodeType() == rtl::XML_NODE_PROCESSING_INSTRUCTION && first->GetNodeName() == "xml" &&
           SameAsciiText(first->GetAttr("encoding"), "utf-8");
}

// UTF-16 of UTF-8 bytes; false when they are not valid UTF-8.
bool DecodeUtf8(std::string_view bytes, std::wstring& wide) {
    wide.clear();
    if (bytes.empty()) return true;
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return false;
    wide.resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                               n) == n;
}

// The byte of each character that Windows-1251 has, taken from the code page
// itself, so no character is replaced by a look-alike.
const std::unordered_map<wchar_t, char>& Windows1251Bytes() {
    static const std::unordered_map<wchar_t, char> bytes = [] {
        std::unordered_map<wchar_t, char> map;
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            wchar_t w;
            if (MultiByteToWideChar(kWindows1251, 0, &c, 1, &w, 1) == 1) map.emplace(w, c);
        }
        return map;
    }();
    return bytes;
}

std::string ToWindows1251(const std::string& fileName, const std::wstring& wide) {
    const auto& bytes = Windows1251Bytes();
    std::string out(wide.size(), '\0');
    for (size_t i = 0; i < wide.size(); ++i) {
        auto found = bytes.find(wide[i]);
        if (found != bytes.end()) {
            out[i] = found->second;
            continue;
        }
        uint32_t cp = static_cast<uint16_t>(wide[i]);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < wide.size())
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint16_t>(wide[i + 1]) - 0xDC00);
        int line = 1, column = 1;
        for (size_t k = 0; k < i; ++k) {
            if (wide[k] == L'\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw rtl::EXmlError(rtl::Format("%s: the character U+%.4X (line %d, column %d) has no Windows-1251 form",
                                         fileName, cp, line, column));
    }
    return out;
}

// Loads a request file: as Windows-1251 bytes, unless a byte-order mark or the
// declaration says UTF-8 and the bytes are UTF-8. A file declared UTF-8 whose
// bytes are not UTF-8 was written in Windows-1251 under a wrong declaration and
// is read as it always was.
void LoadRequestFile(rtl::IXmlDocument* doc, const std::string& fileName) {
    const std::string bytes = rtl::ReadXmlFile(fileName);
    std::wstring wide;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        if (!DecodeUtf8(std::string_view(bytes).substr(3), wide))
            throw rtl::EXmlError(fileName + ": the file begins with the UTF-8 byte-order mark but is not UTF-8");
        rtl::LoadXmlFileText(doc, fileName, ToWindows1251(fileName, wide));
        return;
    }
    rtl::LoadXmlFileText(doc, fileName, bytes);
    if (!IsAscii(bytes) && DeclaresUtf8(doc) && DecodeUtf8(bytes, wide))
        rtl::LoadXmlFileText(doc, fileName, ToWindows1251(fileName, wide));
}

// ---- placeholders --------------------------------------------------------------

struct Macro {
    std::string pattern;  // "%NAME%", upper-case
    std::string value;
};
using Macros = std::vector<Macro>;

// Replaces every occurrence of m's pattern in s ignoring case by the code
// page's rules; upper is s in upper case and follows it. False when none was there.
bool ReplaceMacro(std::string& s, std::string& upper, const Macro& m) {
    size_t at = upper.find(m.pattern);
    if (at == std::string::npos) return false;
    std::string out;
    size_t from = 0;
    for (; at != std::string::npos; at = upper.find(m.pattern, from)) {
        out.append(s, from, at - from);
        out += m.value;
        from = at + m.pattern.size();
    }
    out.append(s, from, std::string::npos);
    s = std::move(out);
    upper = rtl::AnsiUpperCase(s);
    return true;
}

// Entry after entry, each on the result of the ones before: a placeholder that a
// value brings in is filled only by a later entry.
std::string ExpandMacros(std::string s, const Macros& macros) {
    std::string upper = rtl::AnsiUpperCase(s);
    for (const Macro& m : macros) {
        if (s.find('%') == std::string::npos) break;
        ReplaceMacro(s, upper, m);
    }
    return s;
}

// The node's attributes, then each child element's own subtree and text. Values
// are replaced in the parsed document, so whatever a value holds stays text.
void ExpandNodeMacros(IXmlNode* node, const Macros& macros) {
    const int attrs = node->GetAttrCount();
    for (int i = 0; i < attrs; ++i) {
        const std::string value = node->GetAttrValue(i);
        if (value.find('%') != std::string::npos) node->SetAttr(node->GetAttrName(i), ExpandMacros(value, macros));
    }
    auto children = node->GetChildNodes();
    const int count = children->GetCount();
    for (int i = 0; i < count; ++i) {
        auto child = children->GetItem(i);
        if (child->GetNodeType() != rtl::XML_NODE_ELEMENT) continue;
        ExpandNodeMacros(child.get(), macros);
        const std::string text = child->GetText();
        if (text.find('%') != std::string::npos) child->SetText(ExpandMacros(text, macros));
    }
}

// The first direct child named name, or none.
ComPtr<IXmlNode> FirstChild(IXmlNode* element, const char* name) {
    auto list = element->SelectNodes(name);
    return list->GetCount() > 0 ? list->GetItem(0) : nullptr;
}

ComPtr<ovlib::IXMLParams> SemDataOf(IXmlNode* element, ComPtr<IXmlNode>& semData) {
    semData = FirstChild(element, "SemData");
    return semData ? ovlib::CreateXMLParams(semData, "Param", "Name") : nullptr;
}

}  // namespace

ComPtr<rtl::IXmlDocument> TDbRegistrator::LoadRequest(const std::string& request, const std::string& params) {
    auto doc = rtl::CreateXmlDocument();
    if (ovlib::FileExists(request))
        LoadRequestFile(doc.get(), request);
    else
        doc->LoadXML(request);
    if (!doc->GetDocumentElement()) throw rtl::Exception("Can't find document element");
    ApplyRequestParams(doc.get(), params);
    return doc;
}

void TDbRegistrator::ApplyRequestParams(rtl::IXmlDocument* document, const std::string& params) {
    if (params.empty()) return;
    auto root = document->GetDocumentElement();
    if (!root) return;
    ovlib::TStrDictionary dictionary;
    dictionary.SetText(params, params.find("\r\n") != std::string::npos ? "\r\n" : ";");
    if (dictionary.Count() > 0) dictionary.Sort();
    Macros macros;
    for (int32_t i = 0; i < dictionary.Count(); ++i) {
        std::string pattern = "%";
        pattern += dictionary.Names(i);
        pattern += '%';
        macros.push_back({rtl::AnsiUpperCase(std::move(pattern)), dictionary.Values(i)});
    }
    ExpandNodeMacros(root.get(), macros);
}

TXmlElementList TDbRegistrator::GetActiveElements(const std::string& request, const std::string& params,
                                                  const char* name) {
    auto doc = LoadRequest(request, params);
    auto list = doc->GetDocumentElement()->SelectNodes(name);
    const int count = list->GetCount();
    TXmlElementList elements;
    elements.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) elements.push_back(list->GetItem(i));
    // "Active" is read from the last element to the first (so of two bad values
    // the later one is reported), then the kept ones close up in one pass.
    std::vector<char> active(static_cast<size_t>(count));
    for (int i = count - 1; i >= 0; --i)
        active[static_cast<size_t>(i)] = elements[static_cast<size_t>(i)]->GetBoolAttr("Active", true);
    size_t kept = 0;
    for (size_t i = 0; i < elements.size(); ++i)
        if (active[i]) elements[kept++] = std::move(elements[i]);
    elements.resize(kept);
    return elements;
}

TXmlElementList TDbRegistrator::GetRegisterDbElements(const std::string& request, const std::string& params) {
    return GetActiveElements(request, params, "RegisterDb");
}

TXmlElementList TDbRegistrator::GetUnRegisterDbElements(const std::string& request, const std::string& params) {
    return GetActiveElements(request, params, "UnRegisterDb");
}

std::string TDbRegistrator::RequireDbId(IXmlNode* element) {
    std::string id = element->RequireAttr("ID");
    if (id.empty()) throw rtl::EXmlError(rtl::Format("Не задан атрибут \"%s\"", "ID"));
    return id;
}

ComPtr<IConnParams> TDbRegistrator::GetSpatialParams(IXmlNode* element) {
    auto spatial = FirstChild(element, "SpatialData");
    if (!spatial) return nullptr;
    auto items = ovlib::CreateXMLParams(spatial, "Param", "Name");
    auto params = CreateConnParams();
    const int32_t count = items->GetCount();
    for (int32_t i = 0; i < count; ++i) params->SetValue(items->GetName(i), items->GetStr(i, ""));
    return params;
}

ComPtr<ovlib::IXMLParams> TDbRegistrator::GetDsnParams(IXmlNode* element, const std::string& dbId,
                                                       std::string& dsnName) {
    dsnName.clear();
    ComPtr<IXmlNode> semData;
    auto sem = SemDataOf(element, semData);
    if (!sem || !sem->Exists(kOdbcDsn) || !sem->HasParams(kOdbcDsn)) return nullptr;
    dsnName = sem->GetStr(kOdbcDsn, "DSN");
    auto dsn = sem->GetParams(kOdbcDsn, false);
    dsn->SetStr("OrvellaDBID", dbId);
    return dsn;
}

ComPtr<ovlib::IXMLParams> TDbRegistrator::MakeSemLocation(IXmlNode* element, const std::string& dsnName) {
    ComPtr<IXmlNode> semData;
    auto sem = SemDataOf(element, semData);
    const int32_t count = sem ? sem->GetCount() : 0;
    if (count == 0) return nullptr;
    const std::string driver = semData->RequireAttr("Driver");
    auto location = ovlib::CreateXMLParams(ComPtr<IXmlNode>(rtl::CreateXmlElement("sem-location")), "param", "name");
    location->GetNode()->SetAttr("driver", driver);
    for (int32_t i = 0; i < count; ++i) location->SetStr(sem->GetName(i), sem->GetStr(i, ""));
    if (!dsnName.empty() && sem->Exists(kOdbcDsn)) location->SetStr(kOdbcDsn, dsnName);
    return location;
}

std::string TDbRegistrator::CreateSystemDsn(ovlib::IXMLParams* dsnParams, const std::string& name) {
    const std::string unique = ovlib::MakeUniqueDsnName(name, ovlib::TOdbcDsnKind::System);
    return ovlib::CreateOdbcDsn(unique, ovlib::TOdbcDsnKind::System, dsnParams);
}

void TDbRegistrator::DeleteDsnIfExists(const std::string& name, ovlib::TOdbcDsnKind kind) {
    if (ovlib::OdbcDsnExists(name, kind)) ovlib::DeleteOdbcDsn(name, kind);
}

}  // namespace admin
