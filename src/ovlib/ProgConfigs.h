#pragma once
// XML configuration files: where a file lies, the update lock around a batch of
// reads and writes, loading and saving in the file's own format, and the tree of
// elements with typed attribute access. Every error goes through the file's
// error mode.
//
// A configuration and its elements reference each other; whoever creates a
// configuration takes a reference (AssignRef) and lets it go with
// FreeRefObject, which breaks the cycle first.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ovlib/RefObjects.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Sync.h"
#include "rtl/Xml.h"

namespace ovlib {

// How configuration errors are reported; any other value reports nothing.
using TConfigErrorMode = uint8_t;
inline constexpr TConfigErrorMode cemNone = 0;
inline constexpr TConfigErrorMode cemMessageBox = 1;  // a message box "Ошибка"
inline constexpr TConfigErrorMode cemRaise = 2;       // EConfigError
inline constexpr TConfigErrorMode cemLog = 3;         // "ProgConfig: <text>" in the error log

// Where the file was found: the folder given, all users' or the user's
// application data, or a folder set with SetDirectory.
enum class TConfigLocation : uint8_t { Folder = 0, CommonAppData = 1, UserAppData = 2, Directory = 3 };

class EConfigError : public rtl::Exception {
public:
    using Exception::Exception;
};

// Reports Format(fmt, args) by mode.
void ReportConfigError(std::string_view fmt, std::initializer_list<rtl::FormatArg> args, TConfigErrorMode mode);
// Reports the message as it stands (a "%" in it is no directive).
void ReportConfigException(const rtl::Exception& e, TConfigErrorMode mode);

class TProgConfig;
class TConfigElement;

// The child elements of an element; owning: a removed child is freed with FreeRefObject.
class TConfigElementList : public TRefObjectList {
public:
    TConfigElementList() : TRefObjectList(true) {}
    TConfigElement* Items(int index) const;
};

// An attribute condition or assignment for FindElement.
struct TConfigAttrValue {
    std::string Name;
    std::string Value;
};
inline TConfigAttrValue MakeConfigAttr(std::string name, std::string value) {
    return {std::move(name), std::move(value)};
}

class TConfigElement : public TRefObject {
public:
    TConfigElement(TProgConfig* config, std::string name);
    ~TConfigElement() override;
    // The mode becomes "log", the configuration is let go, children and attributes emptied.
    void ReleaseLinks() override;

    TProgConfig* Config() const noexcept { return config_; }
    // Copied from the configuration at creation (0 without one).
    TConfigErrorMode ErrorMode = cemNone;
    std::string Name;

    // A new child of the same configuration, appended; not a change by itself.
    // A name that is no XML name, or a child deeper than rtl::kXmlMaxDepth,
    // raises EXmlError.
    TConfigElement* AddChild(const std::string& name);
    void RemoveChild(TConfigElement* child);
    int ChildCount() const noexcept { return children_.Count(); }
    TConfigElement* Child(int index) const { return children_.Items(index); }

    // Attributes in insertion order; names compared ignoring case (user locale).
    int AttrCount() const noexcept { return static_cast<int>(attrs_.size()); }
    // A bad index raises "List index out of bounds (<index>)", as the child list does.
    std::string AttrName(int index) const;
    bool HasAttr(const std::string& name) const { return IndexOfAttr(name) >= 0; }
    // The stored text; "" when absent.
    std::string GetAttrRaw(const std::string& name) const;
    // Replaces in place under the new spelling, appends, or (empty value) removes.
    // Every setter raises EXmlError for a name that is no XML name, before anything changes.
    void SetAttrRaw(const std::string& name, const std::string& value);
    // Default when absent or "{{null}}".
    std::string GetAttrString(const std::string& name, const std::string& defaultValue) const;
    // Refuses control characters (each one reported), then SetAttrRaw.
    void SetAttrString(const std::string& name, const std::string& value);
    // Default when absent or "{{null}}"; text that is no integer is reported and gives Default.
    int32_t GetAttrInteger(const std::string& name, int32_t defaultValue);
    void SetAttrBoolean(const std::string& name, bool value);
    // Bytes held by an upper-case hexadecimal attribute (length div 2).
    int GetAttrBinarySize(const std::string& name) const;
    // False when absent, of odd length, longer than size bytes or not upper-case hexadecimal.
    bool GetAttrBinary(const std::string& name, uint8_t* buffer, int size);
    // Reads a scrambled text (a 256-byte block: mask, length, text); False and "" when it cannot.
    bool GetAttrScrambled(const std::string& name, std::string& value);

    std::string Text() const { return std::string(text_); }
    void SetText(const std::string& value);
    // Attributes, children and text emptied.
    void ClearContent();
    // Marks the configuration modified; without one, reports that the file is closed.
    void MarkModified();

