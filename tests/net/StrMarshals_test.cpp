#include "net/StrMarshals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "support/TestUtils.h"

namespace {

using net::TStrMarshal;
using net::TStrUnmarshal;
using rtl::Variant;
using testing_support::Bytes;
using testing_support::Hex;
using testing_support::MessageOf;

const char* const kEndOfData = "Error unmarshaling: end of data reached";
const char* const kBadElementType = "Array unmarshal error: invalid element type.";
const char* const kBadTag = "Variant unmarshaling error: Invalid variant type";

std::string Marshal(const Variant& v) {
    TStrMarshal m;
    m.WriteVariant(v);
    return m.Data;
}

Variant Unmarshal(const std::string& bytes) {
    TStrUnmarshal u;
    u.Init(bytes);
    Variant v;
    u.ReadVariant(v);
    EXPECT_EQ(static_cast<int32_t>(bytes.size()) + 1, u.Pos) << "payload not read to its end";
    return v;
}

Variant ForeignOf(VARTYPE vt) {
    VARIANT raw;
    VariantInit(&raw);
    raw.vt = vt;  // null interface pointers and zero decimals copy cleanly
    return Variant::FromComVariant(raw);
}

TEST(StrMarshals, IntegersAndStrings) {
    TStrMarshal m;
    m.WriteInteger(1);
    m.WriteInteger(-2);
    m.WriteString("");
    m.WriteString("ab");
    EXPECT_EQ("01 00 00 00 FE FF FF FF 00 00 00 00 02 00 00 00 61 62", Hex(m.Data));
    EXPECT_EQ(19, m.Pos);

    TStrUnmarshal u;
    u.Data = m.Data;  // Pos 0 reads from the first byte
    EXPECT_EQ(1, u.ReadInteger());
    EXPECT_EQ(-2, u.ReadInteger());
    std::string s = "old";
    u.ReadString(s);
    EXPECT_EQ("", s);
    EXPECT_EQ("ab", u.ReadString());
    EXPECT_EQ(kEndOfData, MessageOf<rtl::Exception>([&] { u.ReadByte(); }));
}

TEST(StrMarshals, ReserveOverwritesInsideAndGrowsExactly) {
    TStrMarshal m;
    m.WriteInteger(0x11111111);
    m.WriteInteger(0x22222222);
    m.Pos = 3;  // rewrite across the end of the payload
    m.WriteInteger(0x44332211);
    EXPECT_EQ("11 11 11 22 33 44 22 22", Hex(m.Data));
    m.Pos = 7;
    m.WriteInteger(-1);
    EXPECT_EQ("11 11 11 22 33 44 FF FF FF FF", Hex(m.Data));
    EXPECT_EQ(11, m.Pos);
    m.Clear();
    EXPECT_EQ(0, m.Pos);
    EXPECT_TRUE(m.Data.empty());
    EXPECT_EQ(m.Data.data(), m.Reserve(0));
    EXPECT_EQ(1, m.Pos);
}

// A string taken from the payload being built is written whole, also when the payload
// grows or the write lands on the bytes it came from.
TEST(StrMarshals, WriteStringFromThePayloadItself) {
    struct Case {
        int32_t pos;  // where the second write goes
        size_t from, length;
        const char* bytes;
    } cases[] = {
        {0, 4, 4, "04 00 00 00 61 62 63 64 04 00 00 00 61 62 63 64"},
        {0, 0, 8, "04 00 00 00 61 62 63 64 08 00 00 00 04 00 00 00 61 62 63 64"},
        {1, 4, 4, "04 00 00 00 61 62 63 64"},
        {3, 5, 3, "04 00 03 00 00 00 62 63 64"},
    };
    for (const auto& c : cases) {
        TStrMarshal m;
        m.WriteString("abcd");
        if (c.pos) m.Pos = c.pos;
        m.WriteString(std::string_view(m.Data).substr(c.from, c.length));
        EXPECT_EQ(c.bytes, Hex(m.Data)) << c.pos << " " << c.from;
    }
}

TEST(StrMarshals, ScalarVariantsGoldenBytes) {
    struct Case {
        Variant v;
        const char* bytes;
    } cases[] = {
        {Variant(), "00 00"},
        {Variant::Null(), "01 00"},
        {Variant::Scalar<int16_t>(VT_I2, -2), "02 00 FE FF"},
        {Variant(int32_t{0x01020304}), "03 00 04 03 02 01"},
        {Variant::Scalar<float>(VT_R4, 1.0f), "04 00 00 00 80 3F"},
        {Variant(1.0), "05 00 00 00 00 00 00 00 F0 3F"},
        {Variant::Currency(10000), "06 00 10 27 00 00 00 00 00 00"},
        {Variant::Date(2.0), "07 00 00 00 00 00 00 00 00 40"},
        {Variant(std::wstring(L"Aя")), "08 00 04 00 00 00 41 00 4F 04"},
        {Variant(std::wstring()), "08 00 00 00 00 00"},
        {Variant::Scalar<int32_t>(VT_ERROR, 0x80020004), "0A 00 04 00 02 80"},
        {Variant(true), "0B 00 01"},
        {Variant(false), "0B 00 00"},
        {Variant::Scalar<int8_t>(VT_I1, -1), "10 00 FF"},
        {Variant::Scalar<uint8_t>(VT_UI1, 200), "11 00 C8"},
        {Variant::Scalar<uint16_t>(VT_UI2, 0xABCD), "12 00 CD AB"},
        {Variant::Scalar<uint32_t>(VT_UI4, 0xFFFFFFFEu), "13 00 FE FF FF FF"},
        {Variant::Scalar<int64_t>(VT_I8, -2), "14 00 FE FF FF FF FF FF FF FF"},
        {Variant("ab"), "00 01 02 00 00 00 61 62"},
        {Variant(""), "00 01 00 00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string bytes = Marshal(c.v);
        EXPECT_EQ(c.bytes, Hex(bytes));
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), net::VariantMarshalSize(c.v));
        EXPECT_EQ(c.v, Unmarshal(bytes));
    }
}

