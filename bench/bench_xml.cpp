// xml_load_save: loading and writing back a 2 MB Windows-1251 document through
// the document model, against pugixml's own load and save of the same bytes.
#include <windows.h>

#include <pugixml.hpp>

#include <cstdio>
#include <string>

#include "rtl/Xml.h"
#include "support/TestUtils.h"

namespace {

std::string MakeDocument(size_t size) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><config>";
    for (int i = 0; doc.size() < size; ++i) {
        std::string n = std::to_string(i);
        doc += "<!-- запись " + n + " --><startup id=\"" + n + "\" caption=\"База данных №" + n +
               "\" enabled=\"1\"><sem-location driver=\"Драйвер\"><param name=\"ODBC DSN\">Источник " + n +
               "</param></sem-location><![CDATA[<DB path=\"C:\\Данные\\Карта " + n + "\">]]></startup>";
    }
    return doc + "</config>";
}

using testing_support::Now;

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

size_t OwnLoadSave(const std::string& text) {
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size(),
                    pugi::parse_cdata | pugi::parse_escapes | pugi::parse_pi | pugi::parse_comments |
                        pugi::parse_declaration | pugi::parse_doctype | pugi::parse_fragment,
                    pugi::encoding_utf8);
    StringWriter w;
    doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return w.out.size();
}

size_t AdapterLoadSave(const std::string& text) {
    rtl::ComPtr<rtl::IXmlDocument> doc = rtl::CreateXmlDocument();
    doc->LoadXML(text);
    return doc->GetXml().size();
}

double Time(size_t (*loadSave)(const std::string&), const std::string& text) {
    double t0 = Now();
    loadSave(text);
    return Now() - t0;
}

}  // namespace

// One load and save of each side a round, in turns (see TimeInTurns); the ratio
// is the median of the rounds' ratios.
int main() {
    const std::string text = MakeDocument(2 * 1024 * 1024);
    if (AdapterLoadSave(text) != text.size()) {
        std::printf("xml_load_save: the document did not come back unchanged\n");
        return 1;
    }
    OwnLoadSave(text);  // warm-up of both sides
    constexpr int kRounds = 41;
    testing_support::TurnTimes t = testing_support::TimeInTurns(
        kRounds, [&] { return Time(AdapterLoadSave, text); }, [&] { return Time(OwnLoadSave, text); });
    std::printf("xml_load_save ratio %.2f\n", t.Ratio());
    std::printf("xml_load_save pugixml %.2f ms, adapter %.2f ms (means of %d rounds), %u bytes\n",
                t.baseline / kRounds * 1000, t.ours / kRounds * 1000, kRounds, static_cast<unsigned>(text.size()));
    return 0;
}
