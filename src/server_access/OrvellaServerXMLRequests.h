#pragma once
// Administrative requests to a running data server sent as XML documents through
// IOrvellaServer.ProcessXMLRequest: a database's extra information (read and
// replace) and the change of its identifier generator. Identifiers go into the
// documents as attribute values, escaped by the XML writer.
#include <string>

#include "rtl/Interfaces.h"
#include "rtl/Xml.h"
#include "server_access/OrvellaServerTlb.h"

namespace server_access {

struct TServerXMLRequest {
    rtl::ComPtr<IOrvellaServer> Server;

    void Init(rtl::ComPtr<IOrvellaServer> server) { Server = std::move(server); }

    // Doc becomes the request document and then holds the first data block of the
    // answer; an answer without data leaves it without a document element (no
    // error). A malformed answer raises the XML error, Doc still holding the request.
    void GetExtraDbInformation(const std::string& DbID, rtl::ComPtr<rtl::IXmlDocument>& Doc);
    // Sends deep copies of the children of Doc's document element / of Element;
    // neither is changed. Returns once the server has ended its answer.
    void SetExtraDbInformation(const std::string& DbID, rtl::IXmlDocument* Doc);
    void SetExtraDbInformation(const std::string& DbID, rtl::IXmlElement* Element);
    void ChangeDbGenerator(const std::string& DbID);

private:
    // Sends the text and reads the answer to its end, dropping it.
    void Send(const std::string& text);
};

}  // namespace server_access
