/*
 * Pins down how rtl::Variant stores, converts, copies and compares values, and how it exchanges
 * them with OLE's VARIANT. The tests share no variables: each builds its own values, several as a
 * table of rows that a loop then checks. Many errors are compared by their full text, so rewording
 * a message in the class breaks tests here. The OLE tests send values out through ToComVariant and
 * back through FromComVariant, then compare both ends. The element sizes expected for strings and
 * nested variants are those of a 32-bit build.
 */
#include "rtl/Variant.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using rtl::ArrayBound;
using rtl::Variant;

// The hexadecimal codes are sums of flags: 0x2011 is VT_ARRAY (0x2000) with VT_UI1 (0x11), and
// 0x200C is VT_ARRAY with VT_VARIANT (0x0C). 0x0100 is the class's own code for 8-bit text,
// distinct from the VT_BSTR that a wide string gets.
TEST(Variant, TypeCodes) {
    struct Case {
        Variant v;
        VARTYPE type;
    } cases[] = {
        {Variant(), VT_EMPTY},
        {Variant::Null(), VT_NULL},
        {Variant(int32_t{7}), VT_I4},
        {Variant(true), VT_BOOL},
        {Variant(1.5), VT_R8},
        {Variant("text"), 0x0100},
        {Variant(std::wstring(L"text")), VT_BSTR},
        {Variant::Scalar<int16_t>(VT_I2, 5), VT_I2},
        {Variant::Currency(15000), VT_CY},
        {Variant::ByteArray("ab", 2), 0x2011},
        {Variant::CreateArray(VT_VARIANT, {{0, 1}}), 0x200C},
    };
    for (const auto& c : cases) EXPECT_EQ(c.type, c.v.Type());
    EXPECT_EQ(-1, Variant(true).As<int16_t>());  // VARIANT_TRUE, all bits set
    EXPECT_EQ(0, Variant(false).As<int16_t>());
    EXPECT_THROW(Variant::Scalar<int32_t>(VT_I2, 5), rtl::EVariantError);  // value size must match the type
}

// Each row is one value read three ways. An empty variant converts to "", 0 and false, whereas
// Null, tested further down, refuses all three conversions.
TEST(Variant, StandardConversions) {
    struct Case {
        Variant v;
        std::string text;
        // True reads as -1, not 1, because the stored 16-bit value has all its bits set and keeps
        // its sign when widened.
        int32_t integer;
        bool boolean;
    } cases[] = {
        {Variant(), "", 0, false},
        {Variant(int32_t{-42}), "-42", -42, true},
        {Variant(true), "True", -1, true},
        {Variant(false), "False", 0, false},
        {Variant("123"), "123", 123, true},
        {Variant("0"), "0", 0, false},
        {Variant(std::wstring(L"17")), "17", 17, true},
        {Variant::Scalar<uint8_t>(VT_UI1, 200), "200", 200, true},
        {Variant::Scalar<int8_t>(VT_I1, -3), "-3", -3, true},
        {Variant::Scalar<uint32_t>(VT_UI4, 0x7FFFFFFFu), "2147483647", 0x7FFFFFFF, true},
        {Variant::Scalar<int64_t>(VT_I8, -5), "-5", -5, true},
        {Variant(3.0), "3", 3, true},
    };
    for (const auto& c : cases) {
        // Names the row in a failure report, since the three checks below look alike for every
        // row.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, c.v.ToString());
        EXPECT_EQ(c.integer, c.v.ToInt32());
        EXPECT_EQ(c.boolean, c.v.ToBool());
    }
    // Floating values round half to even; currency is scaled by 10000.
    EXPECT_EQ(2, Variant(2.5).ToInt32());
    // Together with 2.5 giving 2, this rules out simpler rules: truncation would give 3 here, and
    // rounding halves up would give 3 for 2.5.
    EXPECT_EQ(4, Variant(3.5).ToInt32());
    // 15000 stands for 1.5, which lies halfway between 1 and 2 and goes to the even 2. Without the
    // scaling the result would be 15000.
    EXPECT_EQ(2, Variant::Currency(15000).ToInt32());
    // Text reads as a Boolean by its words in any case or as a number.
    EXPECT_TRUE(Variant("tRUE").ToBool());
    EXPECT_FALSE(Variant("FALSE").ToBool());
    // Floating values are written as the user's locale writes them (Russian: a comma).
    EXPECT_EQ("1,5", Variant(1.5).ToString());
    // Cyrillic text crosses to and from wide strings in the ANSI code page.
    EXPECT_EQ(std::string("Яё"), Variant(std::wstring(L"Яё")).ToString());
}

