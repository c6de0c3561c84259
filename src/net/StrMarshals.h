#pragma once
// The payload encoding of the server protocol: little-endian, unpadded 32-bit
// integers, length-prefixed 8-bit strings and variants (a 16-bit VARTYPE tag and
// the value; arrays as a header with element type, dimension count, element size
// and bounds, then the elements in storage order). TStrMarshal builds a payload,
// TStrUnmarshal reads one; both are plain values over an 8-bit string whose
// bytes are never recoded.
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/Variant.h"

namespace net {

struct TStrMarshal {
    std::string Data;  // the payload built so far
    int32_t Pos = 0;   // 1-based position of the next write; 0 counts as 1

    void Clear();
    // Room for n bytes at Pos (the payload grows to exactly what is needed); returns
    // the place and advances Pos by n.
    char* Reserve(int32_t n);
    void WriteInteger(int32_t value);
    void WriteString(std::string_view s);
    // Sizes the whole variant first, so a variant that cannot be encoded raises and
    // leaves Data and Pos as they were.
    void WriteVariant(const rtl::Variant& v);
};

// The most memory one variant read from a payload may take, all its arrays and
// texts together: ValueMemoryFactor times the payload's length, and never more
// than ValueMemoryCap. Elements take many times their encoded bytes in memory and
// nested arrays multiply that, so the counts a payload holds do not bound it by
// themselves. A value that would take more ends in end-of-data before the
// allocation is made.
constexpr uint64_t ValueMemoryFactor = 64;
constexpr uint64_t ValueMemoryCap = 256 * 1024 * 1024;

struct TStrUnmarshal {
    std::string Data;  // the payload being read
    int32_t Pos = 0;   // 1-based position of the next read; 0 counts as 1

    void Init(std::string s);
    // A view of the next n bytes into Data; "Error unmarshaling: end of data reached"
    // (Pos unchanged) when fewer are left or n is negative.
    std::string_view ReadBytes(int32_t n);
    int32_t ReadInteger();
    uint8_t ReadByte();
    void ReadString(std::string& s);
    std::string ReadString();
    // A BSTR of exactly the byte length received, owned by the caller; null for length 0.
    rtl::unique_bstr ReadWideString();
    // The array block that follows a 0x2000 tag, into a new array in v.
    void ReadArray(rtl::Variant& v);
    // The next variant, tag included. Both bound what the value may take by the
    // payload's length (ValueMemoryFactor, ValueMemoryCap).
    void ReadVariant(rtl::Variant& v);

private:
    // What the value being read may still allocate.
    struct Budget;
    // A length and that many bytes, taken from the budget.
    std::string_view ReadCounted(Budget& budget);
    void ReadWide(std::wstring& s, Budget& budget);
    void ReadVariantAt(rtl::Variant& v, int depth, Budget& budget);
    void ReadArrayAt(rtl::Variant& v, int depth, Budget& budget);
};

// Encoded sizes: a variant with its tag, an array block without it. They walk nested
// arrays completely and raise on anything that cannot be encoded.
int64_t VariantMarshalSize(const rtl::Variant& v);
int64_t ArrayMarshalSize(const rtl::Variant& v);

// Writers into a place with room enough (sized as above); each returns the place
// behind what it wrote.
char* PutString(char* place, std::string_view s);
char* PutWideString(char* place, std::wstring_view s);
char* PutVariant(char* place, const rtl::Variant& v);
char* PutArray(char* place, const rtl::Variant& v);

}  // namespace net
