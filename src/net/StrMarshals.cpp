#include "net/StrMarshals.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace net {

namespace {

using rtl::Variant;

constexpr VARTYPE kArrayTag = 0x2000;
// Arrays of variants may nest arrays; a payload may not nest them deeper than this,
// so that a hostile one cannot exhaust the stack.
constexpr int kMaxArrayNesting = 32;

[[noreturn]] void Fail(const char* message) { throw rtl::Exception(message); }

const char* const kEndOfData = "Error unmarshaling: end of data reached";
const char* const kBadElementType = "Array unmarshal error: invalid element type.";
const char* const kBadTag = "Variant unmarshaling error: Invalid variant type";

// The element types the encoding carries are exactly those a Variant array holds.
bool IsEncodableElementType(VARTYPE t) { return rtl::VarArrayElementSize(t) != 0; }

// An array this library holds itself; an opaque one from OLE (other flag bits,
// other element types) cannot be encoded.
bool IsHeldArray(const Variant& v) {
    return v.Type() == (VT_ARRAY | (v.Type() & rtl::varTypeMask)) && IsEncodableElementType(v.Type() & rtl::varTypeMask);
}

// Value bytes after the tag of a scalar variant; -1 for a type that is not encoded.
int ScalarWireSize(VARTYPE t) {
    if (t == VT_EMPTY || t == VT_NULL) return 0;
    if (t == VT_BOOL) return 1;  // one byte on the wire, two in the variant
    size_t n = rtl::VarScalarSize(t);
    return n ? static_cast<int>(n) : -1;
}

template <typename T>
char* Put(char* place, T value) {
    std::memcpy(place, &value, sizeof value);
    return place + sizeof value;
}

int64_t WideMarshalSize(const std::wstring& s) { return 4 + 2 * static_cast<int64_t>(s.size()); }

}  // namespace

// --- sizing ---

int64_t VariantMarshalSize(const Variant& v) {
    if (v.IsByRef()) Fail("Variant marshal error: variant ByRef");
    if (v.IsArray()) return 2 + ArrayMarshalSize(v);
    switch (v.Type()) {
        case VT_BSTR: return 2 + WideMarshalSize(v.WideValue());
        case rtl::varString: return 2 + 4 + static_cast<int64_t>(v.StrValue().size());
        default: break;
    }
    int n = ScalarWireSize(v.Type());
    if (n < 0) Fail("Variant marshal error: invalid variant type");
    return 2 + n;
}

int64_t ArrayMarshalSize(const Variant& v) {
    if (!IsHeldArray(v)) Fail("Array marshaling error: invalid variant type.");
    int64_t size = 10 + 8 * static_cast<int64_t>(v.DimCount());
    const size_t count = v.ElementCount();
    switch (v.ElementType()) {
        case VT_BSTR:
            for (size_t i = 0; i < count; ++i) size += WideMarshalSize(v.WideElement(i));
            break;
        case VT_VARIANT:
            for (size_t i = 0; i < count; ++i) size += VariantMarshalSize(v.VariantElement(i));
            break;
        default:
            size += static_cast<int64_t>(count) * v.ElementSize();
            break;
    }
    return size;
}

// --- writing in place ---

char* PutString(char* place, std::string_view s) {
    place = Put<int32_t>(place, static_cast<int32_t>(s.size()));
    if (!s.empty()) std::memcpy(place, s.data(), s.size());
    return place + s.size();
}

char* PutWideString(char* place, std::wstring_view s) {
    const size_t bytes = s.size() * sizeof(wchar_t);
    place = Put<int32_t>(place, static_cast<int32_t>(bytes));
    if (bytes) std::memcpy(place, s.data(), bytes);
    return place + bytes;
}

char* PutVariant(char* place, const Variant& v) {
    if (v.IsByRef()) Fail("Variant marshaling error: variant ByRef");
    if (v.IsArray()) return PutArray(Put<uint16_t>(place, kArrayTag), v);
    const VARTYPE t = v.Type();
    switch (t) {
        case VT_BSTR: return PutWideString(Put<uint16_t>(place, t), v.WideValue());
        case rtl::varString: return PutString(Put<uint16_t>(place, t), v.StrValue());
        case VT_BOOL: return Put<uint8_t>(Put<uint16_t>(place, t), v.As<int16_t>() != 0 ? 1 : 0);
        default: break;
    }
    int n = ScalarWireSize(t);
    if (n < 0) Fail("Variant marshaling error: invalid variant type");
    place = Put<uint16_t>(place, t);
    if (n) std::memcpy(place, v.ScalarBytes(), n);
    return place + n;
}

