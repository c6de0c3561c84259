#pragma once
// The library's variant value: a tagged value that keeps COM VARTYPE codes, plus
// the class library's own code 0x0100 for an 8-bit string. It is a plain C++
// value (deep copies, no shared state) and is turned into a real COM VARIANT only
// at the OLE boundary, so the platform never has to clean up a type it does not
// know. Arrays keep their element VARTYPE, their bounds per dimension and their
// elements in SAFEARRAY storage order (dimension 1 varying fastest).
#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Handles.h"

namespace rtl {

// The 8-bit string variant type (text in the ANSI code page).
constexpr VARTYPE varString = 0x0100;
// The element-type part of an array's type word.
constexpr VARTYPE varTypeMask = 0x0FFF;
// The most dimensions an array may have (as the class library allows).
constexpr int maxArrayDims = 64;

// Conversions that cannot be made and misuse of variant arrays.
class EVariantError : public EConvertError {
public:
    using EConvertError::EConvertError;
};

// The name of a type word for messages ("Integer", "String", "Array Byte", ...).
std::string VarTypeAsText(VARTYPE type);
// Bytes of a scalar value of this type as it is stored (0 for non-scalars).
size_t VarScalarSize(VARTYPE type);
// Bytes per element in an array of this element type (0 when arrays of it are not held).
uint32_t VarArrayElementSize(VARTYPE elementType);

// One dimension of an array: high = low + element count - 1.
struct ArrayBound {
    int32_t low = 0;
    int32_t high = -1;
    bool operator==(const ArrayBound&) const = default;
};

namespace handle_traits {
struct Bstr {
    using Type = BSTR;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::SysFreeString(h); }
};
}  // namespace handle_traits
using unique_bstr = UniqueAny<handle_traits::Bstr>;

class ComVariant;

class Variant {
public:
    Variant() noexcept;            // Empty
    Variant(int32_t value);        // 32-bit integer (VT_I4)
    Variant(bool value);           // Boolean (VT_BOOL: -1 or 0)
    Variant(double value);         // 64-bit float (VT_R8)
    Variant(std::string value);    // 8-bit string (varString)
    Variant(const char* value);
    Variant(std::wstring value);  // wide string (VT_BSTR)
    Variant(const wchar_t* value);
    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant();

    static Variant Null();
    // A fixed-size scalar of the given type from its stored bytes (VarScalarSize(type) of them).
    static Variant FromScalarBytes(VARTYPE type, const void* bytes);
    template <typename T>
    static Variant Scalar(VARTYPE type, T value) {
        if (sizeof(T) != VarScalarSize(type)) throw EVariantError("Invalid variant type");
        return FromScalarBytes(type, &value);
    }
    static Variant Currency(int64_t scaledBy10000) { return Scalar<int64_t>(VT_CY, scaledBy10000); }
    static Variant Date(double oleDate) { return Scalar<double>(VT_DATE, oleDate); }

    // An array of the element type with these bounds (dimension 1 first), elements
    // zero, empty strings or Empty. Raises "Error creating variant or safe array"
    // for no dimension, more than maxArrayDims, a high bound below low - 1, an
    // element type arrays cannot hold, or a size beyond the address space.
    static Variant CreateArray(VARTYPE elementType, std::span<const ArrayBound> bounds);
    static Variant CreateArray(VARTYPE elementType, std::initializer_list<ArrayBound> bounds) {
        return CreateArray(elementType, std::span<const ArrayBound>(bounds.begin(), bounds.size()));
    }
    // A one-dimensional byte array (VT_ARRAY | VT_UI1) with bounds 0..size-1.
    static Variant ByteArray(const void* data, size_t size);
    // The memory CreateArray takes for an array of this element type, dimension
    // count and element count, besides the variant itself and what its elements
    // hold later (texts, nested arrays).
    static uint64_t ArrayFootprint(VARTYPE elementType, size_t dims, uint64_t count);

