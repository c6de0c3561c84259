// config_edit: a configuration of 10,000 "startup" entries is opened, one
// attribute of every entry changed inside one update and the file saved, against
// the XML layer's own load and save of the same file.
// config_growth: the same edit for 10,000 entries against 1,000 (linear: about 10).
#include <windows.h>

#include <algorithm>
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

// Best of several rounds of the edit for a file of the given size; with a
// baseline, the XML layer's load and save, interleaved with it.
double BestEdit(const std::string& dir, int entries, double* baseline) {
    std::string name = "bench" + std::to_string(entries);
    std::string path = dir + name + ".cfg";
    WriteServerConfig(path, entries);
    double best = 1e9, base = 1e9;
    for (int round = 0; round < 15; ++round) {
        double t0 = Now();
        EditConfig(dir, name, round);
        double t1 = Now();
        if (baseline) LoadSave(path);
        double t2 = Now();
        best = std::min(best, t1 - t0);
        base = std::min(base, t2 - t1);
    }
    if (baseline) *baseline = base;
    DeleteFileA(path.c_str());
    return best;
}

}  // namespace

int main() {
    std::string dir = Folder();
    double base = 0;
    double large = BestEdit(dir, 10000, &base);
    double small = BestEdit(dir, 1000, nullptr);
    RemoveDirectoryA(dir.c_str());
    std::printf("config_edit ratio %.2f\n", large / base);
    std::printf("config_growth ratio %.2f\n", large / small);
    std::printf("config_edit 10000 entries %.1f ms, XML load and save %.1f ms, 1000 entries %.1f ms\n",
                large * 1000, base * 1000, small * 1000);
    return 0;
}