char* PutArray(char* place, const Variant& v) {
    if (!IsHeldArray(v)) Fail("Array Invalid variant type.");
    const VARTYPE element = v.ElementType();
    const int dims = v.DimCount();
    place = Put<uint16_t>(place, element);
    place = Put<int32_t>(place, dims);
    place = Put<int32_t>(place, static_cast<int32_t>(v.ElementSize()));
    for (int d = 1; d <= dims; ++d) {
        rtl::ArrayBound b = v.Bounds(d);
        place = Put<int32_t>(Put<int32_t>(place, b.low), b.high);
    }
    const size_t count = v.ElementCount();
    if (element == VT_BSTR) {
        for (size_t i = 0; i < count; ++i) place = PutWideString(place, v.WideElement(i));
    } else if (element == VT_VARIANT) {
        for (size_t i = 0; i < count; ++i) place = PutVariant(place, v.VariantElement(i));
    } else {
        const size_t bytes = count * v.ElementSize();
        if (bytes) std::memcpy(place, v.RawData(), bytes);
        place += bytes;
    }
    return place;
}

// --- TStrMarshal ---

void TStrMarshal::Clear() {
    Data.clear();
    Pos = 0;
}

char* TStrMarshal::Reserve(int32_t n) {
    if (Pos == 0) Pos = 1;
    const int64_t end = static_cast<int64_t>(Pos) + n - 1;  // length needed
    if (n < 0 || Pos < 1 || end > std::numeric_limits<int32_t>::max()) throw std::length_error("payload too large");
    if (Data.size() < static_cast<size_t>(end)) Data.resize(static_cast<size_t>(end));
    char* place = Data.data() + (Pos - 1);
    Pos += n;
    return place;
}

void TStrMarshal::WriteInteger(int32_t value) { Put<int32_t>(Reserve(4), value); }

void TStrMarshal::WriteString(std::string_view s) {
    if (s.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 4)) throw std::length_error("payload too large");
    // Text taken from this payload would move when it grows, or be overwritten by the
    // write itself: write a copy.
    const std::less<const char*> before;
    if (!s.empty() && !before(s.data(), Data.data()) && before(s.data(), Data.data() + Data.size())) {
        WriteString(std::string(s));
        return;
    }
    PutString(Reserve(static_cast<int32_t>(4 + s.size())), s);
}

void TStrMarshal::WriteVariant(const Variant& v) {
    const int64_t size = VariantMarshalSize(v);
    if (size > std::numeric_limits<int32_t>::max()) throw std::length_error("payload too large");
    PutVariant(Reserve(static_cast<int32_t>(size)), v);
}

// --- TStrUnmarshal ---

void TStrUnmarshal::Init(std::string s) {
    Data = std::move(s);
    Pos = 1;
}

std::string_view TStrUnmarshal::ReadBytes(int32_t n) {
    if (Pos == 0) Pos = 1;
    if (n < 0 || Pos < 1 || static_cast<int64_t>(Data.size()) < static_cast<int64_t>(Pos) + n - 1) Fail(kEndOfData);
    std::string_view bytes(Data.data() + (Pos - 1), static_cast<size_t>(n));
    Pos += n;
    return bytes;
}

int32_t TStrUnmarshal::ReadInteger() {
    int32_t v;
    std::memcpy(&v, ReadBytes(4).data(), 4);
    return v;
}

uint8_t TStrUnmarshal::ReadByte() { return static_cast<uint8_t>(ReadBytes(1)[0]); }

void TStrUnmarshal::ReadString(std::string& s) {
    int32_t length = ReadInteger();
    if (length == 0)
        s.clear();
    else
        s.assign(ReadBytes(length));
}

std::string TStrUnmarshal::ReadString() {
    std::string s;
    ReadString(s);
    return s;
}

rtl::unique_bstr TStrUnmarshal::ReadWideString() {
    int32_t length = ReadInteger();
    if (length == 0) return rtl::unique_bstr();
    std::string_view bytes = ReadBytes(length);
    BSTR b = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(length));
    if (!b) throw std::bad_alloc();
    return rtl::unique_bstr(b);
}

struct TStrUnmarshal::Budget {
    explicit Budget(size_t payloadLength)
        : left(std::min<uint64_t>(ValueMemoryFactor * payloadLength, ValueMemoryCap)) {}
    void Take(uint64_t bytes) {
        if (bytes > left) Fail(kEndOfData);
        left -= bytes;
    }
    uint64_t left;
};

