#include "rtl/Interfaces.h"

#include <gtest/gtest.h>

namespace {

struct IFirst : IUnknown {
    static constexpr GUID Guid() { return {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}}; }
    virtual int One() = 0;
};
struct ISecond : IUnknown {
    static constexpr GUID Guid() { return {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}}; }
    virtual int Two() = 0;
};
struct IAbsent : IUnknown {
    static constexpr GUID Guid() { return {0x99999999, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}}; }
};

// Reached only through the object that made it.
struct IWithoutGuid : IUnknown {
    virtual int Three() = 0;
};

struct Both : rtl::Implements<IFirst, ISecond> {
    explicit Both(bool* freed) : freed_(freed) {}
    ~Both() override { *freed_ = true; }
    int One() override { return 1; }
    int Two() override { return 2; }
    bool* freed_;
};

TEST(Interfaces, LastReferenceFreesAndCastsShareTheCount) {
    bool freed = false;
    {
        rtl::ComPtr<IFirst> first(new Both(&freed));
        rtl::ComPtr<ISecond> second = first.As<ISecond>();
        ASSERT_TRUE(second);
        EXPECT_EQ(2, second->Two());
        EXPECT_FALSE(first.As<IAbsent>());
        EXPECT_TRUE(first.As<IUnknown>());
        first.reset();
        EXPECT_FALSE(freed);
    }
    EXPECT_TRUE(freed);
}

// An object whose first interface has no GUID: a query finds IUnknown and the
// interfaces that have one, never the one without; asking for it does not compile.
struct Unnamed : rtl::Implements<IWithoutGuid, IFirst> {
    explicit Unnamed(bool* freed) : freed_(freed) {}
    ~Unnamed() override { *freed_ = true; }
    int Three() override { return 3; }
    int One() override { return 1; }
    bool* freed_;
};

template <typename I>
concept Queryable = requires(rtl::ComPtr<IUnknown> p) { p.As<I>(); };
static_assert(Queryable<IFirst> && Queryable<IUnknown>);
static_assert(!Queryable<IWithoutGuid>);

TEST(Interfaces, AnInterfaceWithoutGuidIsNeverFoundByAQuery) {
    bool freed = false;
    {
        rtl::ComPtr<IWithoutGuid> unnamed(new Unnamed(&freed));
        EXPECT_EQ(3, unnamed->Three());
        rtl::ComPtr<IUnknown> unknown = unnamed.As<IUnknown>();
        ASSERT_TRUE(unknown);
        // The identity of the object is its first interface, as for any other object.
        EXPECT_EQ(static_cast<void*>(unnamed.get()), static_cast<void*>(unknown.get()));
        rtl::ComPtr<IFirst> first = unnamed.As<IFirst>();
        ASSERT_TRUE(first);
        EXPECT_EQ(1, first->One());
        EXPECT_FALSE(unnamed.As<ISecond>());
        // A null GUID, or any other, never reaches the interface without one.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_NOINTERFACE, unnamed->QueryInterface(GUID{}, &out));
        EXPECT_EQ(nullptr, out);
        unnamed.reset();
        unknown.reset();
        EXPECT_FALSE(freed);
    }
    EXPECT_TRUE(freed);
}

}  // namespace
