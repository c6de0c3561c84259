#include "ovlib/ProgConfigs.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "ovlib/GisLogs.h"
#include "ovlib/OvSysUtils.h"
#include "ovlib/XStrUtils.h"
#include "support/LocalInstall.h"
#include "support/TestUtils.h"

using namespace ovlib;

namespace {

using testing_support::MessageOf;
using testing_support::ReadFileBytes;
using testing_support::RunOnStack;
using testing_support::ScrambledHex;
using testing_support::WriteFileBytes;



bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string SpecialFolder(int csidl) {
    std::string path;
    GetSpecialFolderPath(csidl, path);
    return path;
}

// The owner's reference on a configuration, let go with FreeRefObject.
struct Config : RefObjectOwner<TProgConfig> {
    Config(const std::string& folder, const std::string& name, bool common = true)
        : RefObjectOwner(new TProgConfig(folder, "Kestrava", "Orvella", name, common)) {}
};

const char kDecl[] = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";

// A folder of the test's own and a configuration name no other test uses, so
// that tests running side by side never share a file, also in application data.
class ProgConfigs : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        std::string tag = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount()) + "_" +
                          std::to_string(counter++);
        dir = std::string(temp) + "ov_cfg_" + tag + "\\";
        CreateDirectoryA(dir.c_str(), nullptr);
        name = "Test_" + tag;
        path = dir + name + ".cfg";
    }
    void TearDown() override {
        for (const std::string& f : {path, AppDataPath(CSIDL_COMMON_APPDATA), AppDataPath(CSIDL_APPDATA)}) {
            SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(f.c_str());
        }
        RemoveDirectoryA(dir.c_str());
    }
    std::string AppDataPath(int csidl) const { return SpecialFolder(csidl) + "Kestrava\\Orvella\\" + name + ".cfg"; }
    // A configuration on dir\<name>.cfg.
    Config InDir() {
        Config c(dir, name);
        if (c->FilePath != path) c->SetDirectory(dir);
        return c;
    }

    std::string dir, name, path;
};

TEST_F(ProgConfigs, FileWrittenFromScratch) {
    Config c = InDir();
    EXPECT_EQ(path, c->FilePath);
    c->Update([&] {
        TConfigElement* db = c->GetRoot()->FindElement("database", {{"server", "A"}, {"id", "7"}}, true);
        db->SetAttrString("caption", "База \"1\" & <2>");
        db->SetAttrRaw("opt", XStrNull);  // no value: written empty
        c->GetRoot()->FindPath("a/b", true)->SetText("текст <&> ]]> конец");
    });
    EXPECT_EQ(std::string(kDecl) +
                  "<config><database server=\"A\" id=\"7\" caption=\"База &quot;1&quot; &amp; &lt;2>\" opt=\"\">"
                  "<![CDATA[]]></database><a><b><![CDATA[текст <&> ]]]]><![CDATA[> конец]]></b><![CDATA[]]></a>"
                  "<![CDATA[]]></config>",
              ReadFileBytes(path));
    EXPECT_FALSE(c->Modified);

    // Read back: the split CDATA joins again, the empty attribute is gone.
    Config again = InDir();
    again->Update([&] {
        TConfigElement* root = again->GetRoot();
        EXPECT_EQ("текст <&> ]]> конец", root->FindPath("a/b", false)->Text());
        TConfigElement* db = root->Child(0);
        EXPECT_EQ("База \"1\" & <2>", db->GetAttrRaw("caption"));
        EXPECT_FALSE(db->HasAttr("opt"));
    });
}

