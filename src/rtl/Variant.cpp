#include "rtl/Variant.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace rtl {

struct Variant::ArrayData {
    VARTYPE elementType = VT_EMPTY;
    std::vector<ArrayBound> bounds;
    size_t count = 0;
    std::vector<uint8_t> raw;            // fixed-size element types
    std::vector<std::wstring> wide;      // VT_BSTR
    std::vector<Variant> variants;       // VT_VARIANT
};

// A COM VARIANT of a type this class does not model, copied by the platform.
struct Variant::Foreign {
    ComVariant value;
};

namespace {

const char* const kArrayCreateError = "Error creating variant or safe array";
const char* const kNotArray = "Variant is not an array";
const char* const kBadIndex = "Variant or safe array index out of bounds";

[[noreturn]] void CastError(VARTYPE from, VARTYPE to) {
    throw EVariantError(Format("Could not convert variant of type (%s) into type (%s)", VarTypeAsText(from),
                               VarTypeAsText(to)));
}

[[noreturn]] void OverflowError(VARTYPE from, VARTYPE to) {
    throw EVariantError(Format("Overflow while converting variant of type (%s) into type (%s)",
                               VarTypeAsText(from), VarTypeAsText(to)));
}

bool IsRawElementType(VARTYPE t) {
    switch (t) {
        case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_ERROR:
        case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8:
            return true;
        default:
            return false;
    }
}

// Bytes one element takes in an array's storage.
size_t StoreSize(VARTYPE elementType) {
    return elementType == VT_BSTR ? sizeof(std::wstring)
         : elementType == VT_VARIANT ? sizeof(Variant)
                                     : VarArrayElementSize(elementType);
}

// Round half to even, as OLE's conversions do.
int32_t RoundToInt32(double d, VARTYPE from) {
    double r = std::nearbyint(d);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) OverflowError(from, VT_I4);
    return static_cast<int32_t>(r);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// The BSTR of a wide text; the empty text is the null BSTR, as an empty wide string
// read from a payload is.
BSTR NewBstr(const std::wstring& text) {
    if (text.empty()) return nullptr;
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!b) throw std::bad_alloc();
    return b;
}

// Keeps a SAFEARRAY's data locked for one scope, unlocked also when a copy fails.
class ArrayLock {
public:
    explicit ArrayLock(SAFEARRAY* psa) : psa_(psa) {
        if (FAILED(SafeArrayAccessData(psa_, &data_))) throw EVariantError(kNotArray);
    }
    ~ArrayLock() { SafeArrayUnaccessData(psa_); }
    ArrayLock(const ArrayLock&) = delete;
    ArrayLock& operator=(const ArrayLock&) = delete;
    void* data() const { return data_; }

private:
    SAFEARRAY* psa_;
    void* data_ = nullptr;
};

}  // namespace

std::string VarTypeAsText(VARTYPE type) {
    std::string prefix;
    if (type & VT_BYREF) prefix += "ByRef ";
    if (type & VT_ARRAY) prefix += "Array ";
    VARTYPE base = type & ~(VT_BYREF | VT_ARRAY);
    static const char* const names[] = {"Empty",   "Null",    "Smallint", "Integer", "Single",   "Double",
                                        "Currency", "Date",   "OleStr",   "Dispatch", "Error",   "Boolean",
                                        "Variant", "Unknown", "Decimal",  "$000F",    "ShortInt", "Byte",
                                        "Word",    "LongWord", "Int64"};
    if (base < std::size(names)) return prefix + names[base];
    if (base == varString) return prefix + "String";
    return prefix + Format("$%.4X", base);
}

size_t VarScalarSize(VARTYPE type) {
    switch (type) {
        case VT_I1: case VT_UI1: return 1;
        case VT_I2: case VT_UI2: case VT_BOOL: return 2;
        case VT_I4: case VT_UI4: case VT_R4: case VT_ERROR: return 4;
        case VT_R8: case VT_CY: case VT_DATE: case VT_I8: return 8;
        default: return 0;
    }
}

