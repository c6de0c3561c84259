// XML requests to the stand-in server: the exact request texts, the answer
// loaded into the document, and the failures.
#include "server_access/OrvellaServerXMLRequests.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "server_access/OrvellaServerProxy.h"
#include "support/StandInServer.h"

using namespace server_access;
using standin::JournalEntry;

namespace {

constexpr int32_t kRootId = 3;
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";

class XmlRequests : public testing::Test {
protected:
    void SetUp() override {
        server.AddObject("OrvellaServer", kRootId);
        server.ServeXmlRequests(kRootId);
        client = ConnectToServer(server.Address(), 0, net::EmptyPortRange, false, 30000, 10000, false);
        request.Init(client->CreateOrvellaServer());
    }

    // The payloads of the XML requests sent so far.
    std::vector<std::string> Sent() {
        std::vector<std::string> sent;
        for (const auto& e : server.Journal())
            if (e.what == JournalEntry::Call && e.receiver == kRootId && e.command == 8) sent.push_back(e.payload);
        return sent;
    }

    // An element with a child of every kind, the element child with a subtree.
    static rtl::ComPtr<rtl::IXmlDocument> Information() {
        rtl::ComPtr<rtl::IXmlDocument> doc = rtl::CreateXmlDocument("ExtraDbInfo");
        rtl::ComPtr<rtl::IXmlElement> root = doc->GetDocumentElement();
        rtl::ComPtr<rtl::IXmlElement> log = root->AppendElement("log");
        log->SetAttr("name", "Audit");
        log->AppendElement("kept")->SetAttr("k", "1");
        root->AppendText("t");
        root->AppendCDATA("c<d");
        root->AppendComment("m");
        root->AppendProcessingInstruction("pi", "d");
        return doc;
    }

    standin::StandInServer server;
    rtl::ComPtr<IOrvellaClient> client;
    TServerXMLRequest request;
};

}  // namespace

TEST_F(XmlRequests, EachRequestIsItsDocumentAsText) {
    const std::string children = "<log name=\"Audit\"><kept k=\"1\"/></log>t<![CDATA[c<d]]><!--m--><?pi d?>";
    rtl::ComPtr<rtl::IXmlDocument> info = Information();
    const std::string before = info->GetXml();
    struct Case {
        std::function<void()> send;
        std::string text;
    } cases[] = {
        {[&] { rtl::ComPtr<rtl::IXmlDocument> doc; request.GetExtraDbInformation("7", doc); },
         kDeclaration + "<GetExtraDbInformation ID=\"7\"/>"},
        {[&] { request.SetExtraDbInformation("7", info.get()); },
         kDeclaration + "<SetExtraDbInformation ID=\"7\">" + children + "</SetExtraDbInformation>"},
        {[&] { request.SetExtraDbInformation("7", info->GetDocumentElement().get()); },
         kDeclaration + "<SetExtraDbInformation ID=\"7\">" + children + "</SetExtraDbInformation>"},
        {[&] { request.SetExtraDbInformation("8", rtl::CreateXmlElement("empty").get()); },
         kDeclaration + "<SetExtraDbInformation ID=\"8\"/>"},
        {[&] { request.ChangeDbGenerator("7"); }, "<ChangeDbGenerator ID=\"7\"/>"},
    };
    server.SetExtraDbInformation("7", "<ExtraDbInfo/>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const size_t n = Sent().size();
        c.send();
        ASSERT_EQ(n + 1, Sent().size());
        EXPECT_EQ(c.text, Sent().back());
    }
    EXPECT_EQ(before, info->GetXml());  // the copies left the source alone
}

TEST_F(XmlRequests, AnIdentifierWithQuoteLessThanAndAmpersandIsEscaped) {
    const std::string id = "a\"b<c&d'e>";
    const std::string escaped = "a&quot;b&lt;c&amp;d'e>";
    server.SetExtraDbInformation(id, "<ExtraDbInfo for=\"it\"/>");
    rtl::ComPtr<rtl::IXmlDocument> doc;
    request.GetExtraDbInformation(id, doc);
    EXPECT_EQ("it", doc->GetDocumentElement()->GetAttr("for"));
    request.SetExtraDbInformation(id, doc.get());
    request.ChangeDbGenerator(id);

    std::vector<std::string> sent = Sent();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(kDeclaration + "<GetExtraDbInformation ID=\"" + escaped + "\"/>", sent[0]);
    EXPECT_EQ("<ChangeDbGenerator ID=\"" + escaped + "\"/>", sent[2]);
    // What the server read back is the identifier itself, every time.
    std::vector<standin::XmlRequest> read = server.XmlRequests();
    ASSERT_EQ(3u, read.size());
    const char* roots[] = {"GetExtraDbInformation", "SetExtraDbInformation", "ChangeDbGenerator"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(roots[i], read[i].root);
        EXPECT_EQ(id, read[i].id);
        EXPECT_EQ(1u, read[i].attrs.size());
    }
    EXPECT_FALSE(read[2].declaration);
}

