#include "rtl/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "rtl/Format.h"

namespace {

static_assert(!std::is_copy_constructible_v<rtl::RegistryKey> && !std::is_copy_assignable_v<rtl::RegistryKey>);
static_assert(std::is_nothrow_move_constructible_v<rtl::RegistryKey>);

// Each test works in a key of its own under HKCU, so tests running in parallel
// processes never meet; the key is removed afterwards.
class RegistryKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base_ = rtl::Format("Software\\OvTests\\Registry\\%s.%u", info->name(), GetCurrentProcessId());
        ASSERT_EQ(ERROR_SUCCESS, key_.Create(HKEY_CURRENT_USER, base_, KEY_ALL_ACCESS));
    }
    void TearDown() override {
        key_.Close();
        RegDeleteTreeA(HKEY_CURRENT_USER, base_.c_str());
    }

    std::string base_;
    rtl::RegistryKey key_;
};

TEST_F(RegistryKeyTest, ValuesRoundTripWithTheirTypes) {
    const std::string longText(300, 'x');  // longer than the first read buffer
    ASSERT_EQ(ERROR_SUCCESS, key_.WriteString("s", "Кириллица ЯЁ"));
    ASSERT_EQ(ERROR_SUCCESS, key_.WriteString("empty", ""));
    ASSERT_EQ(ERROR_SUCCESS, key_.WriteString("long", longText));
    ASSERT_EQ(ERROR_SUCCESS, key_.WriteExpandString("e", "%SystemRoot%\\x"));
    ASSERT_EQ(ERROR_SUCCESS, key_.WriteDword("d", 0xFFFFFFFEu));
    ASSERT_EQ(ERROR_SUCCESS, key_.WriteBinary("b", std::string("\x01\x00\xFF", 3)));
    ASSERT_EQ(ERROR_SUCCESS, key_.WriteBinary("b0", ""));

    struct TypeCase {
        const char* name;
        DWORD type;
    };
    for (const auto& c : std::initializer_list<TypeCase>{
             {"s", REG_SZ}, {"e", REG_EXPAND_SZ}, {"d", REG_DWORD}, {"b", REG_BINARY}, {"b0", REG_BINARY}}) {
        DWORD type = REG_NONE;
        EXPECT_EQ(ERROR_SUCCESS, key_.ReadType(c.name, type)) << c.name;
        EXPECT_EQ(c.type, type) << c.name;
    }

    std::string s;
    EXPECT_EQ(ERROR_SUCCESS, key_.ReadString("s", s));
    EXPECT_EQ("Кириллица ЯЁ", s);
    EXPECT_EQ(ERROR_SUCCESS, key_.ReadString("empty", s));
    EXPECT_EQ("", s);
    EXPECT_EQ(ERROR_SUCCESS, key_.ReadString("long", s));
    EXPECT_EQ(longText, s);
    EXPECT_EQ(ERROR_SUCCESS, key_.ReadString("e", s));
    EXPECT_EQ("%SystemRoot%\\x", s);  // as stored, not expanded
    DWORD d = 0;
    EXPECT_EQ(ERROR_SUCCESS, key_.ReadDword("d", d));
    EXPECT_EQ(0xFFFFFFFEu, d);
    std::string b;
    EXPECT_EQ(ERROR_SUCCESS, key_.ReadBinary("b", b));
    EXPECT_EQ(std::string("\x01\x00\xFF", 3), b);
    EXPECT_EQ(ERROR_SUCCESS, key_.ReadBinary("b0", b));
    EXPECT_EQ("", b);
    // The raw bytes of a string include its terminating NUL.
    EXPECT_EQ(ERROR_SUCCESS, key_.ReadBinary("empty", b));
    EXPECT_EQ(std::string(1, '\0'), b);
}

TEST_F(RegistryKeyTest, FailedReadLeavesTheValueAndSaysWhy) {
    ASSERT_EQ(ERROR_SUCCESS, key_.WriteString("s", "text"));
    ASSERT_EQ(ERROR_SUCCESS, key_.WriteDword("d", 7));
    std::string s = "kept";
    DWORD d = 42, type = 42;
    std::string b = "kept";
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key_.ReadString("missing", s));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key_.ReadDword("missing", d));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key_.ReadBinary("missing", b));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key_.ReadType("missing", type));
    EXPECT_EQ(ERROR_UNSUPPORTED_TYPE, key_.ReadString("d", s));
    EXPECT_EQ(ERROR_UNSUPPORTED_TYPE, key_.ReadDword("s", d));
    EXPECT_EQ("kept", s);
    EXPECT_EQ("kept", b);
    EXPECT_EQ(42u, d);
    EXPECT_EQ(42u, type);

    rtl::RegistryKey closed;
    EXPECT_EQ(ERROR_INVALID_HANDLE, closed.ReadString("s", s));
    EXPECT_EQ(ERROR_INVALID_HANDLE, closed.WriteString("s", "x"));
    EXPECT_FALSE(closed.ValueExists("s"));
    EXPECT_EQ("kept", s);
}

