#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "admin/OrvellaDbRegistrators.h"
#include "rtl/Handles.h"
#include "support/TestUtils.h"

using testing_support::TempFolder;
using testing_support::WriteFileBytes;

namespace {

struct MaskCase {
    const char* what;
    std::string request, params;
    std::string maskedRequest, maskedParams;
};

void ExpectMasked(const MaskCase& c) {
    std::string request = c.request, params = c.params;
    admin::MaskRequestPasswords(request, params);
    EXPECT_EQ(request, c.maskedRequest) << c.what;
    EXPECT_EQ(params, c.maskedParams) << c.what;
}

}  // namespace

TEST(PlainExportsMasking, RequestTextAndParamsShowNoPassword) {
    const std::string plain = "<Request><RegisterDb ID=\"db1\"/></Request>";
    const MaskCase cases[] = {
        {"nothing to hide", plain, "DB=C:\\Data;Caption=x", plain, "DB=C:\\Data;Caption=x"},
        {"empty", "", "", "", ""},
        {"a password parameter among others, split at \";\"", plain, "DB=1;AdminPassword=secret;x=2", plain,
         "DB=1;AdminPassword=***;x=2"},
        // With CR LF in it, ";" is part of a value: the first entry is named PASSWORD.
        {"split at CR LF", plain, "PASSWORD=a;b\r\nuser=u\r\nMyPassWord2=z\r\n", plain,
         "PASSWORD=***\r\nuser=u\r\nMyPassWord2=***\r\n"},
        {"names in any case, an empty value", plain, "adminpassword=x;Password=", plain,
         "adminpassword=***;Password=***"},
        {"the word in a value or a piece without \"=\"", plain, "user=password;passwordonly;=password", plain,
         "user=password;passwordonly;=password"},
        {"blanks kept around names and values", plain, " AdminPassword = s ; a = 1", plain,
         " AdminPassword =***; a = 1"},
        {"placeholders of password attributes", "<Request><RegisterDb AdminPassword=\"%PW%\" ID=\"%ID%\"/></Request>",
         "PW=secret;ID=db1", "<Request><RegisterDb AdminPassword=\"%PW%\" ID=\"%ID%\"/></Request>",
         "PW=***;ID=db1"},
        // Placeholders are filled ignoring case by the code page's rules.
        {"a placeholder in another case", "<R AdminPassword=\"%ключ%%pw%\"/>", "КЛЮЧ=a\r\nPw=b\r\nkey=c",
         "<R AdminPassword=\"%ключ%%pw%\"/>", "КЛЮЧ=***\r\nPw=***\r\nkey=c"},
        {"a placeholder of another attribute", "<R ID=\"%PW%\"/>", "PW=db1", "<R ID=\"%PW%\"/>", "PW=db1"},
        {"values written out", "<Request AdminPassword=\"root\"><RegisterDb AdminPassword='s\"x' ID=\"1\"/></Request>",
         "", "<Request AdminPassword=\"***\"><RegisterDb AdminPassword='***' ID=\"1\"/></Request>", ""},
        {"a value partly a placeholder", "<R AdminPassword=\"a%PW%\" userPassword=\"\"/>", "PW=b",
         "<R AdminPassword=\"***\" userPassword=\"***\"/>", "PW=***"},
        {"blanks around the sign and a declaration",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<R\r\n AdminPassword = \"p\" OldPassword2=p2 />",
         "", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<R\r\n AdminPassword = \"***\" OldPassword2=*** />",
         ""},
        // Only attributes are password attributes; comments, CDATA and texts stay.
        {"no attribute", "<R><!-- AdminPassword=\"%C%\" --><![CDATA[ AdminPassword=\"d\" ]]>AdminPassword=\"t\"</R>",
         "C=1", "<R><!-- AdminPassword=\"%C%\" --><![CDATA[ AdminPassword=\"d\" ]]>AdminPassword=\"t\"</R>", "C=1"},
        {"a document type with an internal subset",
         "<!DOCTYPE R [<!ENTITY e \"x>\">]><R AdminPassword=\"q\"/>", "",
         "<!DOCTYPE R [<!ENTITY e \"x>\">]><R AdminPassword=\"***\"/>", ""},
        {"text that does not parse", "<Request AdminPassword=\"unterminated", "", "<Request AdminPassword=\"***", ""},
    };
    for (const MaskCase& c : cases) ExpectMasked(c);
}

// A request file keeps its name; its password attributes name the parameters to hide.
TEST(PlainExportsMasking, ARequestFileNamesThePlaceholdersToHide) {
    TempFolder folder;
    const std::string ansi = folder.File("ansi.xml");
    WriteFileBytes(ansi, "<Request><RegisterDb AdminPassword=\"%Secret%\" ID=\"%ID%\"/></Request>");
    // Written in UTF-8, its placeholder names are the code page's once loaded.
    const std::string utf8 = folder.File("utf8.xml");
    WriteFileBytes(utf8,
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?><Request AdminPassword=\"%\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87%\"/>");
    const MaskCase cases[] = {
        {"a file", ansi, "secret=x;ID=db1", ansi, "secret=***;ID=db1"},
        {"a file in UTF-8", utf8, "ключ=x;ID=db1", utf8, "ключ=***;ID=db1"},
    };
    for (const MaskCase& c : cases) ExpectMasked(c);
}

// A request file that cannot be read leaves unknown which parameters are secret.
TEST(PlainExportsMasking, ARequestFileThatCannotBeReadHidesEveryValue) {
    TempFolder folder;
    const std::string path = folder.File("locked.xml");
    WriteFileBytes(path, "<Request/>");
    rtl::unique_file locked(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(locked);
    ExpectMasked({"locked", path, "ID=db1;x", path, "ID=***;x"});
}
