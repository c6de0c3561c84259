#pragma once
// The XML document model: counted interfaces over pugixml. Every string that
// goes in or out is 8-bit text in Windows-1251, as the documents are on disk and
// on the wire; pugixml itself works in UTF-8 and the conversion happens here, at
// the boundary, with a table that maps all 256 byte values one-to-one. A
// character reference to a letter Windows-1251 has reads as that letter; one it
// lacks reads as "?" through the getters and is written back as a reference.
//
// Nodes stay valid as long as any reference to them or to their document is
// held: a removed node is only detached (it keeps its subtree and may be
// appended again), never freed before its document goes.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Interfaces.h"

namespace pugi {
struct xml_node_struct;
struct xml_attribute_struct;
}  // namespace pugi

namespace rtl {

// Every failure of the document model: parse errors (with the parser's text and
// the position), a missing required attribute, a list index out of range, an
// unsupported selection, a node that cannot go where it was put, file errors.
class EXmlError : public Exception {
public:
    using Exception::Exception;
};

// The deepest nesting of elements that a parsed document, and a configuration
// tree, may have, the document element at level 1: far above any real file, and
// low enough that the recursive walks over such a tree (a few hundred bytes of
// stack a level) fit in a 256 KB stack with room to spare.
inline constexpr int kXmlMaxDepth = 256;

// EXmlError "Invalid XML name "<name>"" unless name is one the parser reads
// back: a letter, "_" or ":", then also digits, "-" and "."; every byte from
// 0x80 up (the Cyrillic letters among them) counts as a letter, as the parser
// takes it. Element and attribute names are checked where they come in, so
// that nothing is written that the next load would refuse.
void CheckXmlName(std::string_view name);
// EXmlError unless an element may stand at level depth.
void CheckXmlDepth(int depth);

// Node kinds, numbered as in the DOM.
enum XmlNodeType : int {
    XML_NODE_ELEMENT = 1,
    XML_NODE_TEXT = 3,
    XML_NODE_CDATA_SECTION = 4,
    XML_NODE_PROCESSING_INSTRUCTION = 7,  // the XML declaration too, with target "xml"
    XML_NODE_COMMENT = 8,
    XML_NODE_DOCUMENT = 9,
    XML_NODE_DOCUMENT_TYPE = 10,
};

struct IXmlNode;
struct IXmlElement;

// A list of nodes as they were when the list was made.
struct IXmlNodeList : IUnknown {
    static constexpr GUID Guid() { return {0x78e542fa, 0x002a, 0x4fc3, {0xa2, 0x07, 0x7c, 0xbc, 0x44, 0x8c, 0x63, 0x5f}}; }
    virtual int GetCount() = 0;
    // Raises EXmlError "List index out of bounds (<i>)" outside 0..Count-1.
    virtual ComPtr<IXmlNode> GetItem(int index) = 0;
};

struct IXmlNode : IUnknown {
    static constexpr GUID Guid() { return {0xa2ceee78, 0xa1e6, 0x431b, {0x89, 0x52, 0x66, 0x3f, 0x7b, 0xb7, 0xf4, 0x07}}; }

    // Element name, processing-instruction target ("xml" for the declaration),
    // "#text", "#cdata-section", "#comment", "#document" or the doctype's name.
    virtual std::string GetNodeName() = 0;
    virtual XmlNodeType GetNodeType() = 0;
    // An element: its direct text and CDATA children concatenated in order. Text,
    // CDATA, comment: its content. Processing instruction: its data (the
    // declaration's pseudo-attributes as name="value" pairs). Document: "".
    virtual std::string GetText() = 0;
    // An element: its direct text and CDATA children are replaced by one CDATA
    // section holding text, after its other children. Other nodes: the content.
    virtual void SetText(std::string_view text) = 0;
    // The node written as XML text (a document: all of it, with its declaration
    // when it has one; nothing is added).
    virtual std::string GetXml() = 0;

    virtual ComPtr<IXmlNodeList> GetChildNodes() = 0;
    // The direct element children named exactly name. Name must be a plain XML
    // name, else EXmlError "Selection "<name>" is not supported".
    virtual ComPtr<IXmlNodeList> SelectNodes(std::string_view name) = 0;

    // Attributes, in document order (elements and the declaration).
    virtual int GetAttrCount() = 0;
    virtual std::string GetAttrName(int index) = 0;
    virtual std::string GetAttrValue(int index) = 0;
    virtual bool HasAttr(std::string_view name) = 0;
    virtual std::string GetAttr(std::string_view name, std::string_view defaultValue = {}) = 0;
    // Raises EXmlError "Не задан атрибут "<name>"" when absent.
    virtual std::string RequireAttr(std::string_view name) = 0;
    // Default when absent; "1"/"0" and "true"/"false" (any case); else EConvertError.
    virtual bool GetBoolAttr(std::string_view name, bool defaultValue) = 0;
    // Default when absent; else the integer (EConvertError when it is none).
    virtual int32_t GetIntAttr(std::string_view name, int32_t defaultValue) = 0;
    // Replaces the value in place, or appends a new last attribute.
    virtual void SetAttr(std::string_view name, std::string_view value) = 0;

