#include "server_access/OrvellaServerXMLRequests.h"

#include "net/SimpleNet.h"
#include "rtl/Exceptions.h"

namespace server_access {

namespace {

const char* const kAssertion = "Assertion failure";

rtl::ComPtr<rtl::IXmlDocument> RequestDocument(const char* root, const std::string& dbId) {
    rtl::ComPtr<rtl::IXmlDocument> doc = rtl::CreateXmlDocument(root, "1.0");
    doc->GetDocumentElement()->SetAttr("ID", dbId);
    return doc;
}

}  // namespace

void TServerXMLRequest::Send(const std::string& text) {
    rtl::ComPtr<net::IResponseReader> reader = Server->ProcessXMLRequest(text);
    reader.reset();  // reads the answer to its end; a server error raises here
}

void TServerXMLRequest::GetExtraDbInformation(const std::string& DbID, rtl::ComPtr<rtl::IXmlDocument>& Doc) {
    OV_ASSERT(Server, kAssertion);
    Doc = RequestDocument("GetExtraDbInformation", DbID);
    rtl::ComPtr<net::IResponseReader> reader = Server->ProcessXMLRequest(Doc->GetXml());
    std::string answer;
    reader->ReadNext(answer);  // no block leaves the text empty
    Doc->LoadXML(answer);
    reader.reset();  // only the first block counts; the rest is read and dropped
}

void TServerXMLRequest::SetExtraDbInformation(const std::string& DbID, rtl::IXmlDocument* Doc) {
    OV_ASSERT(Server, kAssertion);
    OV_ASSERT(Doc, kAssertion);
    SetExtraDbInformation(DbID, Doc->GetDocumentElement().get());
}

void TServerXMLRequest::SetExtraDbInformation(const std::string& DbID, rtl::IXmlElement* Element) {
    OV_ASSERT(Server, kAssertion);
    OV_ASSERT(Element, kAssertion);
    rtl::ComPtr<rtl::IXmlDocument> doc = RequestDocument("SetExtraDbInformation", DbID);
    rtl::ComPtr<rtl::IXmlElement> root = doc->GetDocumentElement();
    rtl::ComPtr<rtl::IXmlNodeList> children = Element->GetChildNodes();
    for (int i = 0, n = children->GetCount(); i < n; ++i) root->AppendChild(children->GetItem(i)->CloneNode(true).get());
    Send(doc->GetXml());
}

void TServerXMLRequest::ChangeDbGenerator(const std::string& DbID) {
    OV_ASSERT(Server, kAssertion);
    rtl::ComPtr<rtl::IXmlElement> request = rtl::CreateXmlElement("ChangeDbGenerator");
    request->SetAttr("ID", DbID);
    Send(request->GetXml());
}

}  // namespace server_access