TEST(StrMarshals, BooleanByteAndEmptyWideString) {
    // Any non-zero byte is True, kept with all bits set.
    Variant b = Unmarshal(Bytes("0B 00 02"));
    EXPECT_EQ(VT_BOOL, b.Type());
    EXPECT_EQ(-1, b.As<int16_t>());
    EXPECT_EQ("0B 00 01", Hex(Marshal(b)));

    TStrUnmarshal u;
    u.Init(Bytes("00 00 00 00  03 00 00 00 41 42 43  01"));
    EXPECT_EQ(nullptr, u.ReadWideString().get());  // length 0 is a null BSTR
    rtl::unique_bstr odd = u.ReadWideString();     // the byte length is kept exactly
    ASSERT_NE(nullptr, odd.get());
    EXPECT_EQ(3u, SysStringByteLen(odd.get()));
    EXPECT_EQ(0, std::memcmp(odd.get(), "ABC", 3));
    EXPECT_EQ(1, u.ReadByte());
}

// An empty wide string arrives as a null BSTR, also when the variant goes on to OLE.
TEST(StrMarshals, EmptyWideStringReachesOleAsNullBstr) {
    rtl::ComVariant single = Unmarshal(Bytes("08 00 00 00 00 00")).ToComVariant();
    EXPECT_EQ(VT_BSTR, single->vt);
    EXPECT_EQ(nullptr, single->bstrVal);

    rtl::ComVariant elements = Unmarshal(Bytes("00 20 08 00 01 00 00 00 04 00 00 00 00 00 00 00 01 00 00 00 "
                                               "00 00 00 00 02 00 00 00 41 00"))
                                   .ToComVariant();
    ASSERT_EQ(VT_ARRAY | VT_BSTR, elements->vt);
    BSTR* slots = nullptr;
    ASSERT_EQ(S_OK, SafeArrayAccessData(elements->parray, reinterpret_cast<void**>(&slots)));
    EXPECT_EQ(nullptr, slots[0]);
    ASSERT_NE(nullptr, slots[1]);
    EXPECT_EQ(std::wstring(L"A"), std::wstring(slots[1], SysStringLen(slots[1])));
    SafeArrayUnaccessData(elements->parray);
}