    // First child named exactly name; created when asked for and missing, else nil.
    TConfigElement* FindChild(const std::string& name, bool create);
    // Walks "/"-separated names with FindChild; stops at the first empty name.
    // What is missing is created only when all of it can be (names, depth).
    TConfigElement* FindPath(const std::string& path, bool create);
    // The first element at path whose attributes equal attrs (absent counts as
    // ""); created with those attributes when asked for and missing.
    TConfigElement* FindElement(const std::string& path, const std::vector<TConfigAttrValue>& attrs, bool create);

    // Replaces the content with that of an XML element (and the name, when asked).
    void ReadElement(rtl::IXmlNode* node, bool readName);
    // The element as XML: attributes, child elements, then the text as one CDATA section.
    rtl::ComPtr<rtl::IXmlElement> WriteElement();
    // The same, appended as the last child of parent.
    void WriteElementTo(rtl::IXmlNode* parent);

private:
    friend class TProgConfig;
    void ReleaseConfig();
    // AddChild of a name known to be an XML name.
    TConfigElement* NewChild(const std::string& name);
    // FindPath, making room for levelsBelow more levels under the result.
    TConfigElement* WalkPath(const std::string& path, bool create, int levelsBelow);
    int IndexOfAttr(std::string_view name) const;
    void StoreAttr(std::string_view name, std::string_view value);
    // The stored text, "{{null}}" counting as "", equals value (absent: "").
    bool AttrIs(std::string_view name, std::string_view value) const;
    // RemoveChild of the child at index.
    void DeleteChild(int index);
    // buffer: room for the texts on their way in, reused all along the walk.
    void ReadView(const rtl::XmlNodeView& node, bool readName, std::string (&buffer)[2]);
    void ReadContent(const rtl::XmlNodeView& node, std::string (&buffer)[2]);
    // The element, or only its attributes, children and text, in the file's format.
    void Write(rtl::XmlBuilder& out) const;
    void WriteContent(rtl::XmlBuilder& out) const;

    TProgConfig* config_ = nullptr;
    int depth_ = 1;  // the level in its tree: 1 for a root or an element on its own
    using Attr = std::pair<SmallBlockString, SmallBlockString>;
    std::vector<Attr, SmallBlockAllocator<Attr>> attrs_;
    TConfigElementList children_;
    SmallBlockString text_;
};

class TProgConfig : public TRefObject {
public:
    // Subsystem callers pass Vendor "Kestrava", Product "Orvella", Common true and
    // the install folder; the location is chosen at once (Open).
    TProgConfig(const std::string& folder, std::string vendor, std::string product, std::string name, bool common);
    ~TProgConfig() override;
    // Releases the root, and with it the whole tree.
    void ReleaseLinks() override;

    // Folder\Vendor\Product\<Name with the extension ".cfg">.
    static std::string BuildConfigPath(const std::string& folder, const std::string& vendor,
                                       const std::string& product, const std::string& name);
    // Chooses FilePath and Location: the folder given when the file is there, else
    // application data (created when missing).
    void Open(const std::string& folder);
    // Points the configuration at another folder (nothing read yet).
    void SetDirectory(const std::string& dir);
    // The folder of FilePath, with a trailing backslash.
    std::string Directory() const;
    // Raises the closed-file error after ReleaseLinks.
    void CheckOpen() const;

    // Takes the lock (re-entrant) and reads the file on first use; when reading
    // raises, the update is ended again and the error goes on.
    void BeginUpdate();
    // Ends one level; the outermost end saves (when loaded and modified) and the
    // lock is left in every case. Without a matching BeginUpdate: nothing.
    void EndUpdate();
    // BeginUpdate, body, EndUpdate; EndUpdate also runs when the body fails (an
    // error of the save then wins over the body's).
    template <typename F>
    void Update(F&& body) {
        BeginUpdate();
        try {
            body();
        } catch (...) {
            EndUpdate();
            throw;
        }
        EndUpdate();
    }

    // The root element; reads the file when not yet loaded.
    TConfigElement* GetRoot();
    bool Load();
    void Save();
    // Removes the root's children.
    void Clear();

    std::string Vendor;
    std::string Product;
    std::string Name;
    bool Common = true;
    TConfigLocation Location = TConfigLocation::Folder;
    std::string FilePath;
    // Written into the declaration; never used to convert bytes.
    std::string Encoding = "windows-1251";
    // Raise after construction; still "nothing" while the root is made, which
    // keeps the root's own mode at 0.
    TConfigErrorMode ErrorMode = cemNone;
    bool Loaded = false;
    bool Modified = false;
    int32_t LockCount = 0;

private:
    TConfigElement* root_ = nullptr;
    rtl::CriticalSection lock_;
};

}  // namespace ovlib
