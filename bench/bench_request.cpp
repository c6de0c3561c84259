// request_growth: a request of 10,000 "RegisterDb" elements (every third
// inactive, placeholders in attributes and in "SpatialData" texts, 20
// parameters) is loaded and filled, its active elements taken, and each one's
// location string made; against the same for 1,000 elements (linear: about 10).
#include <cstdio>
#include <string>

#include "admin/OrvellaDbRegistrators.h"
#include "support/TestUtils.h"

namespace {

using admin::TDbRegistrator;
using testing_support::Now;

std::string MakeRequest(int elements) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><Request>";
    for (int i = 0; i < elements; ++i) {
        const std::string n = std::to_string(i);
        xml += "<RegisterDb ID=\"%PREFIX%" + n + "\" Caption=\"%CAPTION% №" + n +
               "\" Server=\"%SERVER%\" Port=\"%PORT%\" AdminPassword=\"%PASSWORD%\"" +
               (i % 3 == 2 ? " Active=\"0\"" : "") +
               "><SpatialData><Param Name=\"ENGINE\">%ENGINE%</Param>"
               "<Param Name=\"LOCALFOLDER\">%ROOT%\\Карта " +
               n +
               "</Param>"
               "<Param Name=\"RASTERSFOLDER\">%ROOT%\\Растры " +
               n +
               "</Param>"
               "<Param Name=\"ALIAS\">Карта " +
               n +
               "</Param></SpatialData>"
               "<SemData Driver=\"%DRIVER%\"><Param Name=\"ODBC DSN\">Источник " +
               n +
               "<Param Name=\"Driver\">%DRIVER%</Param></Param><Param Name=\"Scheme\">geo</Param></SemData>"
               "</RegisterDb>";
    }
    return xml + "</Request>";
}

std::string MakeParams() {
    std::string params =
        "PREFIX=db\r\nCAPTION=База данных\r\nSERVER=\r\nPORT=3060\r\nPASSWORD=secret\r\n"
        "ENGINE=Orvella\r\nROOT=C:\\Данные\r\nDRIVER=Orvella ODBC";
    for (int i = 1; i <= 12; ++i) params += "\r\nUNUSED" + std::to_string(i) + "=value " + std::to_string(i);
    return params;
}

// One round: the active elements and the location string of each; the total
// length of the locations, so nothing is left out.
size_t Locations(const std::string& request, const std::string& params) {
    size_t total = 0;
    for (const auto& element : TDbRegistrator::GetRegisterDbElements(request, params))
        total += admin::MakeDbString(TDbRegistrator::GetSpatialParams(element.get()).get()).size();
    return total;
}

double Time(const std::string& request, const std::string& params) {
    double t0 = Now();
    Locations(request, params);
    return Now() - t0;
}

}  // namespace

// Rounds of the two sizes in turns (see TimeInTurns); the ratio is the median
// of the rounds' ratios.
int main() {
    const std::string params = MakeParams();
    const std::string large = MakeRequest(10000), small = MakeRequest(1000);
    const std::string expected =
        "<DB ENGINE=\"Orvella\" LOCALFOLDER=\"C:\\Данные\\Карта 0\" "
        "RASTERSFOLDER=\"C:\\Данные\\Растры 0\" ALIAS=\"Карта 0\">";
    auto first = TDbRegistrator::GetRegisterDbElements(small, params);
    if (first.size() != 667 ||
        admin::MakeDbString(TDbRegistrator::GetSpatialParams(first[0].get()).get()) != expected) {
        std::printf("request_growth: the request did not give its active elements and locations\n");
        return 1;
    }
    Time(large, params);  // warm-up
    constexpr int kRounds = 21;
    testing_support::TurnTimes t = testing_support::TimeInTurns(
        kRounds, [&] { return Time(large, params); }, [&] { return Time(small, params); });
    std::printf("request_growth ratio %.2f\n", t.Ratio());
    std::printf("request_growth 10000 elements %.1f ms, 1000 elements %.1f ms (means of %d rounds)\n",
                t.ours / kRounds * 1000, t.baseline / kRounds * 1000, kRounds);
    return 0;
}