std::string_view TStrUnmarshal::ReadCounted(Budget& budget) {
    std::string_view bytes = ReadBytes(ReadInteger());
    budget.Take(bytes.size());
    return bytes;
}

// Wide text held in a Variant: whole UTF-16 units; an odd last byte has no character to
// belong to and is dropped, as the BSTR's own character count drops it.
void TStrUnmarshal::ReadWide(std::wstring& s, Budget& budget) {
    std::string_view bytes = ReadCounted(budget);
    s.resize(bytes.size() / sizeof(wchar_t));
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * sizeof(wchar_t));
}

void TStrUnmarshal::ReadArray(Variant& v) {
    Budget budget(Data.size());
    ReadArrayAt(v, 1, budget);
}

void TStrUnmarshal::ReadVariant(Variant& v) {
    Budget budget(Data.size());
    ReadVariantAt(v, 0, budget);
}

void TStrUnmarshal::ReadVariantAt(Variant& v, int depth, Budget& budget) {
    v.Clear();
    uint16_t tag;
    std::memcpy(&tag, ReadBytes(2).data(), 2);
    switch (tag) {
        case VT_EMPTY: return;
        case VT_NULL: v = Variant::Null(); return;
        case VT_BOOL: v = Variant(ReadByte() != 0); return;
        case VT_BSTR: {
            std::wstring s;
            ReadWide(s, budget);
            v = Variant(std::move(s));
            return;
        }
        case rtl::varString: v = Variant(std::string(ReadCounted(budget))); return;
        case kArrayTag:
            if (depth >= kMaxArrayNesting) Fail(kBadTag);
            ReadArrayAt(v, depth + 1, budget);
            return;
        default: break;
    }
    int n = ScalarWireSize(tag);
    if (n <= 0) Fail(kBadTag);
    v = Variant::FromScalarBytes(tag, ReadBytes(n).data());
}

void TStrUnmarshal::ReadArrayAt(Variant& v, int depth, Budget& budget) {
    uint16_t element;
    std::memcpy(&element, ReadBytes(2).data(), 2);
    const int32_t dims = ReadInteger();
    const int32_t elementSize = ReadInteger();
    // Every count is checked against the header's rules and the bytes left before
    // anything is allocated, so a hostile header ends in one of the reading errors.
    if (dims < 1 || dims > rtl::maxArrayDims) Fail(kBadElementType);
    std::string_view boundBytes = ReadBytes(8 * dims);
    rtl::ArrayBound bounds[rtl::maxArrayDims];
    uint64_t total = 1;
    bool noElements = false;
    for (int32_t d = 0; d < dims; ++d) {
        std::memcpy(&bounds[d].low, boundBytes.data() + 8 * d, 4);
        std::memcpy(&bounds[d].high, boundBytes.data() + 8 * d + 4, 4);
        const int64_t count = static_cast<int64_t>(bounds[d].high) - bounds[d].low + 1;
        if (count < 0) Fail(kBadElementType);
        if (count == 0) noElements = true;
        else total = std::min<uint64_t>(total * static_cast<uint64_t>(count), uint64_t{1} << 31);  // no wrap: < 2^63
    }
    if (noElements) total = 0;
    if (!IsEncodableElementType(element) || static_cast<uint32_t>(elementSize) != rtl::VarArrayElementSize(element))
        Fail(kBadElementType);
    // The fewest bytes each element can take: raw data, a length, a tag.
    const uint64_t least = element == VT_BSTR ? 4 : element == VT_VARIANT ? 2 : static_cast<uint64_t>(elementSize);
    const uint64_t left = Data.size() - static_cast<size_t>(Pos - 1);
    if (total > left / least) Fail(kEndOfData);
    budget.Take(Variant::ArrayFootprint(element, static_cast<size_t>(dims), total));

    v = Variant::CreateArray(element, std::span<const rtl::ArrayBound>(bounds, static_cast<size_t>(dims)));
    const size_t n = static_cast<size_t>(total);
    if (element == VT_BSTR) {
        for (size_t i = 0; i < n; ++i) ReadWide(v.WideElement(i), budget);
    } else if (element == VT_VARIANT) {
        for (size_t i = 0; i < n; ++i) ReadVariantAt(v.VariantElement(i), depth, budget);
    } else if (n) {
        std::memcpy(v.RawData(), ReadBytes(static_cast<int32_t>(n * least)).data(), n * least);
    }
}

}  // namespace net