uint32_t VarArrayElementSize(VARTYPE elementType) {
    if (IsRawElementType(elementType)) return static_cast<uint32_t>(VarScalarSize(elementType));
    if (elementType == VT_BSTR) return sizeof(BSTR);
    if (elementType == VT_VARIANT) return sizeof(VARIANT);
    return 0;
}

// --- construction and copying ---

Variant::Variant() noexcept = default;
Variant::Variant(int32_t value) : type_(VT_I4), bits_(static_cast<uint32_t>(value)) {}
Variant::Variant(bool value) : type_(VT_BOOL), bits_(value ? 0xFFFF : 0) {}
Variant::Variant(double value) : type_(VT_R8) { std::memcpy(&bits_, &value, sizeof value); }
Variant::Variant(std::string value) : type_(varString), str_(std::move(value)) {}
Variant::Variant(const char* value) : Variant(std::string(value ? value : "")) {}
Variant::Variant(std::wstring value) : type_(VT_BSTR), wide_(std::move(value)) {}
Variant::Variant(const wchar_t* value) : Variant(std::wstring(value ? value : L"")) {}

Variant::Variant(const Variant& o) : type_(o.type_), bits_(o.bits_), str_(o.str_), wide_(o.wide_) {
    if (o.array_) array_ = std::make_unique<ArrayData>(*o.array_);
    if (o.foreign_) {
        auto f = std::make_unique<Foreign>();
        HRESULT hr = VariantCopy(&f->value.get(), &o.foreign_->value.get());
        if (FAILED(hr)) throw EVariantError(Format("Invalid variant type"));
        foreign_ = std::move(f);
    }
}

Variant::Variant(Variant&& o) noexcept
    : type_(std::exchange(o.type_, VT_EMPTY)),
      bits_(std::exchange(o.bits_, 0)),
      str_(std::move(o.str_)),
      wide_(std::move(o.wide_)),
      array_(std::move(o.array_)),
      foreign_(std::move(o.foreign_)) {
    o.str_.clear();
    o.wide_.clear();
}

Variant& Variant::operator=(const Variant& o) {
    if (this != &o) *this = Variant(o);
    return *this;
}

Variant& Variant::operator=(Variant&& o) noexcept {
    if (this != &o) {
        // o may live inside this variant's own array: take it whole before the old
        // value (and with it o) goes.
        Variant taken(std::move(o));
        std::swap(type_, taken.type_);
        std::swap(bits_, taken.bits_);
        str_.swap(taken.str_);
        wide_.swap(taken.wide_);
        array_.swap(taken.array_);
        foreign_.swap(taken.foreign_);
    }
    return *this;
}

Variant::~Variant() = default;

void Variant::Clear() noexcept {
    type_ = VT_EMPTY;
    bits_ = 0;
    str_.clear();
    wide_.clear();
    array_.reset();
    foreign_.reset();
}

Variant Variant::Null() {
    Variant v;
    v.type_ = VT_NULL;
    return v;
}

Variant Variant::FromScalarBytes(VARTYPE type, const void* bytes) {
    size_t n = VarScalarSize(type);
    if (n == 0) throw EVariantError("Invalid variant type");
    Variant v;
    v.type_ = type;
    std::memcpy(&v.bits_, bytes, n);
    return v;
}

Variant Variant::CreateArray(VARTYPE elementType, std::span<const ArrayBound> bounds) {
    uint32_t elementSize = VarArrayElementSize(elementType);
    if (elementSize == 0 || bounds.empty() || bounds.size() > static_cast<size_t>(maxArrayDims))
        throw EVariantError(kArrayCreateError);
    // Counts are 64-bit so that no bound pair can wrap; the total must fit the address space.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    uint64_t total = 1;
    bool noElements = false;
    for (const ArrayBound& b : bounds) {
        int64_t count = static_cast<int64_t>(b.high) - b.low + 1;
        if (count < 0) throw EVariantError(kArrayCreateError);
        if (count == 0) noElements = true;
        else total = std::min(total * static_cast<uint64_t>(count), limit + 1);  // both factors < 2^32
    }
    if (noElements) total = 0;
    if (total > limit / StoreSize(elementType)) throw EVariantError(kArrayCreateError);

    auto a = std::make_unique<ArrayData>();
    a->elementType = elementType;
    a->bounds.assign(bounds.begin(), bounds.end());
    a->count = static_cast<size_t>(total);
    if (elementType == VT_BSTR)
        a->wide.resize(a->count);
    else if (elementType == VT_VARIANT)
        a->variants.resize(a->count);
    else
        a->raw.resize(a->count * elementSize);
    Variant v;
    v.type_ = VT_ARRAY | elementType;
    v.array_ = std::move(a);
    return v;
}

