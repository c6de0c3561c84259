#include "ovlib/XMLWrappers.h"

#include "ovlib/XStrUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"

namespace ovlib {

using rtl::ComPtr;
using rtl::IXmlNode;

namespace {

// Equal when only the case of A-Z differs; Cyrillic and every other byte must match as they are.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

bool IsTextNode(IXmlNode* node) {
    const auto type = node->GetNodeType();
    return type == rtl::XML_NODE_TEXT || type == rtl::XML_NODE_CDATA_SECTION;
}

[[noreturn]] void NotFound(const std::string& name) {
    throw rtl::Exception(rtl::Format("Param with name \"%s\" not found", name));
}

}  // namespace

ComPtr<IXMLParams> CreateXMLParams(const ComPtr<IXmlNode>& node, const std::string& itemTag,
                                   const std::string& nameAttr) {
    ComPtr<IXMLParams> params(new TXMLParamsWrapper(itemTag, nameAttr));
    params->SetNode(node);
    return params;
}

ComPtr<IXMLParams> CreateXMLParams(const ComPtr<IXmlNode>& node, const TXMLParamsSchema& schema) {
    return CreateXMLParams(node, schema.ItemTag, schema.NameAttr);
}

TXMLParamsWrapper::TXMLParamsWrapper(std::string itemTag, std::string nameAttr)
    : itemTag_(std::move(itemTag)), nameAttr_(std::move(nameAttr)) {}

TXMLParamsSchema TXMLParamsWrapper::GetSchema() { return {itemTag_, nameAttr_}; }

void TXMLParamsWrapper::SetNode(const ComPtr<IXmlNode>& node) {
    OV_ASSERT(node, "Assertion failure");
    node_ = node;
}

void TXMLParamsWrapper::Clear() { node_->RemoveAllChildren(); }

ComPtr<IXMLParams> TXMLParamsWrapper::NewSet(const ComPtr<IXmlNode>& node) {
    ComPtr<IXMLParams> params(new TXMLParamsWrapper(itemTag_, nameAttr_));
    params->SetNode(node);
    return params;
}

ComPtr<IXMLParams> TXMLParamsWrapper::Clone() { return NewSet(node_->CloneNode(true)); }

ComPtr<rtl::IXmlNodeList> TXMLParamsWrapper::Items() { return node_->SelectNodes(itemTag_); }

ComPtr<IXmlNode> TXMLParamsWrapper::ItemByIndex(int32_t index) { return Items()->GetItem(index); }

int32_t TXMLParamsWrapper::IndexOfName(const std::string& name) {
    auto items = Items();
    const int32_t count = items->GetCount();
    for (int32_t i = 0; i < count; ++i)
        if (SameName(items->GetItem(i)->GetAttr(nameAttr_, ""), name)) return i;
    return -1;
}

ComPtr<IXmlNode> TXMLParamsWrapper::ItemByName(const std::string& name) {
    if (name.empty()) return node_;
    int32_t index = IndexOfName(name);
    if (index < 0) NotFound(name);
    return ItemByIndex(index);
}

ComPtr<IXmlNode> TXMLParamsWrapper::FindItem(const std::string& name, bool create) {
    if (name.empty()) return node_;
    int32_t index = IndexOfName(name);
    if (index >= 0) return ItemByIndex(index);
    if (!create) return nullptr;
    ComPtr<IXmlNode> item = node_->AppendElement(itemTag_);
    item->SetAttr(nameAttr_, name);
    return item;
}

std::string TXMLParamsWrapper::GetNodeText(IXmlNode* node) {
    std::string text;
    auto children = node->GetChildNodes();
    const int count = children->GetCount();
    for (int i = 0; i < count; ++i) {
        auto child = children->GetItem(i);
        if (IsTextNode(child.get())) text += child->GetText();
    }
    return text;
}

ComPtr<IXmlNode> TXMLParamsWrapper::SetNodeText(const ComPtr<IXmlNode>& node, const std::string& text) {
    auto children = node->GetChildNodes();
    for (int i = children->GetCount() - 1; i >= 0; --i) {
        auto child = children->GetItem(i);
        if (IsTextNode(child.get())) node->RemoveChild(child.get());
    }
    node->AppendText(text);
    return node;
}

std::string TXMLParamsWrapper::GetName(int32_t index) { return ItemByIndex(index)->RequireAttr(nameAttr_); }

ComPtr<IXmlNode> TXMLParamsWrapper::GetItemNode(int32_t index) { return ItemByIndex(index); }

ComPtr<IXmlNode> TXMLParamsWrapper::GetItemNode(const std::string& name) { return ItemByName(name); }

bool TXMLParamsWrapper::HasParams(int32_t index) { return ItemByIndex(index)->SelectNodes(itemTag_)->GetCount() > 0; }

bool TXMLParamsWrapper::HasParams(const std::string& name) {
    return ItemByName(name)->SelectNodes(itemTag_)->GetCount() > 0;
}

ComPtr<IXMLParams> TXMLParamsWrapper::GetParams(int32_t index) { return NewSet(ItemByIndex(index)); }

ComPtr<IXMLParams> TXMLParamsWrapper::GetParams(const std::string& name, bool create) {
    return NewSet(create ? FindItem(name, true) : ItemByName(name));
}

bool TXMLParamsWrapper::IsNull(int32_t index) { return GetNodeText(ItemByIndex(index).get()) == XStrNull; }

bool TXMLParamsWrapper::IsNull(const std::string& name) { return GetNodeText(ItemByName(name).get()) == XStrNull; }

std::string TXMLParamsWrapper::GetStr(int32_t index, const std::string& defaultValue) {
    return XStrToStrDef(GetNodeText(ItemByIndex(index).get()), defaultValue);
}

std::string TXMLParamsWrapper::GetStr(const std::string& name, const std::string& defaultValue) {
    auto item = FindItem(name, false);
    return item ? XStrToStrDef(GetNodeText(item.get()), defaultValue) : defaultValue;
}

int32_t TXMLParamsWrapper::GetInt(int32_t index, int32_t defaultValue) {
    return XStrToIntDef(GetNodeText(ItemByIndex(index).get()), defaultValue);
}

int32_t TXMLParamsWrapper::GetInt(const std::string& name, int32_t defaultValue) {
    auto item = FindItem(name, false);
    return item ? XStrToIntDef(GetNodeText(item.get()), defaultValue) : defaultValue;
}

rtl::Variant TXMLParamsWrapper::GetBinary(int32_t index) {
    rtl::Variant v;
    XStrToBinary(GetNodeText(ItemByIndex(index).get()), v);
    return v;
}

rtl::Variant TXMLParamsWrapper::GetBinary(const std::string& name) {
    auto item = FindItem(name, false);
    rtl::Variant v = rtl::Variant::Null();
    if (item) XStrToBinary(GetNodeText(item.get()), v);
    return v;
}

ComPtr<IXmlNode> TXMLParamsWrapper::SetStr(int32_t index, const std::string& value) {
    return SetNodeText(ItemByIndex(index), VarToXStr(rtl::Variant(value)));
}

ComPtr<IXmlNode> TXMLParamsWrapper::SetStr(const std::string& name, const std::string& value) {
    return SetNodeText(FindItem(name, true), VarToXStr(rtl::Variant(value)));
}

ComPtr<IXmlNode> TXMLParamsWrapper::SetInt(int32_t index, int32_t value) {
    return SetNodeText(ItemByIndex(index), IntToXStr(rtl::Variant(value)));
}

ComPtr<IXmlNode> TXMLParamsWrapper::SetInt(const std::string& name, int32_t value) {
    return SetNodeText(FindItem(name, true), IntToXStr(rtl::Variant(value)));
}

ComPtr<IXmlNode> TXMLParamsWrapper::SetBinary(int32_t index, const rtl::Variant& value) {
    auto item = ItemByIndex(index);
    return SetNodeText(item, BinaryToXStr(value));
}

ComPtr<IXmlNode> TXMLParamsWrapper::SetBinary(const std::string& name, const rtl::Variant& value) {
    // A failed conversion leaves the appended item in place, without a value.
    auto item = FindItem(name, true);
    return SetNodeText(item, BinaryToXStr(value));
}

bool TXMLParamsWrapper::GetBool(int32_t index, bool defaultValue) {
    return XStrToBoolDef(GetNodeText(ItemByIndex(index).get()), defaultValue);
}

bool TXMLParamsWrapper::GetBool(const std::string& name, bool defaultValue) {
    auto item = FindItem(name, false);
    return item ? XStrToBoolDef(GetNodeText(item.get()), defaultValue) : defaultValue;
}

bool TXMLParamsWrapper::Exists(const std::string& name) { return static_cast<bool>(FindItem(name, false)); }

void TXMLParamsWrapper::Delete(int32_t index) {
    auto item = ItemByIndex(index);
    node_->RemoveChild(item.get());
}

void TXMLParamsWrapper::Delete(const std::string& name) {
    if (name.empty()) return;
    if (auto item = FindItem(name, false)) node_->RemoveChild(item.get());
}

int32_t TXMLParamsWrapper::GetCount() { return Items()->GetCount(); }

ComPtr<IXmlNode> TXMLParamsWrapper::GetNode() { return node_; }

}  // namespace ovlib