TEST_F(ProgConfigs, RoundTripKeepsRootNameLabelAndBytes) {
    struct Case {
        const char* file;
        const char* encoding;
        const char* written;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"koi8-r\"?><!--top--><settings port=\"3060\" drop=\"\">"
         "<!--c--><x b=\"\xC0\x98\xFF\">t1<?pi d?><![CDATA[t2]]></x>\xD2\xE5\xEA\xF1\xF2</settings>",
         "koi8-r",
         "<?xml version=\"1.0\" encoding=\"koi8-r\"?><settings port=\"3060\" n=\"v\">"
         "<x b=\"\xC0\x98\xFF\"><![CDATA[t1t2]]></x><![CDATA[\xD2\xE5\xEA\xF1\xF2]]></settings>"},
        {"<config a=\"1\">\r\n  <x/>\r\n</config>\r\n", "windows-1251",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?><config a=\"1\" n=\"v\"><x><![CDATA[]]></x>"
         "<![CDATA[]]></config>"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        WriteFileBytes(path, k.file);
        Config c(dir, name);
        ASSERT_EQ(TConfigLocation::Folder, c->Location);
        c->Update([&] { c->GetRoot()->SetAttrString("n", "v"); });
        EXPECT_EQ(k.encoding, c->Encoding);
        EXPECT_EQ(k.written, ReadFileBytes(path));
    }
}

TEST_F(ProgConfigs, OnlyTheOutermostUpdateSavesAndOnlyChanges) {
    Config c = InDir();
    c->Update([] {});  // a missing file with no change stays missing
    EXPECT_FALSE(Exists(path));

    c->BeginUpdate();
    c->BeginUpdate();
    c->GetRoot()->FindChild("x", true)->SetText("1");
    c->EndUpdate();
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(1, c->LockCount);
    c->EndUpdate();
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(0, c->LockCount);

    DeleteFileA(path.c_str());
    c->Update([] {});  // nothing new: nothing written
    EXPECT_FALSE(Exists(path));
    c->EndUpdate();  // unmatched: nothing
    EXPECT_EQ(0, c->LockCount);

    // The lock is free for another thread again.
    std::thread other([&] { c->Update([] {}); });
    other.join();
}

TEST_F(ProgConfigs, AReadOnlyUseWritesNothing) {
    const std::string file = "<config port='3061'>\r\n  <!-- hand-edited -->\r\n  <startup id=\"1\"/>\r\n</config>";
    WriteFileBytes(path, file);
    Config c(dir, name);
    c->Update([&] {
        EXPECT_EQ(3061, c->GetRoot()->GetAttrInteger("port", 3060));
        EXPECT_EQ(nullptr, c->GetRoot()->FindElement("startup", {{"id", "2"}}, false));
        EXPECT_EQ("1", c->GetRoot()->FindElement("startup", {}, false)->GetAttrString("id", ""));
    });
    EXPECT_EQ(file, ReadFileBytes(path));
}

TEST_F(ProgConfigs, MalformedFileIsReportedAndNeverOverwritten) {
    const std::string file = "<config><x></config>";
    WriteFileBytes(path, file);
    Config c(dir, name);
    try {
        c->BeginUpdate();
        ADD_FAILURE() << "no error";
    } catch (const EConfigError& e) {
        EXPECT_EQ(path + ": XML parse error: Start-end tags mismatch (line 1, column 14)", e.Message());
    }
    EXPECT_EQ(0, c->LockCount);
    EXPECT_FALSE(c->Loaded);

    c->ErrorMode = cemNone;
    c->Update([&] { c->GetRoot()->SetAttrString("a", "1"); });
    EXPECT_FALSE(c->Loaded);
    EXPECT_EQ(file, ReadFileBytes(path));
}

TEST_F(ProgConfigs, AFailedSaveKeepsTheFileAndTheChanges) {
    for (bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "held open");
        const std::string file = std::string(kDecl) + "<config><![CDATA[]]></config>";
        WriteFileBytes(path, file);
        Config c(dir, name);
        c->BeginUpdate();
        c->GetRoot()->SetAttrString("a", "1");
        HANDLE held = INVALID_HANDLE_VALUE;
        if (readOnly)
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
        else
            held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_THROW(c->EndUpdate(), EConfigError);
        EXPECT_EQ(0, c->LockCount);
        EXPECT_TRUE(c->Modified);
        EXPECT_EQ(file, ReadFileBytes(path));

        // Once the file can be written, the next outermost end saves.
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        c->Update([] {});
        EXPECT_FALSE(c->Modified);
        EXPECT_EQ(std::string(kDecl) + "<config a=\"1\"><![CDATA[]]></config>", ReadFileBytes(path));

        // Nothing but the file itself is left in the folder.
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((dir + "*.tmp").c_str(), &fd);
        EXPECT_EQ(INVALID_HANDLE_VALUE, h);
        if (h != INVALID_HANDLE_VALUE) FindClose(h);
    }
}