TEST(StrMarshals, TwoDimensionalIntegerArray) {
    Variant a = Variant::CreateArray(VT_I4, {{1, 2}, {0, 2}});
    for (int i = 0; i < 6; ++i) reinterpret_cast<int32_t*>(a.RawData())[i] = i + 1;
    std::string bytes = Marshal(a);
    EXPECT_EQ(
        "00 20 03 00 02 00 00 00 04 00 00 00 "
        "01 00 00 00 02 00 00 00 00 00 00 00 02 00 00 00 "
        "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00",
        Hex(bytes));
    Variant back = Unmarshal(bytes);
    EXPECT_EQ(VT_ARRAY | VT_I4, back.Type());
    EXPECT_EQ((rtl::ArrayBound{1, 2}), back.Bounds(1));
    EXPECT_EQ((rtl::ArrayBound{0, 2}), back.Bounds(2));
    EXPECT_EQ(a, back);
}

TEST(StrMarshals, VariantAndStringArrays) {
    Variant mixed = Variant::CreateArray(VT_VARIANT, {{0, 1}});
    mixed.VariantElement(0) = Variant("x");
    mixed.VariantElement(1) = Variant::Null();
    std::string bytes = Marshal(mixed);
    EXPECT_EQ("00 20 0C 00 01 00 00 00 10 00 00 00 00 00 00 00 01 00 00 00 "
              "00 01 01 00 00 00 78 "
              "01 00",
              Hex(bytes));
    EXPECT_EQ(mixed, Unmarshal(bytes));

    Variant strs = Variant::CreateArray(VT_BSTR, {{5, 6}});
    strs.WideElement(0) = L"A";
    bytes = Marshal(strs);
    EXPECT_EQ("00 20 08 00 01 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00 "
              "02 00 00 00 41 00 "
              "00 00 00 00",
              Hex(bytes));
    EXPECT_EQ(strs, Unmarshal(bytes));

    // Boolean elements travel as they are stored: two bytes, all bits set for True.
    Variant bools = Variant::CreateArray(VT_BOOL, {{0, 1}});
    reinterpret_cast<int16_t*>(bools.RawData())[1] = -1;
    EXPECT_EQ("00 20 0B 00 01 00 00 00 02 00 00 00 00 00 00 00 01 00 00 00 00 00 FF FF", Hex(Marshal(bools)));

    // Arrays nest through variant elements; an array without elements has only its header.
    Variant outer = Variant::CreateArray(VT_VARIANT, {{0, 2}});
    outer.VariantElement(0) = Variant::ByteArray("hi", 2);
    outer.VariantElement(1) = Variant::CreateArray(VT_I4, {{0, -1}, {3, 4}});
    outer.VariantElement(2) = mixed;
    bytes = Marshal(outer);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), net::VariantMarshalSize(outer));
    EXPECT_EQ(outer, Unmarshal(bytes));
    EXPECT_EQ(static_cast<int64_t>(bytes.size()) - 2, net::ArrayMarshalSize(outer));
}