// Two kinds of refusal with different texts: the type or text has no such reading, or the number
// is real but does not fit. 0x80000000 is 2147483648, one more than an Integer holds; the table
// above shows 0x7FFFFFFF still passing.
TEST(Variant, ImpossibleConversionsRaise) {
    struct Case {
        Variant v;
        int which;  // 0 string, 1 integer, 2 Boolean
        std::string message;
    } cases[] = {
        {Variant::Null(), 0, "Could not convert variant of type (Null) into type (String)"},
        {Variant::Null(), 1, "Could not convert variant of type (Null) into type (Integer)"},
        {Variant::Null(), 2, "Could not convert variant of type (Null) into type (Boolean)"},
        {Variant("abc"), 1, "Could not convert variant of type (String) into type (Integer)"},
        {Variant("yes"), 2, "Could not convert variant of type (String) into type (Boolean)"},
        {Variant::ByteArray("a", 1), 0, "Could not convert variant of type (Array Byte) into type (String)"},
        {Variant::Scalar<int32_t>(VT_ERROR, 5), 1, "Could not convert variant of type (Error) into type (Integer)"},
        {Variant::Scalar<uint32_t>(VT_UI4, 0x80000000u), 1,
         "Overflow while converting variant of type (LongWord) into type (Integer)"},
        {Variant::Scalar<int64_t>(VT_I8, int64_t{1} << 40), 1,
         "Overflow while converting variant of type (Int64) into type (Integer)"},
        {Variant(3e10), 1, "Overflow while converting variant of type (Double) into type (Integer)"},
    };
    for (const auto& c : cases) {
        try {
            // The results are dropped on purpose: a conversion that returns at all falls through
            // to ADD_FAILURE.
            if (c.which == 0) c.v.ToString();
            if (c.which == 1) c.v.ToInt32();
            if (c.which == 2) c.v.ToBool();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const rtl::EConvertError& e) {
            EXPECT_EQ(c.message, e.Message());
        }
    }
}

TEST(Variant, ArrayBoundsAndStorageOrder) {
    // Bounds are pairs of low and high, both inclusive, so {1, 2} has 2 elements and {0, 2} has 3,
    // which makes the 6 elements and 24 bytes checked below.
    Variant a = Variant::CreateArray(VT_I4, {{1, 2}, {0, 2}});
    EXPECT_EQ(VT_ARRAY | VT_I4, a.Type());
    EXPECT_EQ(VT_I4, a.ElementType());
    ASSERT_EQ(2, a.DimCount());
    // Dimensions are numbered from 1, as in the SafeArray functions, not from 0.
    EXPECT_EQ((ArrayBound{1, 2}), a.Bounds(1));
    EXPECT_EQ((ArrayBound{0, 2}), a.Bounds(2));
    EXPECT_EQ(6u, a.ElementCount());
    EXPECT_EQ(4u, a.ElementSize());
    // A new array must start zeroed; callers may read elements they have not yet written.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(0, reinterpret_cast<const int32_t*>(a.RawData())[i]);

    // A dimension without elements is allowed and empties the array.
    Variant empty = Variant::CreateArray(VT_BSTR, {{0, -1}});
    EXPECT_EQ(0u, empty.ElementCount());
    // The element size comes from the type alone, so it is known even with no elements. A BSTR
    // element counts as one 32-bit pointer.
    EXPECT_EQ(4u, empty.ElementSize());
    // With bounds 0 to -1 even the first index is out of range.
    EXPECT_THROW(empty.WideElement(0), rtl::EVariantError);

    EXPECT_EQ(16u, Variant::CreateArray(VT_VARIANT, {{0, 0}}).ElementSize());
    EXPECT_EQ(2u, Variant::CreateArray(VT_BOOL, {{0, 0}}).ElementSize());

    Variant bytes = Variant::ByteArray("xyz", 3);
    EXPECT_EQ((ArrayBound{0, 2}), bytes.Bounds(1));
    EXPECT_EQ(0, std::memcmp(bytes.RawData(), "xyz", 3));
    EXPECT_EQ(0u, Variant::ByteArray(nullptr, 0).ElementCount());
    // No bytes is written as high = low - 1, so that high - low + 1 gives the count 0.
    EXPECT_EQ((ArrayBound{0, -1}), Variant::ByteArray(nullptr, 0).Bounds(1));
}