TEST_F(XmlRequests, TheAnswerReplacesTheRequestInTheDocument) {
    server.SetExtraDbInformation("db", "<ExtraDbInfo><log name=\"audit\" enabled=\"True\"/></ExtraDbInfo>");
    rtl::ComPtr<rtl::IXmlDocument> doc;
    request.GetExtraDbInformation("db", doc);
    ASSERT_TRUE(doc);
    rtl::ComPtr<rtl::IXmlElement> root = doc->GetDocumentElement();
    ASSERT_TRUE(root);
    EXPECT_EQ("<ExtraDbInfo><log name=\"audit\" enabled=\"True\"/></ExtraDbInfo>", doc->GetXml());

    // An unknown database: the server's error.
    try {
        request.GetExtraDbInformation("none", doc);
        FAIL();
    } catch (const net::ERemote& e) {
        EXPECT_EQ("Ошибка сервера:\r\nDatabase \"none\" not found", e.Message());
    }
}

TEST_F(XmlRequests, OnlyTheFirstBlockCountsAndNoBlockLeavesAnEmptyDocument) {
    server.OnCommand(kRootId, 8).Data("<first/>").Data("<second/>").End();
    rtl::ComPtr<rtl::IXmlDocument> doc;
    request.GetExtraDbInformation("db", doc);
    EXPECT_EQ("<first/>", doc->GetXml());

    server.OnCommand(kRootId, 8).End();
    request.GetExtraDbInformation("db", doc);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->GetDocumentElement());
    EXPECT_EQ("", doc->GetXml());

    // The connection is still in step after the blocks left unread.
    server.OnCommand(kRootId, 8).Data("<third/>").End();
    request.GetExtraDbInformation("db", doc);
    EXPECT_EQ("<third/>", doc->GetXml());
}

TEST_F(XmlRequests, AMalformedAnswerIsTheXmlError) {
    server.OnCommand(kRootId, 8).Data("<open>").End();
    rtl::ComPtr<rtl::IXmlDocument> doc;
    EXPECT_THROW(request.GetExtraDbInformation("db", doc), rtl::EXmlError);
}

TEST_F(XmlRequests, ServerErrorsOfTheSendingRequestsArriveAfterTheAnswerEnded) {
    server.OnCommand(kRootId, 8).Data("ignored").Error("refused");
    EXPECT_THROW(request.ChangeDbGenerator("db"), net::ERemote);
    EXPECT_THROW(request.SetExtraDbInformation("db", Information().get()), net::ERemote);
}

// A document without a document element (an empty answer loaded into it) has
// nothing to send: the assertion, not a null element, and nothing goes out.
TEST_F(XmlRequests, ADocumentWithoutElementIsTheAssertion) {
    rtl::ComPtr<rtl::IXmlDocument> empty = rtl::CreateXmlDocument();
    EXPECT_THROW(request.SetExtraDbInformation("7", empty.get()), rtl::EAssertionFailed);
    EXPECT_TRUE(Sent().empty());
}

TEST(XmlRequestsWithoutServer, EveryOperationIsTheAssertion) {
    TServerXMLRequest request;
    rtl::ComPtr<rtl::IXmlDocument> doc = rtl::CreateXmlDocument("ExtraDbInfo");
    const std::function<void()> operations[] = {
        [&] { request.GetExtraDbInformation("db", doc); },
        [&] { request.SetExtraDbInformation("db", doc.get()); },
        [&] { request.SetExtraDbInformation("db", doc->GetDocumentElement().get()); },
        [&] { request.ChangeDbGenerator("db"); },
    };
    const std::regex text(R"(Assertion failure \(OrvellaServerXMLRequests\.cpp, line \d+\))");
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "no assertion";
        } catch (const rtl::EAssertionFailed& e) {
            EXPECT_TRUE(std::regex_match(e.Message(), text)) << e.Message();
        }
    }
}