TEST_F(ProgConfigs, UpdateEndsWhenTheBodyFails) {
    Config c = InDir();
    EXPECT_THROW(c->Update([&] {
        c->GetRoot()->SetAttrString("done", "1");
        throw std::runtime_error("body");
    }),
                 std::runtime_error);
    EXPECT_EQ(0, c->LockCount);
    EXPECT_EQ(std::string(kDecl) + "<config done=\"1\"><![CDATA[]]></config>", ReadFileBytes(path));

    // An error of the save wins over the body's.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_THROW(c->Update([&] {
        c->GetRoot()->SetAttrString("done", "2");
        throw std::runtime_error("body");
    }),
                 EConfigError);
    EXPECT_EQ(0, c->LockCount);
}

// An allocation that fails while the file is read or written takes the path of the
// configuration's own failures: EConfigError "Out of memory" in the raise mode, a
// load that did not happen, a save that leaves the file whole and the changes kept.
TEST_F(ProgConfigs, OutOfMemoryInLoadAndSaveIsAConfigError) {
    // Children written (and flushed to the temporary file) before the large text.
    std::string children;
    for (int i = 0; i < 10; ++i) children += "<c><![CDATA[" + std::string(20000, 'c') + "]]></c>";
    const std::string file = std::string(kDecl) + "<config>" + children + "<![CDATA[" + std::string(1 << 20, 't') +
                             "]]></config>";
    WriteFileBytes(path, file);
    const size_t failFrom = 512 * 1024;  // the file's text, and the writer's room for the large text
    Config c(dir, name);
    {
        testing_support::FailLargeAllocations failing(failFrom);
        EXPECT_EQ("Out of memory", testing_support::MessageOf<EConfigError>([&] { c->BeginUpdate(); }));
        c->ErrorMode = cemNone;
        EXPECT_FALSE(c->Load());
        c->ErrorMode = cemRaise;
    }
    EXPECT_EQ(0, c->LockCount);
    EXPECT_FALSE(c->Loaded);

    c->BeginUpdate();
    EXPECT_EQ(10, c->GetRoot()->ChildCount());
    c->GetRoot()->SetAttrString("a", "1");
    {
        testing_support::FailLargeAllocations failing(failFrom);
        EXPECT_EQ("Out of memory", testing_support::MessageOf<EConfigError>([&] { c->EndUpdate(); }));
    }
    EXPECT_EQ(0, c->LockCount);
    EXPECT_TRUE(c->Modified);
    EXPECT_EQ(file, ReadFileBytes(path));
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "*.tmp").c_str(), &fd);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h) << "a temporary file is left";
    if (h != INVALID_HANDLE_VALUE) FindClose(h);

    c->Update([] {});
    EXPECT_FALSE(c->Modified);
    EXPECT_EQ(std::string(kDecl) + "<config a=\"1\">" + file.substr(std::strlen(kDecl) + 8), ReadFileBytes(path));
}

TEST_F(ProgConfigs, ApplicationDataLocations) {
    {
        Config c("", name);  // no folder: all users' application data
        EXPECT_EQ(AppDataPath(CSIDL_COMMON_APPDATA), c->FilePath);
        EXPECT_EQ(TConfigLocation::CommonAppData, c->Location);
        DWORD a = GetFileAttributesA(c->Directory().c_str());
        EXPECT_TRUE(a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY));
        c->Update([&] { c->GetRoot()->SetAttrString("shared", "1"); });
    }
    {
        Config c(dir, name);  // a folder without the file: the same
        EXPECT_EQ(AppDataPath(CSIDL_COMMON_APPDATA), c->FilePath);
    }
    {
        Config c(dir, name, false);  // per user: a copy of the all-users file
        EXPECT_EQ(AppDataPath(CSIDL_APPDATA), c->FilePath);
        EXPECT_EQ(TConfigLocation::UserAppData, c->Location);
        EXPECT_EQ(ReadFileBytes(AppDataPath(CSIDL_COMMON_APPDATA)), ReadFileBytes(c->FilePath));
        c->Update([&] { c->GetRoot()->SetAttrString("mine", "1"); });
    }
    {
        Config c(dir, name, false);  // an existing per-user file is never overwritten
        EXPECT_NE(std::string::npos, ReadFileBytes(c->FilePath).find("mine"));
    }
}