uint64_t Variant::ArrayFootprint(VARTYPE elementType, size_t dims, uint64_t count) {
    return sizeof(ArrayData) + dims * sizeof(ArrayBound) + count * StoreSize(elementType);
}

Variant Variant::ByteArray(const void* data, size_t size) {
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw EVariantError(kArrayCreateError);
    Variant v = CreateArray(VT_UI1, {ArrayBound{0, static_cast<int32_t>(size) - 1}});
    if (size) std::memcpy(v.RawData(), data, size);
    return v;
}

// --- values ---

const void* Variant::ScalarBytes() const {
    if (VarScalarSize(type_) == 0) throw EVariantError("Invalid variant type");
    return &bits_;
}

const std::string& Variant::StrValue() const {
    if (type_ != varString) CastError(type_, varString);
    return str_;
}

const std::wstring& Variant::WideValue() const {
    if (type_ != VT_BSTR) CastError(type_, VT_BSTR);
    return wide_;
}

std::string Variant::ToString() const {
    switch (type_) {
        case VT_EMPTY: return {};
        case varString: return str_;
        case VT_BSTR: return FromWide(wide_);
        case VT_BOOL: return bits_ ? "True" : "False";
        case VT_I1: return IntToStr(As<int8_t>());
        case VT_UI1: return IntToStr(As<uint8_t>());
        case VT_I2: return IntToStr(As<int16_t>());
        case VT_UI2: return IntToStr(As<uint16_t>());
        case VT_I4: return IntToStr(As<int32_t>());
        case VT_UI4: return IntToStr(As<uint32_t>());
        case VT_I8: return IntToStr(As<int64_t>());
        // Floating and calendar values follow the user's locale, as OLE formats them.
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DATE: {
            BSTR b = nullptr;
            HRESULT hr = type_ == VT_R4   ? VarBstrFromR4(As<float>(), LOCALE_USER_DEFAULT, 0, &b)
                       : type_ == VT_R8   ? VarBstrFromR8(As<double>(), LOCALE_USER_DEFAULT, 0, &b)
                       : type_ == VT_DATE ? VarBstrFromDate(As<double>(), LOCALE_USER_DEFAULT, 0, &b)
                                          : VarBstrFromCy(CY{.int64 = As<int64_t>()}, LOCALE_USER_DEFAULT, 0, &b);
            unique_bstr owner(b);
            if (FAILED(hr)) CastError(type_, varString);
            return FromWide(std::wstring_view(b, SysStringLen(b)));
        }
        default: CastError(type_, varString);
    }
}

int32_t Variant::ToInt32() const {
    switch (type_) {
        case VT_EMPTY: return 0;
        case VT_BOOL: return bits_ ? -1 : 0;
        case VT_I1: return As<int8_t>();
        case VT_UI1: return As<uint8_t>();
        case VT_I2: return As<int16_t>();
        case VT_UI2: return As<uint16_t>();
        case VT_I4: return As<int32_t>();
        case VT_UI4: {
            uint32_t v = As<uint32_t>();
            if (v > 0x7FFFFFFFu) OverflowError(type_, VT_I4);
            return static_cast<int32_t>(v);
        }
        case VT_I8: {
            int64_t v = As<int64_t>();
            if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
                OverflowError(type_, VT_I4);
            return static_cast<int32_t>(v);
        }
        case VT_R4: return RoundToInt32(As<float>(), type_);
        case VT_R8:
        case VT_DATE: return RoundToInt32(As<double>(), type_);
        case VT_CY: return RoundToInt32(static_cast<double>(As<int64_t>()) / 10000.0, type_);
        case varString:
        case VT_BSTR: {
            int32_t v;
            if (!TryStrToInt(type_ == varString ? str_ : FromWide(wide_), v)) CastError(type_, VT_I4);
            return v;
        }
        default: CastError(type_, VT_I4);
    }
}