TEST(StrMarshals, RefusedVariantsLeaveThePayloadUnchanged) {
    int32_t target = 1;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = reinterpret_cast<LONG*>(&target);
    Variant byRef = Variant::FromComVariant(ref);

    Variant byRefInside = Variant::CreateArray(VT_VARIANT, {{0, 1}});
    byRefInside.VariantElement(0) = Variant("fine");
    byRefInside.VariantElement(1) = byRef;
    Variant deep = Variant::CreateArray(VT_VARIANT, {{0, 0}});
    deep.VariantElement(0) = byRefInside;

    SAFEARRAYBOUND bound{2, 0};
    rtl::ComVariant unknowns;
    unknowns->vt = VT_ARRAY | VT_UNKNOWN;
    unknowns->parray = SafeArrayCreate(VT_UNKNOWN, 1, &bound);
    Variant unknownArray = Variant::FromComVariant(unknowns.get());
    rtl::ComVariant wideInts;
    wideInts->vt = VT_ARRAY | VT_UI8;
    wideInts->parray = SafeArrayCreate(VT_UI8, 1, &bound);
    Variant decimalInside = Variant::CreateArray(VT_VARIANT, {{0, 0}});
    decimalInside.VariantElement(0) = ForeignOf(VT_DECIMAL);

    struct Case {
        Variant v;
        const char* message;
    } cases[] = {
        {byRef, "Variant marshal error: variant ByRef"},
        {byRefInside, "Variant marshal error: variant ByRef"},
        {deep, "Variant marshal error: variant ByRef"},
        {ForeignOf(VT_UNKNOWN), "Variant marshal error: invalid variant type"},
        {ForeignOf(VT_DISPATCH), "Variant marshal error: invalid variant type"},
        {ForeignOf(VT_DECIMAL), "Variant marshal error: invalid variant type"},
        {ForeignOf(VT_UI8), "Variant marshal error: invalid variant type"},
        {ForeignOf(VT_INT), "Variant marshal error: invalid variant type"},
        {decimalInside, "Variant marshal error: invalid variant type"},
        {unknownArray, "Array marshaling error: invalid variant type."},
        {Variant::FromComVariant(wideInts.get()), "Array marshaling error: invalid variant type."},
    };
    for (const auto& c : cases) {
        TStrMarshal m;
        m.WriteInteger(7);
        m.WriteInteger(8);
        m.Pos = 5;
        EXPECT_EQ(c.message, MessageOf<rtl::Exception>([&] { m.WriteVariant(c.v); }));
        EXPECT_EQ("07 00 00 00 08 00 00 00", Hex(m.Data)) << c.message;
        EXPECT_EQ(5, m.Pos) << c.message;
    }

    // Writing in place checks again, with its own texts.
    char place[64];
    EXPECT_EQ("Variant marshaling error: variant ByRef",
              MessageOf<rtl::Exception>([&] { net::PutVariant(place, byRef); }));
    EXPECT_EQ("Variant marshaling error: invalid variant type",
              MessageOf<rtl::Exception>([&] { net::PutVariant(place, ForeignOf(VT_UNKNOWN)); }));
    EXPECT_EQ("Array Invalid variant type.", MessageOf<rtl::Exception>([&] { net::PutArray(place, unknownArray); }));
}