TEST_F(ProgConfigs, UseAfterReleaseIsAClosedFile) {
    InitializeLogs();
    std::string logFile = dir + "errors.log";
    ErrorLog()->SetFileName(logFile);

    TProgConfig* c = nullptr;
    AssignRef(c, new TProgConfig(dir, "Kestrava", "Orvella", name, true));
    c->SetDirectory(dir);
    TConfigElement* kept = nullptr;
    AssignRef(kept, c->GetRoot()->AddChild("kept"));
    TProgConfig* extra = c;
    c->AddRef();
    FreeRefObject(c);

    const std::string closed = "Ошибка чтения/записи: конфигурационный файл \"" + path + "\" закрыт";
    for (auto op : {+[](TProgConfig* p) { p->GetRoot(); }, +[](TProgConfig* p) { p->BeginUpdate(); },
                    +[](TProgConfig* p) { p->Save(); }}) {
        try {
            op(extra);
            ADD_FAILURE() << "no error";
        } catch (const EConfigError&) {
            ADD_FAILURE() << "reported through the error mode";
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(closed, e.Message());
        }
    }
    EXPECT_EQ(0, extra->LockCount);
    extra->Release();

    // An element kept past its configuration still changes, and says so in the error log.
    EXPECT_EQ(nullptr, kept->Config());
    kept->SetAttrString("a", "1");
    EXPECT_EQ("1", kept->GetAttrRaw("a"));
    ReleaseRef(kept);
    std::string log = ReadFileBytes(logFile);
    EXPECT_NE(std::string::npos, log.find("\tProgConfig: Ошибка записи, конфигурационный файл закрыт.\r\n")) << log;
    FinalizeLogs();
    DeleteFileA(logFile.c_str());
}

TEST_F(ProgConfigs, FindElementCreatesInOrderAndMarksModified) {
    Config c = InDir();
    c->BeginUpdate();
    TConfigElement* root = c->GetRoot();
    TConfigElement* leaf = root->FindElement("a/b/leaf", {}, true);
    ASSERT_NE(nullptr, leaf);
    EXPECT_EQ(leaf, root->FindPath("a/b/leaf", false));
    EXPECT_FALSE(c->Modified);  // creation alone is no change

    TConfigElement* db = root->FindElement("database", {{"server", "A"}, {"id", "7"}}, true);
    EXPECT_TRUE(c->Modified);
    ASSERT_EQ(2, db->AttrCount());
    EXPECT_EQ("server", db->AttrName(0));
    EXPECT_EQ("id", db->AttrName(1));
    EXPECT_EQ(db, root->FindElement("database", {{"server", "A"}, {"id", "7"}}, true));
    EXPECT_EQ(nullptr, root->FindElement("database", {{"server", "a"}, {"id", "7"}}, false));  // values exact
    EXPECT_EQ(nullptr, root->FindElement("Database", {}, false));                             // names exact
    TConfigElement* logon = root->FindElement("logon", {{"id", "7"}}, true);
    EXPECT_EQ(logon, root->FindElement("logon", {{"id", "7"}, {"user", ""}}, false));  // '' matches absent
    EXPECT_EQ(root, root->FindPath("", false));
    EXPECT_EQ(root, root->FindPath("/a", false));  // a leading "/" ends the walk at once
    EXPECT_EQ(nullptr, root->FindElement("x/y", {}, false));
    EXPECT_EQ(3, root->ChildCount());
    c->EndUpdate();
}

