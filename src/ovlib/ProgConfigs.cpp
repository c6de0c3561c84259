#include "ovlib/ProgConfigs.h"

#include <windows.h>
#include <shlobj.h>

#include <tuple>

#include "ovlib/AStrUtils.h"
#include "ovlib/GisLogs.h"
#include "ovlib/OvSysUtils.h"
#include "ovlib/XStrUtils.h"

namespace ovlib {

namespace {

const char kClosedForRead[] = "Ошибка чтения/записи: конфигурационный файл \"%s\" закрыт";
const char kClosedForWrite[] = "Ошибка записи, конфигурационный файл закрыт.";
const char kControlChars[] = "Строковой атрибут \"%s\" не может содержать спец. символы.";

void Report(const std::string& text, TConfigErrorMode mode) {
    switch (mode) {
        case cemMessageBox:
            MessageBoxA(nullptr, text.c_str(), "Ошибка", MB_ICONERROR | MB_SETFOREGROUND);
            break;
        case cemRaise:
            throw EConfigError(text);
        case cemLog:
            if (TLogFile* log = ErrorLog()) log->Write(rtl::Format("ProgConfig: %s", text));
            break;
        default:
            break;
    }
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/:");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool IsPrintableAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x7F) return false;
    return true;
}

// Attribute names ignoring case by the user's locale. Names of printable ASCII
// (nearly all of them) are the same exactly when they are letter for letter the
// same but for case, so they are compared directly, which is many times faster
// than asking the system; others, which the locale may weigh otherwise, are not.
bool SameAttrName(std::string_view a, std::string_view b) {
    if (IsPrintableAscii(a) && IsPrintableAscii(b)) {
        if (a.size() != b.size()) return false;
        for (size_t k = 0; k < a.size(); ++k) {
            char x = a[k], y = b[k];
            if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
            if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
            if (x != y) return false;
        }
        return true;
    }
    return CompareText(std::string(a), std::string(b)) == 0;
}

// The stored text that stands for no value; sizes first, which sets most texts apart at once.
bool IsNullText(std::string_view value) { return value == std::string_view(XStrNull); }

}  // namespace

void ReportConfigError(std::string_view fmt, std::initializer_list<rtl::FormatArg> args, TConfigErrorMode mode) {
    Report(rtl::FormatList(fmt, args), mode);
}

void ReportConfigException(const rtl::Exception& e, TConfigErrorMode mode) { Report(e.Message(), mode); }

TConfigElement* TConfigElementList::Items(int index) const {
    return static_cast<TConfigElement*>(TRefObjectList::Items(index));
}

// ---- TConfigElement ------------------------------------------------------------------

TConfigElement::TConfigElement(TProgConfig* config, std::string name)
    : TRefObject("TConfigElement"), Name(std::move(name)) {
    if (config) config->AddRef();  // a counted reference, as AssignRef takes it
    config_ = config;
    ErrorMode = config ? config->ErrorMode : cemNone;
}

TConfigElement::~TConfigElement() {
    try {
        children_.Clear();  // before the configuration goes
        ReleaseConfig();
    } catch (...) {  // a broken count is no reason to leave a destructor by an exception
    }
}

void TConfigElement::ReleaseLinks() {
    ErrorMode = cemLog;
    ReleaseConfig();
    children_.Clear();
    attrs_.clear();
}

// ReleaseRef on the configuration, which is known to be counted.
void TConfigElement::ReleaseConfig() {
    if (!config_) return;
    config_->Release();
    config_ = nullptr;
}

TConfigElement* TConfigElement::AddChild(const std::string& name) {
    rtl::CheckXmlName(name);
    return NewChild(name);
}

// A tree the next load would refuse is never made: the walks over it recurse
// once per level, and a file that does not load is never saved again.
TConfigElement* TConfigElement::NewChild(const std::string& name) {
    rtl::CheckXmlDepth(depth_ + 1);
    auto* child = new TConfigElement(config_, name);
    child->depth_ = depth_ + 1;
    children_.Add(child);
    return child;
}

void TConfigElement::RemoveChild(TConfigElement* child) {
    MarkModified();
    children_.Remove(child);
}

void TConfigElement::DeleteChild(int index) {
    MarkModified();
    children_.Delete(index);
}

std::string TConfigElement::AttrName(int index) const {
    if (index < 0 || index >= AttrCount()) throw rtl::Exception(rtl::Format("List index out of bounds (%d)", index));
    return std::string(attrs_[static_cast<size_t>(index)].first);
}

int TConfigElement::IndexOfAttr(std::string_view name) const {
    for (size_t k = 0; k < attrs_.size(); ++k)
        if (SameAttrName(attrs_[k].first, name)) return static_cast<int>(k);
    return -1;
}

std::string TConfigElement::GetAttrRaw(const std::string& name) const {
    int k = IndexOfAttr(name);
    return k < 0 ? std::string() : std::string(attrs_[static_cast<size_t>(k)].second);
}

void TConfigElement::SetAttrRaw(const std::string& name, const std::string& value) {
    rtl::CheckXmlName(name);
    StoreAttr(name, value);
}

void TConfigElement::StoreAttr(std::string_view name, std::string_view value) {
    MarkModified();
    int k = IndexOfAttr(name);
    if (k >= 0) {
        if (value.empty()) {
            attrs_.erase(attrs_.begin() + k);
        } else {
            Attr& a = attrs_[static_cast<size_t>(k)];
            a.first.assign(name);
            a.second.assign(value);
        }
    } else if (!value.empty()) {
        attrs_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value));
    }
}