bool Variant::ToBool() const {
    switch (type_) {
        case VT_EMPTY: return false;
        case VT_BOOL:
        case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8: case VT_CY:
            return bits_ != 0;
        case VT_R4: return As<float>() != 0;
        case VT_R8:
        case VT_DATE: return As<double>() != 0;
        case varString:
        case VT_BSTR: {
            std::string text = type_ == varString ? str_ : FromWide(wide_);
            if (EqualsNoCase(text, "True")) return true;
            if (EqualsNoCase(text, "False")) return false;
            int32_t v;
            if (!TryStrToInt(text, v)) CastError(type_, VT_BOOL);
            return v != 0;
        }
        default: CastError(type_, VT_BOOL);
    }
}

// --- arrays ---

Variant::ArrayData& Variant::Arr() {
    if (!array_) throw EVariantError(kNotArray);
    return *array_;
}

const Variant::ArrayData& Variant::Arr() const {
    if (!array_) throw EVariantError(kNotArray);
    return *array_;
}

VARTYPE Variant::ElementType() const {
    if (!IsArray()) throw EVariantError(kNotArray);
    return type_ & varTypeMask;
}

int Variant::DimCount() const { return static_cast<int>(Arr().bounds.size()); }

ArrayBound Variant::Bounds(int dim) const {
    const ArrayData& a = Arr();
    if (dim < 1 || dim > static_cast<int>(a.bounds.size())) throw EVariantError(kBadIndex);
    return a.bounds[dim - 1];
}

size_t Variant::ElementCount() const { return Arr().count; }

uint32_t Variant::ElementSize() const { return VarArrayElementSize(Arr().elementType); }

uint8_t* Variant::RawData() {
    ArrayData& a = Arr();
    return a.raw.empty() ? nullptr : a.raw.data();
}

const uint8_t* Variant::RawData() const {
    const ArrayData& a = Arr();
    return a.raw.empty() ? nullptr : a.raw.data();
}

std::wstring& Variant::WideElement(size_t index) {
    ArrayData& a = Arr();
    if (index >= a.wide.size()) throw EVariantError(kBadIndex);
    return a.wide[index];
}

const std::wstring& Variant::WideElement(size_t index) const {
    const ArrayData& a = Arr();
    if (index >= a.wide.size()) throw EVariantError(kBadIndex);
    return a.wide[index];
}

Variant& Variant::VariantElement(size_t index) {
    ArrayData& a = Arr();
    if (index >= a.variants.size()) throw EVariantError(kBadIndex);
    return a.variants[index];
}

const Variant& Variant::VariantElement(size_t index) const {
    const ArrayData& a = Arr();
    if (index >= a.variants.size()) throw EVariantError(kBadIndex);
    return a.variants[index];
}

bool Variant::operator==(const Variant& o) const {
    if (type_ != o.type_ || bits_ != o.bits_ || str_ != o.str_ || wide_ != o.wide_) return false;
    if (!array_ != !o.array_ || !foreign_ != !o.foreign_) return false;
    if (array_) {
        const ArrayData &a = *array_, &b = *o.array_;
        if (a.elementType != b.elementType || a.bounds != b.bounds || a.raw != b.raw || a.wide != b.wide ||
            a.variants != b.variants)
            return false;
    }
    if (foreign_) return std::memcmp(&foreign_->value.get(), &o.foreign_->value.get(), sizeof(VARIANT)) == 0;
    return true;
}

// --- the OLE boundary ---