// Names the parser would not read back, each refused where it comes in, before
// anything changes, so that the file on disk stays as it was.
TEST_F(ProgConfigs, BadNamesAreRefusedBeforeAnythingChanges) {
    const std::string file = std::string(kDecl) + "<config><db id=\"1\"><![CDATA[]]></db><![CDATA[]]></config>";
    WriteFileBytes(path, file);
    const std::string badNames[] = {"", "a b", "a\"b", "<a", "a=b", "a>b", "a'b", "1a", "-a", std::string("a\0b", 3)};
    Config c(dir, name);
    c->Update([&] {
        TConfigElement* root = c->GetRoot();
        TConfigElement* db = root->Child(0);
        for (const std::string& bad : badNames) {
            SCOPED_TRACE(testing_support::Hex(bad));
            const std::string message = "Invalid XML name \"" + bad + "\"";
            auto refused = [&](const std::function<void()>& f) { EXPECT_EQ(message, MessageOf<rtl::EXmlError>(f)); };
            refused([&] { db->SetAttrRaw(bad, "v"); });
            refused([&] { db->SetAttrString(bad, "v"); });
            refused([&] { db->SetAttrString(bad, ""); });
            refused([&] { db->SetAttrBoolean(bad, true); });
            refused([&] { db->AddChild(bad); });
            refused([&] { db->FindChild(bad, true); });
            refused([&] { root->FindElement("new/" + bad, {}, true); });
            refused([&] { root->FindElement("new/leaf", {{"id", "1"}, {bad, "v"}}, true); });
            if (!bad.empty())  // an empty name only ends a path
                refused([&] { root->FindPath("new/" + bad + "/leaf", true); });
        }
        EXPECT_FALSE(c->Modified);
        EXPECT_EQ(1, root->ChildCount());  // no "new"
        EXPECT_EQ(0, db->ChildCount());
        EXPECT_EQ(1, db->AttrCount());
    });
    EXPECT_EQ(file, ReadFileBytes(path));

    // Names with Cyrillic letters are good ones, and come back from the file as they went.
    c->Update([&] { c->GetRoot()->FindElement("Раздел/Запись", {{"Имя", "Карта"}}, true)->SetAttrString("ЯЁ", "1"); });
    EXPECT_NE(std::string::npos, ReadFileBytes(path).find("<Раздел><Запись Имя=\"Карта\" ЯЁ=\"1\">"));
    Config again(dir, name);
    again->Update([&] {
        TConfigElement* e = again->GetRoot()->FindElement("Раздел/Запись", {{"Имя", "Карта"}}, false);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ("1", e->GetAttrRaw("ЯЁ"));
    });
}

// A file of elements nested depth levels deep, the root included.
std::string NestedConfig(int depth) {
    std::string xml = "<config>";
    for (int i = 1; i < depth; ++i) xml += "<e>";
    for (int i = 1; i < depth; ++i) xml += "</e>";
    return xml + "</config>";
}

// On a 256 KB stack, as an installer's thread may have: a file at the limit is
// loaded and let go; a deeper one is refused before any tree is built, and never
// written over afterwards.
TEST_F(ProgConfigs, DeepFilesAreRefusedBeforeATreeIsBuilt) {
    const std::string tooDeep = path + ": XML parse error: Elements nested deeper than 256 levels (line 1, column " +
                                std::to_string(8 + 3 * (rtl::kXmlMaxDepth - 1) + 1) + ")";
    struct Case {
        int depth;
        bool loads;
    } cases[] = {{rtl::kXmlMaxDepth, true}, {rtl::kXmlMaxDepth + 1, false}, {100000, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.depth);
        const std::string file = NestedConfig(k.depth);
        WriteFileBytes(path, file);
        int depth = 0, children = -1;
        std::string error;
        RunOnStack(256 * 1024, [&] {
            Config c(dir, name);
            error = MessageOf<EConfigError>([&] {
                c->Update([&] {
                    for (TConfigElement* e = c->GetRoot(); e; e = e->ChildCount() ? e->Child(0) : nullptr) ++depth;
                });
            });
            c->ErrorMode = cemNone;  // a refused file is read again on each use, silently now
            children = c->GetRoot()->ChildCount();
            if (!c->Loaded) c->Update([&] { c->GetRoot()->SetAttrString("a", "1"); });  // kept in memory only
        });
        if (k.loads) {
            EXPECT_EQ("(no error)", error);
            EXPECT_EQ(k.depth, depth);
        } else {
            EXPECT_EQ(tooDeep, error);
            EXPECT_EQ(0, children);
        }
        EXPECT_EQ(file, ReadFileBytes(path));
    }
}