TEST(StrMarshals, ReadingErrors) {
    struct Case {
        const char* what;
        const char* bytes;
        std::string message;
        int32_t posAfter;  // 0: not checked
    } cases[] = {
        {"integer with three bytes left", "01 02 03", kEndOfData, 1},
        {"string longer than the data", "05 00 00 00 61 62", kEndOfData, 5},
        {"string of negative length", "FF FF FF FF 61", kEndOfData, 5},
        {"truncated tag", "03", kEndOfData, 1},
        {"truncated integer value", "03 00 01 02", kEndOfData, 3},
        {"dispatch tag", "09 00", kBadTag, 0},
        {"by-reference integer tag", "03 40 01 00 00 00", kBadTag, 0},
        {"integer array tag", "03 20", kBadTag, 0},
        {"variant tag", "0C 00", kBadTag, 0},
        {"decimal tag", "0E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", kBadTag, 0},
        {"64-bit unsigned tag", "15 00 01 00 00 00 00 00 00 00", kBadTag, 0},
        {"machine integer tag", "16 00 01 00 00 00", kBadTag, 0},
        {"8-bit string tag with a flag", "00 41 00 00 00 00", kBadTag, 0},
        {"decimal elements", "00 20 0E 00 01 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00", kBadElementType, 0},
        {"8-bit string elements", "00 20 00 01 01 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00", kBadElementType, 0},
        {"Empty elements", "00 20 00 00 01 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00", kBadElementType, 0},
        {"Null elements", "00 20 01 00 01 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00 01 00", kBadElementType, 0},
        {"64-bit unsigned elements", "00 20 15 00 01 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
         kBadElementType, 0},
        {"element type with a flag", "00 20 03 40 01 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00", kBadElementType,
         0},
        {"raw element size differing", "00 20 03 00 01 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 01 00",
         kBadElementType, 0},
        {"BSTR element size differing", "00 20 08 00 01 00 00 00 08 00 00 00 00 00 00 00 FF FF FF FF",
         kBadElementType, 0},
    };
    for (const auto& c : cases) {
        TStrUnmarshal u;
        u.Init(Bytes(c.bytes));
        Variant v(int32_t{99});
        std::string got = MessageOf<rtl::Exception>([&] {
            if (std::string(c.what).rfind("string", 0) == 0)
                u.ReadString();
            else if (std::string(c.what) == "integer with three bytes left")
                u.ReadInteger();
            else
                u.ReadVariant(v);
        });
        EXPECT_EQ(c.message, got) << c.what;
        if (c.posAfter) {
            EXPECT_EQ(c.posAfter, u.Pos) << c.what;
        }
        if (c.message == kBadTag) {
            EXPECT_TRUE(v.IsEmpty()) << c.what;
        }
    }
    TStrUnmarshal u;
    u.Init("abc");
    EXPECT_EQ(kEndOfData, MessageOf<rtl::Exception>([&] { u.ReadBytes(-1); }));
    EXPECT_EQ("abc", std::string(u.ReadBytes(3)));
    EXPECT_EQ("", std::string(u.ReadBytes(0)));
}

// Array headers with hostile counts and bounds: each ends in a reading error, with
// nothing allocated for the counts they claim.
TEST(StrMarshals, MalformedArrayHeadersRaise) {
    struct Case {
        const char* what;
        std::string bytes;  // after the 0x2000 tag
        std::string message;
    } cases[] = {
        {"no dimension", Bytes("03 00 00 00 00 00 04 00 00 00"), kBadElementType},
        {"negative dimension count", Bytes("03 00 FF FF FF FF 04 00 00 00 00 00 00 00 00 00 00 00"), kBadElementType},
        {"65 dimensions", Bytes("03 00 41 00 00 00 04 00 00 00") + std::string(65 * 8, '\0'), kBadElementType},
        {"dimension count near 2^31", Bytes("03 00 FF FF FF 7F 04 00 00 00 00 00 00 00"), kBadElementType},
        {"bounds cut short", Bytes("03 00 02 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00"), kEndOfData},
        {"high below low - 1", Bytes("03 00 01 00 00 00 04 00 00 00 05 00 00 00 03 00 00 00"), kBadElementType},
        {"high at INT_MIN", Bytes("11 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 80"), kBadElementType},
        {"full 32-bit range", Bytes("11 00 01 00 00 00 01 00 00 00 00 00 00 80 FF FF FF 7F 00"), kEndOfData},
        {"two dimensions of 65536 integers",
         Bytes("03 00 02 00 00 00 04 00 00 00 00 00 00 00 FF FF 00 00 00 00 00 00 FF FF 00 00"), kEndOfData},
        {"many variants in few bytes", Bytes("0C 00 01 00 00 00 10 00 00 00 00 00 00 00 FF C9 9A 3B 01 00"),
         kEndOfData},
        {"many strings in few bytes", Bytes("08 00 01 00 00 00 04 00 00 00 00 00 00 00 FF FF FF 0F 00 00 00 00"),
         kEndOfData},
        {"raw data one byte short", Bytes("12 00 01 00 00 00 02 00 00 00 00 00 00 00 01 00 00 00 AA BB CC"),
         kEndOfData},
        {"string element cut", Bytes("08 00 01 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 04 00 00 00 41 00"),
         kEndOfData},
        {"variant element cut", Bytes("0C 00 01 00 00 00 10 00 00 00 00 00 00 00 01 00 00 00 01 00 03"), kEndOfData},
    };
    for (const auto& c : cases) {
        TStrUnmarshal u;
        u.Init(c.bytes);
        Variant v;
        EXPECT_EQ(c.message, MessageOf<rtl::Exception>([&] { u.ReadArray(v); })) << c.what;
        u.Init(Bytes("00 20") + c.bytes);
        EXPECT_EQ(c.message, MessageOf<rtl::Exception>([&] { u.ReadVariant(v); })) << c.what;
    }

    // Nesting is bounded: 32 arrays deep read, one more is refused.
    auto nested = [](int levels) {
        std::string bytes;
        for (int i = 0; i < levels; ++i) bytes += Bytes("00 20 0C 00 01 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00");
        return bytes + Bytes("00 00");
    };
    Variant v = Unmarshal(nested(32));
    EXPECT_TRUE(v.IsArray());
    TStrUnmarshal u;
    u.Init(nested(33));
    EXPECT_EQ(kBadTag, MessageOf<rtl::Exception>([&] { u.ReadVariant(v); }));
    u.Init(nested(100000));
    EXPECT_EQ(kBadTag, MessageOf<rtl::Exception>([&] { u.ReadVariant(v); }));
}