ComVariant Variant::ToComVariant() const {
    ComVariant out;
    VARIANT& v = out.get();
    if (foreign_) {
        HRESULT hr = VariantCopy(&v, &foreign_->value.get());
        if (FAILED(hr)) throw EVariantError("Invalid variant type");
        return out;
    }
    switch (type_) {
        case VT_EMPTY:
        case VT_NULL: v.vt = type_; return out;
        case VT_BSTR:
        case varString: {
            std::wstring converted;
            const std::wstring& text = type_ == VT_BSTR ? wide_ : (converted = ToWide(str_));
            v.vt = VT_BSTR;
            v.bstrVal = NewBstr(text);
            return out;
        }
        default: break;
    }
    if (!array_) {
        v.vt = type_;
        std::memcpy(&v.llVal, &bits_, VarScalarSize(type_));
        return out;
    }
    const ArrayData& a = *array_;
    std::vector<SAFEARRAYBOUND> sab(a.bounds.size());
    for (size_t i = 0; i < sab.size(); ++i)
        sab[i] = {static_cast<ULONG>(static_cast<int64_t>(a.bounds[i].high) - a.bounds[i].low + 1), a.bounds[i].low};
    SAFEARRAY* psa = SafeArrayCreate(a.elementType, static_cast<UINT>(sab.size()), sab.data());
    if (!psa) throw EVariantError(kArrayCreateError);
    v.vt = VT_ARRAY | a.elementType;
    v.parray = psa;  // owned by out from here on, also if filling fails
    ArrayLock lock(psa);
    if (a.elementType == VT_BSTR) {
        BSTR* slots = static_cast<BSTR*>(lock.data());
        for (size_t i = 0; i < a.count; ++i) slots[i] = NewBstr(a.wide[i]);
    } else if (a.elementType == VT_VARIANT) {
        VARIANT* slots = static_cast<VARIANT*>(lock.data());
        for (size_t i = 0; i < a.count; ++i) {
            ComVariant item = a.variants[i].ToComVariant();
            slots[i] = item.get();
            VariantInit(&item.get());  // the slot owns the value now
        }
    } else if (!a.raw.empty()) {
        std::memcpy(lock.data(), a.raw.data(), a.raw.size());
    }
    return out;
}

Variant Variant::FromComVariant(const VARIANT& v) {
    VARTYPE vt = v.vt;
    if (vt == varString) throw EVariantError("Invalid variant type");  // never a platform type
    if ((vt & VT_ARRAY) && !(vt & VT_BYREF)) {
        VARTYPE element = vt & VT_TYPEMASK;
        SAFEARRAY* psa = v.parray;
        if (!psa) throw EVariantError(kNotArray);
        if (VarArrayElementSize(element) != 0 && (vt & ~(VT_ARRAY | VT_TYPEMASK)) == 0) {
            if (psa->cbElements != VarArrayElementSize(element)) throw EVariantError("Invalid variant type");
            UINT dims = SafeArrayGetDim(psa);
            std::vector<ArrayBound> bounds(dims);
            for (UINT d = 1; d <= dims; ++d) {
                LONG low = 0, high = -1;
                SafeArrayGetLBound(psa, d, &low);
                SafeArrayGetUBound(psa, d, &high);
                bounds[d - 1] = {low, high};
            }
            Variant out = CreateArray(element, bounds);
            ArrayData& a = *out.array_;
            ArrayLock lock(psa);
            if (element == VT_BSTR) {
                BSTR* slots = static_cast<BSTR*>(lock.data());
                for (size_t i = 0; i < a.count; ++i)
                    if (slots[i]) a.wide[i].assign(slots[i], SysStringLen(slots[i]));
            } else if (element == VT_VARIANT) {
                const VARIANT* slots = static_cast<const VARIANT*>(lock.data());
                for (size_t i = 0; i < a.count; ++i) a.variants[i] = FromComVariant(slots[i]);
            } else if (!a.raw.empty()) {
                std::memcpy(a.raw.data(), lock.data(), a.raw.size());
            }
            return out;
        }
    } else if (vt == VT_EMPTY || vt == VT_NULL) {
        Variant out;
        out.type_ = vt;
        return out;
    } else if (vt == VT_BSTR) {
        return Variant(v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring());
    } else if (VarScalarSize(vt) != 0) {
        return FromScalarBytes(vt, &v.llVal);
    }
    auto f = std::make_unique<Foreign>();
    if (FAILED(VariantCopy(&f->value.get(), const_cast<VARIANT*>(&v)))) throw EVariantError("Invalid variant type");
    Variant out;
    out.type_ = vt;
    out.foreign_ = std::move(f);
    return out;
}

}  // namespace rtl