    // New last children. A processing instruction with target "xml" is the
    // declaration: data must be pseudo-attributes (version="1.0" encoding="...").
    virtual ComPtr<IXmlElement> AppendElement(std::string_view name) = 0;
    virtual ComPtr<IXmlNode> AppendText(std::string_view text) = 0;
    virtual ComPtr<IXmlNode> AppendCDATA(std::string_view text) = 0;
    virtual ComPtr<IXmlNode> AppendComment(std::string_view text) = 0;
    virtual ComPtr<IXmlNode> AppendProcessingInstruction(std::string_view target, std::string_view data) = 0;
    // Moves node to be the last child (from wherever it is; a node of another
    // document is copied in, and this reference then stands for the copy).
    // Returns the node. EXmlError when the node cannot be a child here.
    virtual ComPtr<IXmlNode> AppendChild(IXmlNode* node) = 0;
    // Detaches node when it is a child of this node; nothing otherwise.
    virtual void RemoveChild(IXmlNode* node) = 0;
    virtual void RemoveAllChildren() = 0;
    // A copy without parent: with its subtree when deep, else with its attributes only.
    virtual ComPtr<IXmlNode> CloneNode(bool deep) = 0;
};

struct IXmlElement : IXmlNode {
    static constexpr GUID Guid() { return {0x8a7673ae, 0xb9ce, 0x4e23, {0xa2, 0x07, 0x5e, 0x5d, 0xc6, 0x5a, 0x74, 0xef}}; }
};

struct IXmlDocument : IXmlNode {
    static constexpr GUID Guid() { return {0xe8e1a17c, 0x894e, 0x48ab, {0x91, 0xf3, 0xac, 0x97, 0xda, 0xf6, 0x67, 0x39}}; }
    // The first element at document level; empty when there is none.
    virtual ComPtr<IXmlElement> GetDocumentElement() = 0;
    // Replace the whole content with the parsed text; on a parse error the
    // document stays as it was. Empty text (or only comments) gives a document
    // without document element, which is no error. Elements nested deeper than
    // kXmlMaxDepth are a parse error.
    virtual void LoadXML(std::string_view text) = 0;
    virtual void Load(const std::string& fileName) = 0;
    // Writes a temporary file beside the target and renames it over the target,
    // so a failure leaves the former file whole.
    virtual void Save(const std::string& fileName) = 0;
};

// Uncounted views of nodes, for walking or building a large tree without a node
// object per node. A view holds no reference: it is valid only while a
// reference to its document or to one of its nodes is held, and while its node
// stays where it is. Texts are 8-bit, as everywhere in this model: a getter
// gives the text in the document itself when it is plain ASCII (the same in
// both), else converted into buffer, a string the caller keeps, so a walk can
// reuse its buffers; the text stays valid until the buffer or the node changes.
class XmlAttrView {
public:
    explicit operator bool() const noexcept { return attr_ != nullptr; }
    XmlAttrView Next() const noexcept;
    std::string_view Name(std::string& buffer) const;
    std::string_view Value(std::string& buffer) const;

private:
    friend class XmlNodeView;
    pugi::xml_attribute_struct* attr_ = nullptr;
};

struct XmlStore;

class XmlNodeView {
public:
    XmlNodeView() = default;
    // A view of a node object of this model; EXmlError for nil or any other object.
    explicit XmlNodeView(IXmlNode* node);
    explicit operator bool() const noexcept { return node_ != nullptr; }

    // As GetNodeType and GetNodeName of the node object.
    XmlNodeType Type() const noexcept;
    std::string_view Name(std::string& buffer) const;
    // The content of a text or CDATA node, or an element's direct texts and
    // CDATA sections in order (GetText); other nodes give nothing.
    std::string_view Text(std::string& buffer) const;
    // Attributes and children in document order; the end is an empty view.
    XmlAttrView FirstAttr() const noexcept;
    XmlNodeView FirstChild() const noexcept;
    XmlNodeView NextSibling() const noexcept;