bool TConfigElement::AttrIs(std::string_view name, std::string_view value) const {
    int k = IndexOfAttr(name);
    std::string_view stored = k < 0 ? std::string_view() : std::string_view(attrs_[static_cast<size_t>(k)].second);
    return (IsNullText(stored) ? std::string_view() : stored) == value;
}

std::string TConfigElement::GetAttrString(const std::string& name, const std::string& defaultValue) const {
    int k = IndexOfAttr(name);
    if (k < 0) return defaultValue;
    const SmallBlockString& v = attrs_[static_cast<size_t>(k)].second;
    return IsNullText(v) ? defaultValue : std::string(v);
}

void TConfigElement::SetAttrString(const std::string& name, const std::string& value) {
    rtl::CheckXmlName(name);
    for (unsigned char c : value)
        if (c < 32) ReportConfigError(kControlChars, {name}, ErrorMode);
    StoreAttr(name, value);
}

int32_t TConfigElement::GetAttrInteger(const std::string& name, int32_t defaultValue) {
    int k = IndexOfAttr(name);
    if (k < 0) return defaultValue;
    try {
        return XStrToIntDef(std::string(attrs_[static_cast<size_t>(k)].second), defaultValue);
    } catch (const rtl::Exception& e) {
        ReportConfigException(e, ErrorMode);
        return defaultValue;
    }
}

void TConfigElement::SetAttrBoolean(const std::string& name, bool value) { SetAttrRaw(name, value ? "1" : "0"); }

int TConfigElement::GetAttrBinarySize(const std::string& name) const {
    int k = IndexOfAttr(name);
    return k < 0 ? 0 : static_cast<int>(attrs_[static_cast<size_t>(k)].second.size() / 2);
}

bool TConfigElement::GetAttrBinary(const std::string& name, uint8_t* buffer, int size) {
    int k = IndexOfAttr(name);
    if (k < 0) return false;
    try {
        return HexToBin(buffer, size, std::string(attrs_[static_cast<size_t>(k)].second));
    } catch (const rtl::Exception& e) {
        ReportConfigException(e, ErrorMode);
        return false;
    }
}

