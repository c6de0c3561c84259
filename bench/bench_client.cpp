// client_register: one RegisterClientDbs of 1,000 databases into an Orvella.cfg
// that holds 1,000 others, against the same 1,000 FindElement-and-set edits made
// directly in one update of the same file, in rounds taken in turns. Each round
// starts from the same file. The request's cost (its text parsed, the elements
// taken) and the install folder's lookup are what the ratio shows above 1.
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "admin/OrvellaDbRegistrators.h"
#include "ovlib/ProgConfigs.h"
#include "ovlib/RefObjects.h"
#include "support/LocalInstall.h"
#include "support/TestUtils.h"

namespace {

using testing_support::Now;

constexpr int kDatabases = 1000;

std::string Id(int i) { return "db" + std::to_string(i); }
std::string Caption(int i) { return "Карта района " + std::to_string(i); }

// The client's configuration with 1,000 databases of other servers and a logon.
std::string OtherDatabases() {
    std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><config>";
    for (int i = 0; i < kDatabases; ++i) {
        const std::string n = std::to_string(i);
        xml += "<database server=\"srv" + n + "\" id=\"other" + n + "\" caption=\"Другая база " + n +
               "\"><![CDATA[]]></database>";
    }
    xml += "<logon id=\"other0\" user=\"Администратор\"><![CDATA[]]></logon><![CDATA[]]></config>";
    return xml;
}

std::string Request() {
    std::string xml = "<Request>";
    for (int i = 0; i < kDatabases; ++i)
        xml += "<RegisterDb ID=\"" + Id(i) + "\" Caption=\"" + Caption(i) + "\" Port=\"3060\"/>";
    return xml + "</Request>";
}

void DirectEdits(const std::string& folder) {
    ovlib::RefObjectOwner<ovlib::TProgConfig> config(
        new ovlib::TProgConfig(folder, "Kestrava", "Orvella", "Orvella", true));
    config->Update([&] {
        ovlib::TConfigElement* root = config->GetRoot();
        for (int i = 0; i < kDatabases; ++i)
            root->FindElement("database", {{"server", ""}, {"id", Id(i)}}, true)->SetAttrString("caption", Caption(i));
    });
}

}  // namespace

int main() {
    try {
        testing_support::LocalInstall install;  // the install key and all users' files put back at the end
        testing_support::TempFolder folder;
        install.WriteKey(folder.Path());
        testing_support::WriteFileBytes(folder.File("Orvella.exe"), "");  // the client is installed
        const std::string config = folder.File("Orvella.cfg");
        const std::string before = OtherDatabases();
        const std::string request = Request();

        auto ours = [&] {
            testing_support::WriteFileBytes(config, before);
            const double t0 = Now();
            admin::TDbRegistrator::RegisterClientDbs(request, "");
            return Now() - t0;
        };
        auto direct = [&] {
            testing_support::WriteFileBytes(config, before);
            const double t0 = Now();
            DirectEdits(folder.Path());
            return Now() - t0;
        };
        // Both sides leave the same file.
        ours();
        const std::string oursFile = testing_support::ReadFileBytes(config);
        direct();
        if (testing_support::ReadFileBytes(config) != oursFile) throw std::runtime_error("the two files differ");

        constexpr int kRounds = 15;
        testing_support::TurnTimes times = testing_support::TimeInTurns(kRounds, ours, direct);
        std::printf("client_register ratio %.2f\n", times.Ratio());
        std::printf(
            "client_register %d databases into %d others: RegisterClientDbs %.1f ms, direct edits %.1f ms"
            " (means of %d rounds)\n",
            kDatabases, kDatabases, times.ours / kRounds * 1000, times.baseline / kRounds * 1000, kRounds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "client_register: %s\n", e.what());
        return 1;
    }
}