    // As the node object's operations of the same names.
    XmlNodeView AppendElement(std::string_view name) const;
    void SetAttr(std::string_view name, std::string_view value) const;
    void AppendCDATA(std::string_view text) const;

private:
    XmlNodeView(XmlStore* store, pugi::xml_node_struct* node) noexcept : store_(store), node_(node) {}
    XmlStore* store_ = nullptr;
    pugi::xml_node_struct* node_ = nullptr;
};

// A tree of elements with attributes and CDATA sections, made by a walk that
// opens an element, gives it its attributes (each name once, before any
// content), then its child elements and CDATA sections in order, and closes it.
// Calls before the first BeginElement go to the builder's starting point.
class XmlBuilder {
public:
    virtual ~XmlBuilder() = default;
    virtual void BeginElement(std::string_view name) = 0;
    virtual void Attr(std::string_view name, std::string_view value) = 0;
    virtual void CDATA(std::string_view text) = 0;
    virtual void EndElement() = 0;
};

// Builds the tree as nodes under (or, before the first element, in) a node.
class XmlTreeBuilder final : public XmlBuilder {
public:
    explicit XmlTreeBuilder(IXmlNode* node) : stack_{XmlNodeView(node)} {}
    void BeginElement(std::string_view name) override { stack_.push_back(stack_.back().AppendElement(name)); }
    void Attr(std::string_view name, std::string_view value) override { stack_.back().SetAttr(name, value); }
    void CDATA(std::string_view text) override { stack_.back().AppendCDATA(text); }
    void EndElement() override { stack_.pop_back(); }

private:
    std::vector<XmlNodeView> stack_;
};

class XmlReplacingFile;

// Writes the tree straight as text, byte for byte as the document model writes
// the same nodes, for trees that exist only to be saved: no node is made.
class XmlTextWriter final : public XmlBuilder {
public:
    // The text stays in memory (Text).
    XmlTextWriter();
    // The text goes to a temporary file beside fileName as it grows, and Commit
    // puts it in the place of fileName as IXmlDocument::Save does; without a
    // Commit the temporary file is removed and fileName stays as it was.
    explicit XmlTextWriter(const std::string& fileName);
    ~XmlTextWriter() override;
    XmlTextWriter(const XmlTextWriter&) = delete;
    XmlTextWriter& operator=(const XmlTextWriter&) = delete;

    // The XML declaration, first: <?xml name="value" ...?>; a value holding
    // "?>" raises EXmlError, as the declaration node refuses it. Names that are
    // no XML names raise EXmlError here and in BeginElement and Attr, before
    // anything is written.
    void Declaration(std::initializer_list<std::pair<std::string_view, std::string_view>> attrs);
    void BeginElement(std::string_view name) override;
    // EXmlError once the element has content.
    void Attr(std::string_view name, std::string_view value) override;
    void CDATA(std::string_view text) override;
    void EndElement() override;
    // The text in memory (with a file: the part not yet written to it).
    std::string_view Text() const noexcept { return std::string_view(out_.data(), used_); }
    // Ends the text written to a file (EXmlError for one kept in memory).
    void Commit();

private:
    void Flush();
    // Room for n more bytes at the end of the text; the caller fills them and
    // moves used_ on.
    char* Room(size_t n) { return out_.size() - used_ >= n ? out_.data() + used_ : Grow(n); }
    char* Grow(size_t n);
    void Put(std::string_view text);
    // The start of a CDATA section, text and its end, where text holds no "]]>".
    void PutCDATA(std::string_view text);
    void PutAttr(std::string_view name, std::string_view value);
    void CloseStartTag();
    std::string out_;  // the text is its first used_ bytes
    size_t used_ = 0;
    // The names of the open elements, one after the other, and where each begins.
    std::string names_;
    std::vector<size_t> starts_;
    bool startTagOpen_ = false;
    std::string fileName_;
    bool toFile_ = false;
    std::unique_ptr<XmlReplacingFile> file_;
};

// An empty document: no declaration, no document element.
ComPtr<IXmlDocument> CreateXmlDocument();
// A document with the declaration (version, encoding) and a document element.
ComPtr<IXmlDocument> CreateXmlDocument(std::string_view rootName, std::string_view version = "1.0",
                                       std::string_view encoding = "windows-1251");
// A free-standing element, to be appended somewhere later.
ComPtr<IXmlElement> CreateXmlElement(std::string_view name);

// Node objects' blocks are kept for reuse once freed (up to 1 MB); this gives
// them back to the system, for a library being unloaded.
void FreeXmlBlockPool() noexcept;

// The bytes of a file as IXmlDocument::Load reads them, for a caller that looks
// at them before they are parsed; EXmlError naming the file when it cannot be read.
std::string ReadXmlFile(const std::string& fileName);
// IXmlDocument::LoadXML of text that came from fileName: a parse error names
// the file, as Load's does.
void LoadXmlFileText(IXmlDocument* doc, const std::string& fileName, std::string_view text);

}  // namespace rtl