bool TConfigElement::GetAttrScrambled(const std::string& name, std::string& value) {
    constexpr int kBlock = 256;
    value.clear();
    int n = GetAttrBinarySize(name);
    std::vector<uint8_t> buffer(static_cast<size_t>(n));
    if (!GetAttrBinary(name, buffer.data(), n) || n < kBlock) return false;
    for (int p = 4; p < kBlock; ++p) buffer[p] ^= buffer[p % 4];
    size_t length = buffer[4];
    // The length byte must keep the text inside the block.
    if (5 + length > static_cast<size_t>(kBlock)) return false;
    value.assign(reinterpret_cast<const char*>(buffer.data() + 5), length);
    return true;
}

void TConfigElement::SetText(const std::string& value) {
    MarkModified();
    text_.assign(value);
}

void TConfigElement::ClearContent() {
    MarkModified();
    attrs_.clear();
    children_.Clear();
    text_.clear();
}

void TConfigElement::MarkModified() {
    if (config_)
        config_->Modified = true;
    else
        ReportConfigError(kClosedForWrite, {}, ErrorMode);
}

TConfigElement* TConfigElement::FindChild(const std::string& name, bool create) {
    for (int i = 0; i < children_.Count(); ++i)
        if (TConfigElement* c = children_.Items(i); c && c->Name == name) return c;
    return create ? AddChild(name) : nullptr;
}

TConfigElement* TConfigElement::FindPath(const std::string& path, bool create) { return WalkPath(path, create, 0); }

