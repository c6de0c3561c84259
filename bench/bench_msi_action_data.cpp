// msi_action_data: a batch action's input read and split as the actions do it
// (GetCustomActionData, then SplitActionData) from a 1 MB "CustomActionData" of
// a request text and 1,000 parameters, against the same two MsiGetPropertyA
// calls made raw (the size probe, then the read into a buffer of that size), in
// rounds taken in turns on one installer session. What the ratio shows above 1
// is the helpers' trimming and NUL cut and the split into request and lines.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "admin/MSIInstallerFunctions.h"
#include "admin/SetupUtils.h"
#include "support/MsiSession.h"
#include "support/TestUtils.h"

namespace {

using testing_support::Now;

constexpr size_t kDataSize = 1 << 20;
constexpr int kParams = 1000;

std::string Param(int i) { return "PARAMETER" + std::to_string(i) + "=значение параметра номер " + std::to_string(i); }

// The request (elements repeated up to the size that the parameters leave),
// then ";" and the 1,000 parameters.
std::string ActionData(size_t& requestSize, size_t& paramsSize) {
    std::string params;
    for (int i = 0; i < kParams; ++i) params.append(";").append(Param(i));
    const std::string open = "<Request>", close = "</Request>";
    std::string request = open;
    for (int i = 0; request.size() + close.size() + params.size() < kDataSize; ++i)
        request += "<RegisterDb ID=\"db" + std::to_string(i) + "\" Caption=\"Карта " + std::to_string(i) +
                   "\" Port=\"%PORT%\"><SpatialData><Param Name=\"PATH\">C:\\Данные\\" + std::to_string(i) +
                   "</Param></SpatialData></RegisterDb>";
    request += close;
    requestSize = request.size();
    // Each parameter line but the first gains CR LF for its ";".
    paramsSize = params.size() - kParams + 2 * (kParams - 1);
    return request + params;
}

// The action's side: the input read and split; the sizes, so nothing is left out.
size_t Split(MSIHANDLE session) {
    std::string request, params;
    admin::SplitActionData(admin::GetCustomActionData(session, ""), request, params);
    return request.size() + params.size();
}

// The raw side: the size probe, then the read.
size_t Raw(MSIHANDLE session) {
    char probe[1] = {};
    DWORD size = 0;
    if (MsiGetPropertyA(session, "CustomActionData", probe, &size) != ERROR_MORE_DATA)
        throw std::runtime_error("the size probe failed");
    std::string value(static_cast<size_t>(size) + 1, '\0');
    size = static_cast<DWORD>(value.size());
    if (MsiGetPropertyA(session, "CustomActionData", value.data(), &size) != ERROR_SUCCESS)
        throw std::runtime_error("the read failed");
    return size;
}

template <class F>
double Time(F f) {
    const double t0 = Now();
    f();
    return Now() - t0;
}

}  // namespace

int main() {
    try {
        // The installer helpers' test package, built beside the tests.
        testing_support::MsiSession session("..\\SetupUtilsTest.msi");
        if (!session.Opened()) throw std::runtime_error("the package did not open");
        size_t requestSize = 0, paramsSize = 0;
        const std::string data = ActionData(requestSize, paramsSize);
        session.Set("CustomActionData", data);

        // Both sides read the whole value; the action's gives the request and every line.
        if (Raw(session.Handle()) != data.size()) throw std::runtime_error("the raw read is not the whole value");
        std::string request, params;
        admin::SplitActionData(admin::GetCustomActionData(session.Handle(), ""), request, params);
        if (request.size() != requestSize || params.size() != paramsSize || !params.ends_with(Param(kParams - 1)) ||
            !params.starts_with(Param(0) + "\r\n" + Param(1) + "\r\n"))
            throw std::runtime_error("the split lost part of the value");

        constexpr int kRounds = 31;
        testing_support::TurnTimes t = testing_support::TimeInTurns(
            kRounds, [&] { return Time([&] { Split(session.Handle()); }); },
            [&] { return Time([&] { Raw(session.Handle()); }); });
        std::printf("msi_action_data ratio %.2f\n", t.Ratio());
        std::printf(
            "msi_action_data %zu bytes (%zu of request, %d parameters): read and split %.2f ms, two raw reads %.2f ms"
            " (means of %d rounds)\n",
            data.size(), requestSize, kParams, t.ours / kRounds * 1000, t.baseline / kRounds * 1000, kRounds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "msi_action_data: %s\n", e.what());
        return 1;
    }
}