TEST(Variant, ArrayCreationRefusesImpossibleShapes) {
    // One element per dimension keeps the total at 1, so only the number of dimensions can cause
    // the refusal. The 64 below are the largest number accepted.
    std::vector<ArrayBound> tooMany(65, ArrayBound{0, 0});
    std::vector<ArrayBound> sixtyFour(64, ArrayBound{0, 0});
    struct Case {
        const char* what;
        VARTYPE element;
        // The shapes sit just past what the count arithmetic can hold. {5, 3} gives 3 - 5 + 1 = -1
        // elements; INT32_MIN to INT32_MAX gives 2^32, one more than 32 bits hold; and 65536 *
        // 65536 elements of 4 bytes need 2^34 bytes, though each dimension is small by itself.
        std::vector<ArrayBound> bounds;
    } cases[] = {
        {"no dimension", VT_I4, {}},
        {"65 dimensions", VT_I4, tooMany},
        {"high below low - 1", VT_I4, {{5, 3}}},
        {"count beyond 32 bits", VT_UI1, {{INT32_MIN, INT32_MAX}}},
        {"product beyond the address space", VT_I4, {{0, 65535}, {0, 65535}}},
        {"decimal elements", VT_DECIMAL, {{0, 1}}},
        {"dispatch elements", VT_DISPATCH, {{0, 1}}},
        {"8-bit string elements", 0x0100, {{0, 1}}},
        {"empty elements", VT_EMPTY, {{0, 1}}},
    };
    for (const auto& c : cases) {
        try {
            Variant::CreateArray(c.element, c.bounds);
            ADD_FAILURE() << c.what;
        } catch (const rtl::EVariantError& e) {
            // Every refusal carries the same text, so the row's name has to tell which shape
            // failed.
            EXPECT_EQ("Error creating variant or safe array", e.Message()) << c.what;
        }
    }
    EXPECT_EQ(64, Variant::CreateArray(VT_UI1, sixtyFour).DimCount());
}

TEST(Variant, ArrayAccessOnOtherVariantsRaises) {
    Variant i(int32_t{1});
    try {
        i.DimCount();
        FAIL();
    } catch (const rtl::EVariantError& e) {
        EXPECT_EQ("Variant is not an array", e.Message());
    }
    EXPECT_THROW(i.ElementType(), rtl::EVariantError);
    Variant a = Variant::CreateArray(VT_VARIANT, {{0, 1}});
    try {
        // The array has one dimension, so 2 is the first dimension number that must be refused.
        a.Bounds(2);
        FAIL();
    } catch (const rtl::EVariantError& e) {
        EXPECT_EQ("Variant or safe array index out of bounds", e.Message());
    }
    // The bounds are 0 to 1, so index 2 is one past the end. In the next check the index is valid
    // and the element type is the reason.
    EXPECT_THROW(a.VariantElement(2), rtl::EVariantError);
    EXPECT_THROW(a.WideElement(0), rtl::EVariantError);  // not a string array
}

TEST(Variant, CopiesAreDeep) {
    Variant inner = Variant::CreateArray(VT_BSTR, {{0, 0}});
    inner.WideElement(0) = L"a";
    Variant outer = Variant::CreateArray(VT_VARIANT, {{0, 1}});
    // VariantElement gives access to the element in place, so assigning to it stores a copy of
    // inner inside outer.
    outer.VariantElement(0) = inner;
    outer.VariantElement(1) = Variant("s");

    Variant copy = outer;
    EXPECT_EQ(outer, copy);
    // Writes two levels down in the copy. If the nested array were shared, outer would read "b" in
    // the next check.
    copy.VariantElement(0).WideElement(0) = L"b";
    EXPECT_EQ(L"a", outer.VariantElement(0).WideElement(0));
    // Comparison has to descend into nested arrays: the two variants differ in one inner string
    // only.
    EXPECT_FALSE(outer == copy);

    Variant moved = std::move(copy);
    // A moved-from variant is not merely unspecified here: it must read as empty.
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(L"b", moved.VariantElement(0).WideElement(0));
    // Same value under another type code is another value.
    EXPECT_FALSE(Variant("1") == Variant(std::wstring(L"1")));
}

// Moving an element out of the array into the array's own variant: the element must
// be taken before the array it lives in goes.
TEST(Variant, MoveAssignFromOwnElement) {
    int32_t target = 5;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    // Only the address is kept, so target has to outlive every variant made from ref.
    ref.plVal = reinterpret_cast<LONG*>(&target);

    Variant strs = Variant::CreateArray(VT_BSTR, {{0, 0}});
    strs.WideElement(0) = std::wstring(40, L'w');
    struct Case {
        const char* what;
        Variant element;
    } cases[] = {
        {"string", Variant(std::string(40, 's'))},
        {"array", strs},
        {"by-reference", Variant::FromComVariant(ref)},
    };
    for (const auto& c : cases) {
        Variant v = Variant::CreateArray(VT_VARIANT, {{0, 1}});
        v.VariantElement(0) = c.element;
        v.VariantElement(1) = Variant("other");
        // The source is a reference into the array that v owns. Releasing that array first would
        // leave the source dangling before it is read.
        v = std::move(v.VariantElement(0));
        // The row's own copy was never part of v, so it is still an independent expected value
        // after the move.
        EXPECT_EQ(c.element, v) << c.what;
        // The by-reference row must also keep pointing at the same variable, which is checked on
        // the pointer itself.
        if (c.element.IsByRef()) {
            rtl::ComVariant back = v.ToComVariant();
            EXPECT_EQ(VT_BYREF | VT_I4, back->vt) << c.what;
            EXPECT_EQ(reinterpret_cast<LONG*>(&target), back->plVal) << c.what;
        }
    }
}

