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

}  // namespace