TEST_F(RegistryKeyTest, OpenAndCreate) {
    rtl::RegistryKey k;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, k.Open(HKEY_CURRENT_USER, base_ + "\\a\\b"));
    EXPECT_FALSE(k.Valid());
    EXPECT_EQ(nullptr, k.Root());

    // Create makes the missing parents too.
    ASSERT_EQ(ERROR_SUCCESS, k.Create(HKEY_CURRENT_USER, base_ + "\\a\\b"));
    EXPECT_TRUE(k.Valid());
    EXPECT_EQ(HKEY_CURRENT_USER, k.Root());
    EXPECT_EQ(base_ + "\\a\\b", k.Path());
    EXPECT_TRUE(key_.KeyExists("a"));
    EXPECT_TRUE(key_.KeyExists("a\\b"));
    EXPECT_FALSE(key_.KeyExists("b"));

    // A key opened for reading refuses writes.
    ASSERT_EQ(ERROR_SUCCESS, k.Open(HKEY_CURRENT_USER, base_, KEY_READ));
    EXPECT_EQ(ERROR_ACCESS_DENIED, k.WriteString("v", "x"));
    EXPECT_FALSE(key_.ValueExists("v"));

    // A failed open drops the key held before.
    EXPECT_NE(ERROR_SUCCESS, k.Open(HKEY_CURRENT_USER, base_ + "\\none"));
    EXPECT_FALSE(k.Valid());
    EXPECT_EQ("", k.Path());

    // Moving hands the open key over.
    ASSERT_EQ(ERROR_SUCCESS, k.Open(HKEY_CURRENT_USER, base_, KEY_ALL_ACCESS));
    rtl::RegistryKey moved(std::move(k));
    EXPECT_FALSE(k.Valid());
    EXPECT_TRUE(moved.Valid());
    EXPECT_EQ(ERROR_SUCCESS, moved.WriteDword("m", 1));
    EXPECT_TRUE(key_.ValueExists("m"));
}

TEST_F(RegistryKeyTest, ListsAndDeletes) {
    std::vector<std::string> names = {"stale"};
    ASSERT_EQ(ERROR_SUCCESS, key_.GetValueNames(names));
    EXPECT_TRUE(names.empty());

    for (const char* v : {"one", "Два", "three"}) ASSERT_EQ(ERROR_SUCCESS, key_.WriteString(v, v));
    rtl::RegistryKey sub;
    ASSERT_EQ(ERROR_SUCCESS, sub.Create(HKEY_CURRENT_USER, base_ + "\\k1\\deep\\deeper"));
    ASSERT_EQ(ERROR_SUCCESS, sub.WriteString("x", "y"));
    sub.Close();
    ASSERT_EQ(ERROR_SUCCESS, sub.Create(HKEY_CURRENT_USER, base_ + "\\k2"));
    sub.Close();

    ASSERT_EQ(ERROR_SUCCESS, key_.GetValueNames(names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"one", "three", "Два"}), names);
    ASSERT_EQ(ERROR_SUCCESS, key_.GetKeyNames(names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"k1", "k2"}), names);

    // Value names compare ignoring case, as everywhere in the registry.
    EXPECT_TRUE(key_.ValueExists("ONE"));
    EXPECT_EQ(ERROR_SUCCESS, key_.DeleteValue("one"));
    EXPECT_FALSE(key_.ValueExists("one"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key_.DeleteValue("one"));

    // A key goes with everything beneath it.
    EXPECT_EQ(ERROR_SUCCESS, key_.DeleteKey("k1"));
    EXPECT_FALSE(key_.KeyExists("k1"));
    EXPECT_TRUE(key_.KeyExists("k2"));
    EXPECT_NE(ERROR_SUCCESS, key_.DeleteKey("k1"));
    // An empty name must not empty the key itself.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, key_.DeleteKey(""));
    EXPECT_TRUE(key_.ValueExists("three"));
    EXPECT_TRUE(key_.KeyExists("k2"));
    EXPECT_EQ(ERROR_SUCCESS, key_.Flush());
}

}  // namespace