// A tree never grows deeper than a file may be, so every saved file loads again,
// and at the limit it is saved and let go on a 256 KB stack.
TEST_F(ProgConfigs, TreesGrowNoDeeperThanTheLimit) {
    const std::string tooDeep = "Elements nested deeper than 256 levels";
    std::string below;  // the names of every level below the root
    for (int i = 1; i < rtl::kXmlMaxDepth; ++i) below += i > 1 ? "/e" : "e";
    std::string errors[3];
    int children = -1;
    RunOnStack(256 * 1024, [&] {
        Config c = InDir();
        c->Update([&] {
            TConfigElement* root = c->GetRoot();
            errors[0] = MessageOf<rtl::EXmlError>([&] { root->FindPath(below + "/x", true); });
            errors[1] = MessageOf<rtl::EXmlError>([&] { root->FindElement(below + "/x", {{"id", "1"}}, true); });
            children = root->ChildCount();  // nothing made by either
            TConfigElement* deepest = root->FindPath(below, true);
            deepest->SetText("дно");
            errors[2] = MessageOf<rtl::EXmlError>([&] { deepest->AddChild("x"); });
        });
    });
    for (const std::string& e : errors) EXPECT_EQ(tooDeep, e);
    EXPECT_EQ(0, children);
    Config again = InDir();
    again->Update([&] {
        TConfigElement* deepest = again->GetRoot()->FindPath(below, false);
        ASSERT_NE(nullptr, deepest);
        EXPECT_EQ("дно", deepest->Text());
    });
    std::string saved = std::string(kDecl) + "<config>";
    for (int i = 1; i < rtl::kXmlMaxDepth; ++i) saved += "<e>";
    saved += "<![CDATA[дно]]>";
    for (int i = 1; i < rtl::kXmlMaxDepth; ++i) saved += "</e><![CDATA[]]>";
    EXPECT_EQ(saved + "</config>", ReadFileBytes(path));

    // A tree from elsewhere is read in as deep as the limit allows: the child that
    // would go deeper is dropped with the error.
    rtl::ComPtr<rtl::IXmlElement> from = rtl::CreateXmlElement("r");
    from->AppendElement("ok");
    rtl::ComPtr<rtl::IXmlNode> node = from->AppendElement("deep");
    for (int i = 0; i < rtl::kXmlMaxDepth; ++i) node = node->AppendElement("e");
    again->Update([&] {
        TConfigElement* copy = again->GetRoot()->AddChild("copy");
        EXPECT_EQ(tooDeep, MessageOf<rtl::EXmlError>([&] { copy->ReadElement(from.get(), true); }));
        ASSERT_EQ(1, copy->ChildCount());
        EXPECT_EQ("ok", copy->Child(0)->Name);
    });
}

TEST_F(ProgConfigs, AttributeNamesIgnoreCase) {
    Config c = InDir();
    TConfigElement* e = c->GetRoot()->AddChild("e");
    e->SetAttrRaw("x", "1");
    e->SetAttrRaw("y", "2");
    e->SetAttrRaw("X", "3");  // replaced in place under the new spelling
    ASSERT_EQ(2, e->AttrCount());
    EXPECT_EQ("X", e->AttrName(0));
    EXPECT_EQ("3", e->GetAttrRaw("x"));
    e->SetAttrRaw("ЯЁ", "4");
    EXPECT_EQ("4", e->GetAttrRaw("яё"));  // by the user's locale, Cyrillic included
    e->SetAttrString("y", "");            // an empty value removes
    EXPECT_FALSE(e->HasAttr("y"));
    e->SetAttrRaw("n", XStrNull);
    EXPECT_EQ("dflt", e->GetAttrString("n", "dflt"));
    e->SetAttrBoolean("b", true);
    EXPECT_EQ("1", e->GetAttrRaw("b"));
    EXPECT_THROW(e->AttrName(e->AttrCount()), rtl::Exception);
    EXPECT_THROW(e->Child(0), rtl::Exception);
}