// Payloads whose counts each pass the check against the bytes left but whose value
// would take far more memory than the payload justifies: each ends in the reader's
// own error before the memory is asked for, and leaves nothing behind.
TEST(StrMarshals, HostilePayloadsAreRefusedBeforeTheirMemoryIsTaken) {
    auto put32 = [](std::string& s, size_t at, uint32_t v) { std::memcpy(s.data() + at, &v, 4); };
    // An array block of one dimension 0..count-1 after the 0x2000 tag; the bytes
    // behind it (zero) read as Empty variants, empty strings or zero elements.
    auto array = [&](const char* elementTypeAndSize, uint32_t count, size_t payloadLength) {
        std::string s = Bytes(std::string("00 20 ") + elementTypeAndSize + " 00 00 00 00 00 00 00 00");
        put32(s, 16, count - 1);
        s.resize(payloadLength, '\0');
        return s;
    };
    const size_t mb = 1024 * 1024;
    // Arrays of variants in a chain, each claiming all the elements the bytes left
    // allow and holding the next one as its first element.
    auto chain = [&](int levels, size_t payloadLength) {
        std::string s(payloadLength, '\0');
        for (int level = 0; level < levels; ++level) {
            const size_t at = 20 * static_cast<size_t>(level);
            std::string header = Bytes("00 20 0C 00 01 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00");
            put32(header, 16, static_cast<uint32_t>((payloadLength - at - 20) / 2 - 1));
            s.replace(at, header.size(), header);
        }
        return s;
    };
    struct Case {
        const char* what;
        std::string payload;
    } cases[] = {
        // 10 million Empty variants: 720 MB of elements.
        {"one huge flat array of variants", array("0C 00 01 00 00 00 10 00 00 00", 10 * 1000 * 1000, 20 * mb)},
        // 32 levels of some 2 million variants each, 150 MB a level.
        {"nested arrays of variants", chain(32, 4 * mb)},
        // 45 million empty strings: over 1 GB of string objects.
        {"an array of empty strings", array("08 00 01 00 00 00 04 00 00 00", 45 * 1000 * 1000, 180 * mb + 20)},
    };
    for (Case& c : cases) {
        TStrUnmarshal u;
        u.Init(std::move(c.payload));
        const long long before = testing_support::PrivateBytes();
        {
            Variant v;  // what a failed read filled in is let go with it
            EXPECT_EQ(kEndOfData, MessageOf<rtl::Exception>([&] { u.ReadVariant(v); })) << c.what;
        }
        const long long after = testing_support::PrivateBytes();
        EXPECT_LT(after, before + 4 * mb) << c.what << ": " << before << " bytes before, " << after << " after";
    }

    // Well-formed values are read up to the limits: elements of 36 times their
    // encoded size (Empty variants), and a raw array as large as its payload.
    const uint32_t n = 1000 * 1000;
    EXPECT_EQ(n, Unmarshal(array("0C 00 01 00 00 00 10 00 00 00", n, 20 + 2 * n)).ElementCount());
    EXPECT_EQ(32 * mb, Unmarshal(array("11 00 01 00 00 00 01 00 00 00", 32 * mb, 20 + 32 * mb)).ElementCount());
}

