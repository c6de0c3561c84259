#pragma once
// Named, typed parameters held in one XML element. The element is the
// container; its direct children with the item tag are the items, each named by
// the name attribute and carrying its value as text in the XStr form (typed
// text values). Nothing is cached: every operation reads or changes the
// document itself, so several sets may look at the same element.
//
// Names are compared with A-Z folded to a-z and every other byte as it stands;
// the empty name stands for the container itself.
#include <cstdint>
#include <string>

#include "rtl/Interfaces.h"
#include "rtl/Variant.h"
#include "rtl/Xml.h"

namespace ovlib {

struct TXMLParamsSchema {
    std::string ItemTag;
    std::string NameAttr;
};

// Operations by index raise the document model's list-index error outside
// 0..GetCount()-1. Operations that need an item by name raise
// "Param with name \"<name>\" not found" when it is missing; getters by name
// return their default instead. Conversion errors come from the typed text values.
struct IXMLParams : IUnknown {
    static constexpr GUID Guid() {
        return {0x5330597A, 0xC6E9, 0x4B6F, {0x8B, 0x1F, 0xB2, 0xE6, 0x20, 0xC6, 0xE3, 0x2A}};
    }

    virtual TXMLParamsSchema GetSchema() = 0;
    // Node must be assigned (an assertion otherwise); it becomes the container.
    virtual void SetNode(const rtl::ComPtr<rtl::IXmlNode>& node) = 0;
    // Removes every child of the container; its attributes stay.
    virtual void Clear() = 0;
    // A set on a deep copy of the container that has no parent.
    virtual rtl::ComPtr<IXMLParams> Clone() = 0;
    // The item's required name attribute.
    virtual std::string GetName(int32_t index) = 0;
    virtual rtl::ComPtr<rtl::IXmlNode> GetItemNode(int32_t index) = 0;
    virtual rtl::ComPtr<rtl::IXmlNode> GetItemNode(const std::string& name) = 0;
    // The item holds items of its own.
    virtual bool HasParams(int32_t index) = 0;
    virtual bool HasParams(const std::string& name) = 0;
    // The nested set of an item; by name with create, a missing item is appended.
    virtual rtl::ComPtr<IXMLParams> GetParams(int32_t index) = 0;
    virtual rtl::ComPtr<IXMLParams> GetParams(const std::string& name, bool create) = 0;
    virtual bool IsNull(int32_t index) = 0;
    virtual bool IsNull(const std::string& name) = 0;
    virtual std::string GetStr(int32_t index, const std::string& defaultValue) = 0;
    virtual std::string GetStr(const std::string& name, const std::string& defaultValue) = 0;
    virtual int32_t GetInt(int32_t index, int32_t defaultValue) = 0;
    virtual int32_t GetInt(const std::string& name, int32_t defaultValue) = 0;
    // Null, or a byte array with bounds 0..n-1.
    virtual rtl::Variant GetBinary(int32_t index) = 0;
    virtual rtl::Variant GetBinary(const std::string& name) = 0;
    // Setters by name append a missing item; all return the item.
    virtual rtl::ComPtr<rtl::IXmlNode> SetStr(int32_t index, const std::string& value) = 0;
    virtual rtl::ComPtr<rtl::IXmlNode> SetStr(const std::string& name, const std::string& value) = 0;
    virtual rtl::ComPtr<rtl::IXmlNode> SetInt(int32_t index, int32_t value) = 0;
    virtual rtl::ComPtr<rtl::IXmlNode> SetInt(const std::string& name, int32_t value) = 0;
    // Null or Empty is stored as the null text; otherwise a one-dimensional array.
    virtual rtl::ComPtr<rtl::IXmlNode> SetBinary(int32_t index, const rtl::Variant& value) = 0;
    virtual rtl::ComPtr<rtl::IXmlNode> SetBinary(const std::string& name, const rtl::Variant& value) = 0;
    virtual bool GetBool(int32_t index, bool defaultValue) = 0;
    virtual bool GetBool(const std::string& name, bool defaultValue) = 0;
    virtual bool Exists(const std::string& name) = 0;
    virtual void Delete(int32_t index) = 0;
    // The first item of that name; nothing when there is none or the name is empty.
    virtual void Delete(const std::string& name) = 0;
    virtual int32_t GetCount() = 0;
    virtual rtl::ComPtr<rtl::IXmlNode> GetNode() = 0;
};

rtl::ComPtr<IXMLParams> CreateXMLParams(const rtl::ComPtr<rtl::IXmlNode>& node, const std::string& itemTag,
                                        const std::string& nameAttr);
rtl::ComPtr<IXMLParams> CreateXMLParams(const rtl::ComPtr<rtl::IXmlNode>& node, const TXMLParamsSchema& schema);

// The one implementation of IXMLParams.
class TXMLParamsWrapper : public rtl::Implements<IXMLParams> {
public:
    TXMLParamsWrapper(std::string itemTag, std::string nameAttr);