TConfigElement* TConfigElement::WalkPath(const std::string& path, bool create, int levelsBelow) {
    std::vector<std::string> steps;  // the names up to the first empty one
    for (size_t start = 0;;) {
        size_t slash = path.find('/', start);
        std::string step = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (step.empty()) break;
        steps.push_back(std::move(step));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    TConfigElement* e = this;
    size_t k = 0;
    for (TConfigElement* c; k < steps.size() && (c = e->FindChild(steps[k], false)) != nullptr; ++k) e = c;
    if (k == steps.size()) return e;
    if (!create) return nullptr;
    // What is missing is made only when all of it can be.
    rtl::CheckXmlDepth(e->depth_ + static_cast<int>(steps.size() - k) + levelsBelow);
    for (size_t j = k; j < steps.size(); ++j) rtl::CheckXmlName(steps[j]);
    for (; k < steps.size(); ++k) e = e->AddChild(steps[k]);
    return e;
}

TConfigElement* TConfigElement::FindElement(const std::string& path, const std::vector<TConfigAttrValue>& attrs,
                                            bool create) {
    size_t slash = path.rfind('/');
    std::string parentPath = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    TConfigElement* parent = FindPath(parentPath, false);
    for (int i = 0; parent && i < parent->ChildCount(); ++i) {
        TConfigElement* c = parent->Child(i);
        if (!c || c->Name != leaf) continue;
        bool match = true;
        for (const TConfigAttrValue& a : attrs)
            if (!c->AttrIs(a.Name, a.Value)) {
                match = false;
                break;
            }
        if (match) return c;
    }
    if (!create) return nullptr;
    // Nothing is made unless all of it can be.
    rtl::CheckXmlName(leaf);
    for (const TConfigAttrValue& a : attrs) rtl::CheckXmlName(a.Name);
    if (!parent) parent = WalkPath(parentPath, true, 1);
    TConfigElement* e = parent->AddChild(leaf);
    for (const TConfigAttrValue& a : attrs) e->SetAttrString(a.Name, a.Value);
    return e;
}

void TConfigElement::ReadElement(rtl::IXmlNode* node, bool readName) {
    OV_ASSERT(node != nullptr, "Assertion failure");
    std::string buffer[2];
    ReadView(rtl::XmlNodeView(node), readName, buffer);
}

// The tree is walked through views: no node object per XML node.
void TConfigElement::ReadView(const rtl::XmlNodeView& node, bool readName, std::string (&buffer)[2]) {
    ClearContent();
    if (readName) Name = node.Name(buffer[0]);
    ReadContent(node, buffer);
}

// Into an element without content: a new child is made under its own name and
// read straight in (clearing it again would only mark the file modified again).
void TConfigElement::ReadContent(const rtl::XmlNodeView& node, std::string (&buffer)[2]) {
    int attrCount = 0;
    for (rtl::XmlAttrView a = node.FirstAttr(); a; a = a.Next()) ++attrCount;
    attrs_.reserve(static_cast<size_t>(attrCount));
    for (rtl::XmlAttrView a = node.FirstAttr(); a; a = a.Next()) {
        StoreAttr(a.Name(buffer[0]), a.Value(buffer[1]));
    }
    for (rtl::XmlNodeView kid = node.FirstChild(); kid; kid = kid.NextSibling()) {
        switch (kid.Type()) {
            case rtl::XML_NODE_ELEMENT: {
                // The document model holds XML names only.
                TConfigElement* child = NewChild(std::string(kid.Name(buffer[0])));
                try {
                    child->ReadContent(kid, buffer);
                } catch (...) {
                    RemoveChild(child);
                    throw;
                }
                break;
            }
            case rtl::XML_NODE_TEXT:
            case rtl::XML_NODE_CDATA_SECTION:
                text_ += kid.Text(buffer[0]);
                break;
            default:  // comments and processing instructions are not kept
                break;
        }
    }
}

void TConfigElement::WriteContent(rtl::XmlBuilder& out) const {
    for (const Attr& a : attrs_) out.Attr(a.first, IsNullText(a.second) ? std::string_view() : a.second);
    for (int i = 0; i < children_.Count(); ++i)
        if (const TConfigElement* c = children_.Items(i)) c->Write(out);
    out.CDATA(text_);
}

void TConfigElement::Write(rtl::XmlBuilder& out) const {
    out.BeginElement(Name);
    WriteContent(out);
    out.EndElement();
}

rtl::ComPtr<rtl::IXmlElement> TConfigElement::WriteElement() {
    rtl::ComPtr<rtl::IXmlElement> e = rtl::CreateXmlElement(Name);
    rtl::XmlTreeBuilder builder(e.get());
    WriteContent(builder);
    return e;
}

void TConfigElement::WriteElementTo(rtl::IXmlNode* parent) {
    rtl::XmlTreeBuilder builder(parent);
    Write(builder);
}

// ---- TProgConfig -----------------------------------------------------------------------

TProgConfig::TProgConfig(const std::string& folder, std::string vendor, std::string product, std::string name,
                         bool common)
    : TRefObject("TProgConfig"), Vendor(std::move(vendor)), Product(std::move(product)), Name(std::move(name)),
      Common(common) {
    // The root takes its reference on this object only once construction has
    // succeeded, so that a failure of Open frees the root alone.
    AssignRef(root_, new TConfigElement(nullptr, "config"));
    ErrorMode = cemRaise;
    try {
        Open(folder);
    } catch (...) {
        FreeRefObject(root_);
        throw;
    }
    AssignRef(root_->config_, this);
}

TProgConfig::~TProgConfig() {
    if (!root_) return;  // the usual case: ReleaseLinks came first
    root_->config_ = nullptr;  // its reference on this object is already gone
    try {
        FreeRefObject(root_);
    } catch (...) {
    }
}

void TProgConfig::ReleaseLinks() { FreeRefObject(root_); }

std::string TProgConfig::BuildConfigPath(const std::string& folder, const std::string& vendor,
                                         const std::string& product, const std::string& name) {
    return WithDelimiter(folder) + vendor + "\\" + product + "\\" + ChangeFileExt(name, ".cfg");
}

void TProgConfig::Open(const std::string& folder) {
    Clear();
    SetDirectory(WithDelimiter(folder));
    Location = TConfigLocation::Folder;
    if (!folder.empty() && FileExists(FilePath)) return;

    std::string common;
    bool haveCommon = GetSpecialFolderPath(CSIDL_COMMON_APPDATA, common);
    if (Common) {
        if (!haveCommon) return;
        SetDirectory(FolderOf(BuildConfigPath(common, Vendor, Product, Name)));
        if (!DirectoryExists(Directory())) ForceDirectories(Directory());
        Location = TConfigLocation::CommonAppData;
        return;
    }
    std::string user;
    if (!GetSpecialFolderPath(CSIDL_APPDATA, user)) return;
    SetDirectory(FolderOf(BuildConfigPath(user, Vendor, Product, Name)));
    if (!DirectoryExists(Directory())) ForceDirectories(Directory());
    Location = TConfigLocation::UserAppData;
    if (haveCommon) {
        std::string shared = BuildConfigPath(common, Vendor, Product, Name);
        if (FileExists(shared) && !FileExists(FilePath)) CopyFileA(shared.c_str(), FilePath.c_str(), TRUE);
    }
}

void TProgConfig::SetDirectory(const std::string& dir) {
    std::string d = WithDelimiter(dir);
    if (!FilePath.empty() && CompareText(d, Directory()) == 0) return;
    Clear();
    FilePath = d + ChangeFileExt(Name, ".cfg");
    Loaded = false;
    Modified = false;
    Location = TConfigLocation::Directory;
}

std::string TProgConfig::Directory() const { return FolderOf(FilePath); }

void TProgConfig::CheckOpen() const {
    if (!root_) throw rtl::Exception(rtl::Format(kClosedForRead, FilePath));
}

void TProgConfig::BeginUpdate() {
    lock_.Enter();
    ++LockCount;
    try {
        GetRoot();
    } catch (...) {
        EndUpdate();
        throw;
    }
}

void TProgConfig::EndUpdate() {
    if (LockCount <= 0) return;
    struct Leave {
        rtl::CriticalSection& cs;
        ~Leave() { cs.Leave(); }
    } leave{lock_};
    if (--LockCount == 0) Save();
}

TConfigElement* TProgConfig::GetRoot() {
    CheckOpen();
    if (!Loaded) Load();
    return root_;
}

bool TProgConfig::Load() {
    CheckOpen();
    try {
        rtl::ComPtr<rtl::IXmlDocument> doc = rtl::CreateXmlDocument();
        Clear();
        if (!FileExists(FilePath)) {
            Loaded = true;
        } else {
            Loaded = false;
            doc->Load(FilePath);
            if (rtl::ComPtr<rtl::IXmlElement> top = doc->GetDocumentElement()) root_->ReadElement(top.get(), true);
            Encoding = "windows-1251";
            rtl::ComPtr<rtl::IXmlNodeList> nodes = doc->GetChildNodes();
            for (int i = 0; i < nodes->GetCount(); ++i) {
                rtl::ComPtr<rtl::IXmlNode> n = nodes->GetItem(i);
                if (n->GetNodeType() == rtl::XML_NODE_PROCESSING_INSTRUCTION && n->GetNodeName() == "xml" &&
                    n->HasAttr("encoding")) {
                    Encoding = n->GetAttr("encoding");
                    break;
                }
            }
            Loaded = true;
        }
        Modified = false;
    } catch (...) {
        ReportConfigException(rtl::CaughtException(), ErrorMode);
        return false;
    }
    return Loaded;
}

void TProgConfig::Save() {
    CheckOpen();
    if (!Loaded || !Modified) return;
    try {
        // Straight to text, as a document holding the declaration and the root
        // element would be written, without making that document.
        // Written beside the file and renamed over it: a failure leaves the old file whole.
        rtl::XmlTextWriter text(FilePath);
        text.Declaration({{"version", "1.0"}, {"encoding", Encoding}});
        root_->Write(text);
        text.Commit();
        Modified = false;
    } catch (...) {
        ReportConfigException(rtl::CaughtException(), ErrorMode);
    }
}

void TProgConfig::Clear() {
    CheckOpen();
    Modified = root_->ChildCount() > 0;
    for (int i = root_->ChildCount() - 1; i >= 0; --i) root_->DeleteChild(i);  // by index: no search
}

}  // namespace ovlib
