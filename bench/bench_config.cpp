// config_edit: a configuration of 10,000 "startup" entries is opened, one
// attribute of every entry changed inside one update and the file saved, against
// the XML layer's own load and save of the same file.
// config_growth: the same edit for 10,000 entries against 1,000 (linear: about 10).
#include <windows.h>

#include <cstdio>
#include <string>

#include "ovlib/ProgConfigs.h"
#include "rtl/Xml.h"
#include "support/TestUtils.h"

namespace {

using testing_support::Now;

std::string Folder() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string dir = std::string(temp) + "ov_bench_config_" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

void WriteServerConfig(const std::string& path, int entries) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><config port=\"3060\">";
    for (int i = 0; i < entries; ++i) {
        std::string n = std::to_string(i);
        xml += "<startup id=\"" + n + "\" caption=\"База данных " + n +
               "\"><sem-location driver=\"Orvella ODBC\"><param name=\"ODBC DSN\"><![CDATA[Источник " + n +
               "]]></param><![CDATA[]]></sem-location><![CDATA[<DB path=\"C:\\Данные\\Карта " + n +
               "\" mode=\"1\">]]></startup>";
    }
    xml += "<![CDATA[]]></config>";
    rtl::ComPtr<rtl::IXmlDocument> doc = rtl::CreateXmlDocument();
    doc->LoadXML(xml);
    doc->Save(path);
}

// One edit: open, change "caption" of every entry, save at the end of the update.
void EditConfig(const std::string& dir, const std::string& name, int round) {
    ovlib::TProgConfig* config = nullptr;
    ovlib::AssignRef(config, new ovlib::TProgConfig(dir, "Kestrava", "Orvella", name, true));
    config->Update([&] {
        ovlib::TConfigElement* root = config->GetRoot();
        std::string caption = "Правка " + std::to_string(round);
        for (int i = 0; i < root->ChildCount(); ++i) root->Child(i)->SetAttrString("caption", caption);
    });
    ovlib::FreeRefObject(config);
}

void LoadSave(const std::string& path) {
    rtl::ComPtr<rtl::IXmlDocument> doc = rtl::CreateXmlDocument();
    doc->Load(path);
    doc->Save(path);
}

struct Edits {
    std::string dir, large, small;  // names of the 10,000- and the 1,000-entry files
    int round = 0;
};

double TimeEdit(Edits& e, const std::string& name) {
    double t0 = Now();
    EditConfig(e.dir, name, ++e.round);
    return Now() - t0;
}

double TimeLoadSave(const Edits& e) {
    double t0 = Now();
    LoadSave(e.dir + e.large + ".cfg");
    return Now() - t0;
}

}  // namespace

// Each figure from rounds of its two sides in turns (see TimeInTurns), the
// median of the rounds' ratios: the large edit against the XML layer's load and
// save of the same file, then against the small edit.
int main() {
    Edits e;
    e.dir = Folder();
    e.large = "bench10000";
    e.small = "bench1000";
    WriteServerConfig(e.dir + e.large + ".cfg", 10000);
    WriteServerConfig(e.dir + e.small + ".cfg", 1000);
    TimeEdit(e, e.large);  // warm-up
    TimeLoadSave(e);
    TimeEdit(e, e.small);
    constexpr int kRounds = 31;
    auto large = [&] { return TimeEdit(e, e.large); };
    testing_support::TurnTimes edit = testing_support::TimeInTurns(kRounds, large, [&] { return TimeLoadSave(e); });
    testing_support::TurnTimes growth = testing_support::TimeInTurns(kRounds, large, [&] { return TimeEdit(e, e.small); });
    DeleteFileA((e.dir + e.large + ".cfg").c_str());
    DeleteFileA((e.dir + e.small + ".cfg").c_str());
    RemoveDirectoryA(e.dir.c_str());
    std::printf("config_edit ratio %.2f\n", edit.Ratio());
    std::printf("config_growth ratio %.2f\n", growth.Ratio());
    std::printf("config_edit 10000 entries %.1f ms, XML load and save %.1f ms, 1000 entries %.1f ms"
                " (means of %d rounds)\n",
                edit.ours / kRounds * 1000, edit.baseline / kRounds * 1000, growth.baseline / kRounds * 1000, kRounds);
    return 0;
}