// Random variants written and read back; then truncated and mutated payloads, which
// must end in one of the reader's own errors or in a value, never in anything else.
TEST(StrMarshals, FuzzedPayloads) {
    std::mt19937 rng(20261231);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::function<Variant(int)> random = [&](int depth) -> Variant {
        switch (pick(depth < 3 ? 9 : 6)) {
            case 0: return Variant::Null();
            case 1: return Variant(static_cast<int32_t>(rng()));
            case 2: return Variant(pick(2) == 1);
            case 3: return Variant(std::string(pick(6), static_cast<char>('a' + pick(26))));
            case 4: return Variant(std::wstring(pick(6), static_cast<wchar_t>(0x400 + pick(64))));
            case 5: return Variant::Scalar<int64_t>(VT_I8, static_cast<int64_t>(rng()) << 20);
            case 6: {
                Variant a = Variant::CreateArray(VT_I2, {{pick(3) - 1, pick(4)}, {0, pick(3)}});
                for (size_t i = 0; i < a.ElementCount() * 2; ++i) a.RawData()[i] = static_cast<uint8_t>(rng());
                return a;
            }
            case 7: {
                Variant a = Variant::CreateArray(VT_BSTR, {{0, pick(4) - 1}});
                for (size_t i = 0; i < a.ElementCount(); ++i) a.WideElement(i) = std::wstring(pick(4), L'z');
                return a;
            }
            default: {
                Variant a = Variant::CreateArray(VT_VARIANT, {{1, pick(4)}});
                for (size_t i = 0; i < a.ElementCount(); ++i) a.VariantElement(i) = random(depth + 1);
                return a;
            }
        }
    };
    auto readSafely = [](const std::string& bytes) {
        TStrUnmarshal u;
        u.Init(bytes);
        Variant v;
        try {
            u.ReadVariant(v);
        } catch (const rtl::Exception&) {
            return;
        }
        // Whatever the reader accepts can be sent again unchanged.
        EXPECT_EQ(v, Unmarshal(Marshal(v))) << Hex(bytes);
    };
    for (int round = 0; round < 400; ++round) {
        Variant original = random(0);
        std::string bytes = Marshal(original);
        ASSERT_EQ(original, Unmarshal(bytes)) << Hex(bytes);
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            TStrUnmarshal u;
            u.Init(bytes.substr(0, cut));
            Variant v;
            EXPECT_EQ(kEndOfData, MessageOf<rtl::Exception>([&] { u.ReadVariant(v); }))
                << Hex(bytes) << " cut at " << cut;
        }
        for (int m = 0; m < 20; ++m) {
            std::string mutated = bytes;
            for (int k = 1 + pick(3); k > 0; --k) mutated[pick(static_cast<int>(mutated.size()))] = static_cast<char>(rng());
            readSafely(mutated);
        }
    }
    for (int round = 0; round < 2000; ++round) {
        std::string noise(pick(64), '\0');
        for (char& c : noise) c = static_cast<char>(rng());
        if (noise.size() >= 2 && pick(2)) noise[0] = 0, noise[1] = 0x20;  // mostly array blocks
        readSafely(noise);
    }
}

}  // namespace