TEST_F(ProgConfigs, AttributeNamesAreTheSameOnlyButForCase) {
    struct Case {
        const char* stored;
        const char* asked;
        bool same;
    } cases[] = {
        {"id", "ID", true},          {"id", "id2", false},       {"admin-password", "ADMIN-Password", true},
        {"a-b", "ab", false},        {"x", "x.", false},         {"a_b", "A_B", true},
        {"ЯЁ", "яё", true},          {"Яa", "яA", true},         {"Карта", "Карты", false},
        {"port", "Порт", false},
    };
    Config c = InDir();
    for (const Case& k : cases) {
        TConfigElement* e = c->GetRoot()->AddChild("e");
        e->SetAttrRaw(k.stored, "1");
        EXPECT_EQ(k.same, e->HasAttr(k.asked)) << k.stored << " / " << k.asked;
        e->SetAttrRaw(k.asked, "2");
        EXPECT_EQ(k.same ? 1 : 2, e->AttrCount()) << k.stored << " / " << k.asked;
    }
}

TEST_F(ProgConfigs, ControlCharactersAreRefused) {
    Config c = InDir();
    c->BeginUpdate();
    TConfigElement* e = c->GetRoot()->AddChild("database");  // created in the default mode: raise
    ASSERT_EQ(cemRaise, e->ErrorMode);
    try {
        e->SetAttrString("caption", "line\r\nnext");
        ADD_FAILURE() << "no error";
    } catch (const EConfigError& ex) {
        EXPECT_EQ("Строковой атрибут \"caption\" не может содержать спец. символы.", ex.Message());
    }
    EXPECT_FALSE(e->HasAttr("caption"));
    EXPECT_FALSE(c->Modified);
    e->ErrorMode = cemNone;  // reported to no one: stored as it is
    e->SetAttrString("caption", "a\tb");
    EXPECT_EQ("a\tb", e->GetAttrRaw("caption"));
    c->EndUpdate();
}

TEST_F(ProgConfigs, IntegerAttributes) {
    Config c = InDir();
    c->BeginUpdate();
    TConfigElement* root = c->GetRoot();
    TConfigElement* child = root->AddChild("x");
    for (TConfigElement* e : {root, child}) {
        e->SetAttrRaw("port", "abc");
        e->SetAttrRaw("n", "-12");
        e->SetAttrRaw("z", XStrNull);
    }
    EXPECT_EQ(cemNone, root->ErrorMode);  // the root is made before the mode is set
    EXPECT_EQ(3060, root->GetAttrInteger("port", 3060));
    try {
        child->GetAttrInteger("port", 3060);
        ADD_FAILURE() << "no error";
    } catch (const EConfigError& e) {
        EXPECT_EQ(0u, e.Message().find("Невозможно сконвертировать XStr-строку \"abc\" в целое значение.\r\n"))
            << e.Message();
    }
    child->ErrorMode = cemNone;  // reported to no one: the default
    EXPECT_EQ(3060, child->GetAttrInteger("port", 3060));
    for (TConfigElement* e : {root, child}) {
        EXPECT_EQ(-12, e->GetAttrInteger("n", 0));
        EXPECT_EQ(5, e->GetAttrInteger("z", 5));
        EXPECT_EQ(6, e->GetAttrInteger("missing", 6));
    }
    c->EndUpdate();
}