    // The type word, flags included.
    VARTYPE Type() const noexcept { return type_; }
    bool IsEmpty() const noexcept { return type_ == VT_EMPTY; }
    bool IsNull() const noexcept { return type_ == VT_NULL; }
    bool IsArray() const noexcept { return (type_ & VT_ARRAY) != 0; }
    bool IsByRef() const noexcept { return (type_ & VT_BYREF) != 0; }
    void Clear() noexcept;

    // The stored bytes of a fixed-size scalar (VarScalarSize(Type()) of them).
    const void* ScalarBytes() const;
    template <typename T>
    T As() const {
        if (sizeof(T) != VarScalarSize(type_)) throw EVariantError("Invalid variant type");
        T v;
        std::memcpy(&v, &bits_, sizeof v);
        return v;
    }
    // The text of an 8-bit string or of a wide string variant, without conversion.
    const std::string& StrValue() const;
    const std::wstring& WideValue() const;

    // The class library's standard conversions; EVariantError "Could not convert
    // variant of type (X) into type (Y)" (or "Overflow while converting ...") when
    // there is none. Empty gives "", 0 and False; Null converts to nothing.
    std::string ToString() const;
    int32_t ToInt32() const;
    bool ToBool() const;

    // Arrays; each raises "Variant is not an array" on another variant. Dimensions count from 1.
    VARTYPE ElementType() const;
    int DimCount() const;
    ArrayBound Bounds(int dim) const;  // "Variant or safe array index out of bounds" for a bad dim
    int32_t LowBound(int dim) const { return Bounds(dim).low; }
    int32_t HighBound(int dim) const { return Bounds(dim).high; }
    size_t ElementCount() const;
    uint32_t ElementSize() const;
    // Element storage of fixed-size element types: ElementCount() * ElementSize() bytes
    // (nullptr for string and variant arrays and for no elements).
    uint8_t* RawData();
    const uint8_t* RawData() const;
    // Elements of VT_BSTR and VT_VARIANT arrays by storage index.
    std::wstring& WideElement(size_t index);
    const std::wstring& WideElement(size_t index) const;
    Variant& VariantElement(size_t index);
    const Variant& VariantElement(size_t index) const;

    // Same type word and same value (arrays: bounds and elements).
    bool operator==(const Variant& other) const;

    // The OLE boundary. 8-bit strings become BSTRs in the ANSI code page (as the
    // class library passes them to OLE); an empty text is the null BSTR. A VARIANT
    // of a type this class does not model (dispatch, unknown, decimal, by-reference...)
    // is kept as an opaque copy made by the platform; it converts back unchanged and
    // is refused elsewhere.
    ComVariant ToComVariant() const;
    static Variant FromComVariant(const VARIANT& v);

private:
    struct ArrayData;
    struct Foreign;

    VARTYPE type_ = VT_EMPTY;
    uint64_t bits_ = 0;  // fixed-size scalar value, little-endian from its first byte
    std::string str_;
    std::wstring wide_;
    std::unique_ptr<ArrayData> array_;
    std::unique_ptr<Foreign> foreign_;

    ArrayData& Arr();
    const ArrayData& Arr() const;
};

// An owned COM VARIANT, cleared with VariantClear.
class ComVariant {
public:
    ComVariant() noexcept { ::VariantInit(&v_); }
    ComVariant(ComVariant&& o) noexcept : v_(o.v_) { ::VariantInit(&o.v_); }
    ComVariant& operator=(ComVariant&& o) noexcept {
        if (this != &o) {
            ::VariantClear(&v_);
            v_ = o.v_;
            ::VariantInit(&o.v_);
        }
        return *this;
    }
    ComVariant(const ComVariant&) = delete;
    ComVariant& operator=(const ComVariant&) = delete;
    ~ComVariant() { ::VariantClear(&v_); }

    VARIANT& get() noexcept { return v_; }
    const VARIANT& get() const noexcept { return v_; }
    VARIANT* operator->() noexcept { return &v_; }
    const VARIANT* operator->() const noexcept { return &v_; }

private:
    VARIANT v_;
};

}  // namespace rtl