    TXMLParamsSchema GetSchema() override;
    void SetNode(const rtl::ComPtr<rtl::IXmlNode>& node) override;
    void Clear() override;
    rtl::ComPtr<IXMLParams> Clone() override;
    std::string GetName(int32_t index) override;
    rtl::ComPtr<rtl::IXmlNode> GetItemNode(int32_t index) override;
    rtl::ComPtr<rtl::IXmlNode> GetItemNode(const std::string& name) override;
    bool HasParams(int32_t index) override;
    bool HasParams(const std::string& name) override;
    rtl::ComPtr<IXMLParams> GetParams(int32_t index) override;
    rtl::ComPtr<IXMLParams> GetParams(const std::string& name, bool create) override;
    bool IsNull(int32_t index) override;
    bool IsNull(const std::string& name) override;
    std::string GetStr(int32_t index, const std::string& defaultValue) override;
    std::string GetStr(const std::string& name, const std::string& defaultValue) override;
    int32_t GetInt(int32_t index, int32_t defaultValue) override;
    int32_t GetInt(const std::string& name, int32_t defaultValue) override;
    rtl::Variant GetBinary(int32_t index) override;
    rtl::Variant GetBinary(const std::string& name) override;
    rtl::ComPtr<rtl::IXmlNode> SetStr(int32_t index, const std::string& value) override;
    rtl::ComPtr<rtl::IXmlNode> SetStr(const std::string& name, const std::string& value) override;
    rtl::ComPtr<rtl::IXmlNode> SetInt(int32_t index, int32_t value) override;
    rtl::ComPtr<rtl::IXmlNode> SetInt(const std::string& name, int32_t value) override;
    rtl::ComPtr<rtl::IXmlNode> SetBinary(int32_t index, const rtl::Variant& value) override;
    rtl::ComPtr<rtl::IXmlNode> SetBinary(const std::string& name, const rtl::Variant& value) override;
    bool GetBool(int32_t index, bool defaultValue) override;
    bool GetBool(const std::string& name, bool defaultValue) override;
    bool Exists(const std::string& name) override;
    void Delete(int32_t index) override;
    void Delete(const std::string& name) override;
    int32_t GetCount() override;
    rtl::ComPtr<rtl::IXmlNode> GetNode() override;

    // Node-level forms on an item already found.
    static std::string GetNodeText(rtl::IXmlNode* node);
    static rtl::ComPtr<rtl::IXmlNode> SetNodeText(const rtl::ComPtr<rtl::IXmlNode>& node, const std::string& text);

private:
    rtl::ComPtr<rtl::IXmlNodeList> Items();
    rtl::ComPtr<rtl::IXmlNode> ItemByIndex(int32_t index);
    int32_t IndexOfName(const std::string& name);
    rtl::ComPtr<rtl::IXmlNode> ItemByName(const std::string& name);
    rtl::ComPtr<rtl::IXmlNode> FindItem(const std::string& name, bool create);
    rtl::ComPtr<IXMLParams> NewSet(const rtl::ComPtr<rtl::IXmlNode>& node);

    const std::string itemTag_;
    const std::string nameAttr_;
    rtl::ComPtr<rtl::IXmlNode> node_;
};

}  // namespace ovlib