TEST_F(ProgConfigs, ScrambledPassword) {
    const std::string longest(251, 'p');
    struct Case {
        const char* what;
        std::string hex;
        bool ok;
        std::string value;
    } cases[] = {
        {"a password", ScrambledHex("Пароль1", 7), true, "Пароль1"},
        {"empty", ScrambledHex("", 0), true, ""},
        {"the longest that fits", ScrambledHex(longest, 251), true, longest},
        {"more than a block: the first 256 bytes count", ScrambledHex("abc", 3, 300), true, "abc"},
        {"a length byte past the block", ScrambledHex("abc", 252), false, ""},
        {"too few digits", ScrambledHex("abc", 3).substr(0, 510), false, ""},
        {"an odd number of digits", ScrambledHex("abc", 3).substr(0, 511), false, ""},
        {"lower case", ScrambledHex("abc", 3, 256, true), false, ""},
        {"not hexadecimal", std::string(512, 'G'), false, ""},
    };
    Config c = InDir();
    TConfigElement* root = c->GetRoot();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        root->SetAttrRaw("admin-password", k.hex);
        std::string value = "stale";
        EXPECT_EQ(k.ok, root->GetAttrScrambled("admin-password", value));
        EXPECT_EQ(k.value, value);
    }
    std::string value = "stale";
    EXPECT_FALSE(root->GetAttrScrambled("missing", value));
    EXPECT_EQ("", value);

    // The plain hexadecimal reader: whole bytes that fit the buffer only.
    uint8_t buf[2];
    root->SetAttrRaw("bin", "0AFF");
    EXPECT_TRUE(root->GetAttrBinary("bin", buf, 2));
    EXPECT_EQ(0xFF, buf[1]);
    EXPECT_FALSE(root->GetAttrBinary("bin", buf, 1));
    EXPECT_EQ(2, root->GetAttrBinarySize("bin"));
}

// A message box (dialog class "#32770") among this process's top-level windows.
BOOL CALLBACK FindOwnBox(HWND w, LPARAM found) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    char cls[64] = {};
    GetClassNameA(w, cls, sizeof cls);
    if (pid != GetCurrentProcessId() || std::string(cls) != "#32770") return TRUE;
    *reinterpret_cast<HWND*>(found) = w;
    return FALSE;
}

// The message box runs on this thread; a watcher finds it among this process's
// windows, reads its title and text, and presses its button. A watcher that
// never sees the box ends the box's loop with a quit message instead, so the
// test fails rather than waits for ever.
TEST(ProgConfigsReport, MessageBoxModeShowsTheText) {
    std::atomic<bool> done{false};
    bool missed = false;
    std::string title, text;
    const DWORD self = GetCurrentThreadId();
    MSG msg;
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue, for the quit message
    std::thread watcher([&] {
        for (int i = 0; i < 500 && !done; ++i) {
            HWND box = nullptr;
            EnumWindows(FindOwnBox, reinterpret_cast<LPARAM>(&box));
            if (box) {
                char buf[256] = {};
                GetWindowTextA(box, buf, sizeof buf);
                title = buf;
                for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                    char cls[64] = {}, t[256] = {};
                    GetClassNameA(child, cls, sizeof cls);
                    GetWindowTextA(child, t, sizeof t);
                    if (std::string(cls) == "Static" && t[0]) text = t;
                }
                PostMessageA(box, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(20);
        }
        missed = !done;
        if (missed) PostThreadMessageA(self, WM_QUIT, 0, 0);
    });
    ReportConfigError("Порт %d занят", {3060}, cemMessageBox);
    done = true;
    watcher.join();
    PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);  // posted again by the box's loop
    ASSERT_FALSE(missed) << "the message box was never seen";
    EXPECT_EQ("Ошибка", title);
    EXPECT_EQ("Порт 3060 занят", text);

    // The other modes: raise, and nothing at all.
    EXPECT_THROW(ReportConfigError("%s", {"x"}, cemRaise), EConfigError);
    ReportConfigError("%s", {"x"}, cemNone);
    ReportConfigError("%s", {"x"}, 7);
    EXPECT_EQ("100% sure", testing_support::MessageOf<EConfigError>(
                               [] { ReportConfigException(rtl::Exception("100% sure"), cemRaise); }));
}

}  // namespace