TEST(Variant, ComRoundTripKeepsTypesBoundsAndElements) {
    Variant ints = Variant::CreateArray(VT_I4, {{1, 2}, {0, 2}});
    // Each value names its storage slot. Element (2, 1) lies at (2 - 1) + (1 - 0) * 2 = 3, where 2
    // is the length of dimension 1, so OLE must read 30 there.
    for (int i = 0; i < 6; ++i) reinterpret_cast<int32_t*>(ints.RawData())[i] = i * 10;
    Variant strs = Variant::CreateArray(VT_BSTR, {{-1, 0}});
    strs.WideElement(0) = L"one";
    Variant mixed = Variant::CreateArray(VT_VARIANT, {{0, 3}});
    mixed.VariantElement(0) = strs;
    mixed.VariantElement(1) = Variant::Null();
    mixed.VariantElement(2) = Variant(true);
    mixed.VariantElement(3) = Variant::Date(45000.25);

    // Arrays without elements keep their bounds across the boundary too.
    Variant noBytes = Variant::ByteArray(nullptr, 0);
    // One dimension has two elements and the other none, so the product is 0, yet both pairs of
    // bounds must survive the trip.
    Variant noStrs = Variant::CreateArray(VT_BSTR, {{3, 4}, {1, 0}});
    Variant noItems = Variant::CreateArray(VT_VARIANT, {{-5, -6}});

    for (const Variant* v : {&ints, &strs, &mixed, &noBytes, &noStrs, &noItems}) {
        rtl::ComVariant com = v->ToComVariant();
        EXPECT_EQ(v->Type(), com->vt);
        // Equality covers type, bounds and elements, nested ones included, so one comparison
        // checks the whole trip.
        EXPECT_EQ(*v, Variant::FromComVariant(com.get()));
    }

    // Reads the array with OLE's own functions: a round trip alone would not notice dimensions
    // swapped on the way out and swapped back on the way in.
    rtl::ComVariant com = ints.ToComVariant();
    LONG low = 0, high = 0;
    SafeArrayGetLBound(com->parray, 1, &low);
    SafeArrayGetUBound(com->parray, 1, &high);
    EXPECT_EQ(1, low);
    EXPECT_EQ(2, high);
    SafeArrayGetUBound(com->parray, 2, &high);
    EXPECT_EQ(2, high);
    LONG index[] = {2, 1};  // dimension 1 varies fastest: (2, 1) is storage slot 3
    int32_t element = 0;
    ASSERT_EQ(S_OK, SafeArrayGetElement(com->parray, index, &element));
    EXPECT_EQ(30, element);
}

TEST(Variant, ComBoundaryForStringsAndForeignTypes) {
    // The 8-bit string never reaches OLE as its own code: it becomes a BSTR.
    rtl::ComVariant s = Variant("Яё").ToComVariant();
    ASSERT_EQ(VT_BSTR, s->vt);
    // The length comes from the BSTR itself, so a wrong stored length shows up even if the
    // characters are right.
    EXPECT_EQ(std::wstring(L"Яё"), std::wstring(s->bstrVal, SysStringLen(s->bstrVal)));

    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 0x0100;
    // The class's own string code is accepted from nobody outside, just as it is never sent out.
    EXPECT_THROW(Variant::FromComVariant(bad), rtl::EVariantError);

    // A by-reference VARIANT is kept as it is and goes back unchanged.
    int32_t target = 5;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = reinterpret_cast<LONG*>(&target);
    Variant v = Variant::FromComVariant(ref);
    EXPECT_TRUE(v.IsByRef());
    EXPECT_EQ(VT_BYREF | VT_I4, v.Type());
    Variant copy = v;
    EXPECT_EQ(v, copy);
    rtl::ComVariant back = copy.ToComVariant();
    EXPECT_EQ(VT_BYREF | VT_I4, back->vt);
    EXPECT_EQ(reinterpret_cast<LONG*>(&target), back->plVal);
    // A reference is carried, not followed: the conversion raises although target holds a plain 5.
    EXPECT_THROW(v.ToInt32(), rtl::EVariantError);
}

}  // namespace
