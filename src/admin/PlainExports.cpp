// The plain exports: the state queries, the actions and the last failure's
// text. Each ends the library's waiting threads before it returns and reports a
// failure as one structured exception, never as a C++ exception.
#include <windows.h>

#include <string_view>
#include <vector>

#include "admin/OrvellaClientAdminControls.h"
#include "admin/OrvellaDbRegistrators.h"
#include "admin/OrvellaServerAdminControls.h"
#include "ovlib/OvSysUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "rtl/Thread.h"
#include "rtl/Xml.h"

namespace admin {

std::string LastErrorMessage;

namespace {

// The text of the last failed query, which its exception points to.
std::string QueryFailureMessage;

// ---- passwords in failure texts ------------------------------------------------

constexpr std::string_view kMask = "***";

bool IsPasswordName(std::string_view name) {
    return rtl::AnsiUpperCase(std::string(name)).find("PASSWORD") != std::string::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A value made of placeholders alone ("%name%" once or more, names not empty).
bool IsPlaceholders(std::string_view value) {
    if (value.empty()) return false;
    for (size_t i = 0; i < value.size();) {
        if (value[i] != '%') return false;
        const size_t end = value.find('%', i + 1);
        if (end == std::string_view::npos || end == i + 1) return false;
        i = end + 1;
    }
    return true;
}

// Where a value of an attribute lies in the text.
struct AttrValue {
    size_t offset, length;
};

// The values of the password attributes of every tag of an XML text, found in
// the text itself so that what lies around them keeps its bytes. Comments,
// CDATA sections, processing instructions, declarations and end tags are passed
// over; text that is not well-formed is read as far as it goes.
std::vector<AttrValue> PasswordAttrValues(std::string_view text) {
    std::vector<AttrValue> values;
    const size_t n = text.size();
    // The position after the first end at or after from; n when there is none.
    auto after = [&](size_t from, std::string_view end) {
        const size_t at = text.find(end, from);
        return at == std::string_view::npos ? n : at + end.size();
    };
    for (size_t i = text.find('<'); i < n; i = text.find('<', i)) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            i = after(i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = after(i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = after(i + 2, "?>");
        } else if (rest.starts_with("<!")) {
            // A document type's internal subset may hold ">" of its own.
            const size_t close = text.find('>', i);
            const size_t subset = text.find('[', i);
            i = subset < close ? after(after(subset, "]"), ">") : after(i, ">");
        } else if (rest.starts_with("</")) {
            i = after(i, ">");
        } else {
            ++i;
            while (i < n && !IsBlank(text[i]) && text[i] != '>' && text[i] != '/') ++i;
            while (i < n && text[i] != '>') {
                if (IsBlank(text[i]) || text[i] == '/') {
                    ++i;
                    continue;
                }
                const size_t nameStart = i;
                while (i < n && !IsBlank(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/') ++i;
                const std::string_view name = text.substr(nameStart, i - nameStart);
                while (i < n && IsBlank(text[i])) ++i;
                if (i >= n || text[i] != '=') {
                    if (name.empty()) ++i;  // a stray character
                    continue;
                }
                ++i;
                while (i < n && IsBlank(text[i])) ++i;
                size_t valueStart = i, valueEnd;
                if (i < n && (text[i] == '"' || text[i] == '\'')) {
                    valueStart = i + 1;
                    valueEnd = text.find(text[i], valueStart);
                    if (valueEnd == std::string_view::npos) valueEnd = n;
                    i = valueEnd < n ? valueEnd + 1 : n;
                } else {
                    while (i < n && !IsBlank(text[i]) && text[i] != '>') ++i;
                    valueEnd = i;
                }
                if (IsPasswordName(name)) values.push_back({valueStart, valueEnd - valueStart});
            }
        }
    }
    return values;
}

// The upper-case texts of the password attributes of a request, in which a
// placeholder names a parameter to hide; false when the request is a file that
// cannot be read, so that which parameters fill them is not known.
bool PasswordAttrTexts(const std::string& request, std::vector<std::string>& texts) {
    std::vector<std::string> sources;
    if (!ovlib::FileExists(request)) {
        sources.push_back(request);
    } else {
        try {
            sources.push_back(rtl::ReadXmlFile(request));
            // A file in UTF-8 names its placeholders in the code page once loaded.
            std::string recoded = rtl::Recode(sources.back(), CP_UTF8, CP_ACP);
            if (recoded != sources.back()) sources.push_back(std::move(recoded));
        } catch (const rtl::Exception&) {
            return false;
        }
    }
    for (const std::string& source : sources)
        for (const AttrValue& v : PasswordAttrValues(source))
            texts.push_back(rtl::AnsiUpperCase(source.substr(v.offset, v.length)));
    return true;
}

}  // namespace

void MaskRequestPasswords(std::string& request, std::string& params) {
    std::vector<std::string> attrTexts;
    const bool known = PasswordAttrTexts(request, attrTexts);

    // Params, split as the placeholders are filled from it: at CR LF, or at ";"
    // when it holds none; a piece's name is the text before its first "=".
    const std::string_view separator = params.find("\r\n") != std::string::npos ? "\r\n" : ";";
    std::string masked;
    for (size_t from = 0;;) {
        size_t end = params.find(separator, from);
        if (end == std::string::npos) end = params.size();
        const std::string_view piece = std::string_view(params).substr(from, end - from);
        const size_t eq = piece.find('=');
        bool hide = false;
        if (eq != std::string_view::npos) {
            const std::string_view name = piece.substr(0, eq);
            hide = !known || IsPasswordName(name);
            std::string pattern = "%";
            pattern.append(name).append("%");
            pattern = rtl::AnsiUpperCase(std::move(pattern));
            for (size_t k = 0; !hide && k < attrTexts.size(); ++k) hide = attrTexts[k].find(pattern) != std::string::npos;
        }
        if (hide) {
            masked.append(piece.substr(0, eq + 1)).append(kMask);
        } else {
            masked.append(piece);
        }
        if (end == params.size()) break;
        masked.append(separator);
        from = end + separator.size();
    }
    params = std::move(masked);

    if (ovlib::FileExists(request)) return;
    // Backwards, so the offsets before each value stay right.
    const std::vector<AttrValue> values = PasswordAttrValues(request);
    for (auto v = values.rbegin(); v != values.rend(); ++v)
        if (!IsPlaceholders(std::string_view(request).substr(v->offset, v->length)))
            request.replace(v->offset, v->length, kMask);
}

void ClearLastErrorMessage() noexcept {
    std::string().swap(LastErrorMessage);
    std::string().swap(QueryFailureMessage);
}

namespace {

// ---- the queries -----------------------------------------------------------------

// Asks a query; on a failure its text: the message of one of ours (the
// run-time's memory and length failures as CaughtException words them), empty
// for any other.
[[gnu::noinline]] const char* AskQuery(bool (*ask)(), bool& answer) noexcept {
    return GuardExport(
        QueryFailureMessage, [&] { answer = ask(); },
        [](const rtl::Exception* e) { return e ? e->Message() : rtl::CaughtException().Message(); });
}

BOOL Answer(bool (*ask)()) {
    bool answer = false;
    EndExport(AskQuery(ask, answer));
    return answer ? TRUE : FALSE;
}

// ---- the actions -----------------------------------------------------------------

// What an action's failure text shows after the inner message.
enum class ActionArgs {
    RequestAndParams,  // both, their passwords masked
    FirstOnly,         // the database ID
};

using ActionWork = void (*)(const std::string&, const std::string&);

// Runs an action on copies of its arguments (a null pointer is ""); on a
// failure LastErrorMessage is pattern filled with the inner message and the
// arguments, or empty for an exception not of ours, and its text is given.
[[gnu::noinline]] const char* RunAction(const char* pattern, ActionArgs shown, ActionWork work, const char* first,
                                        const char* second) noexcept {
    LastErrorMessage.clear();
    std::string a, b;
    return GuardExport(
        LastErrorMessage,
        [&] {
            a = first ? first : "";
            b = second ? second : "";
            work(a, b);
        },
        [&](const rtl::Exception* e) {
            if (!e) return std::string();
            if (shown == ActionArgs::FirstOnly) return rtl::Format(pattern, e->Message(), a);
            MaskRequestPasswords(a, b);
            return rtl::Format(pattern, e->Message(), a, b);
        });
}

void Act(const char* pattern, ActionArgs shown, ActionWork work, const char* first, const char* second) {
    EndExport(RunAction(pattern, shown, work, first, second));
}

// One database of the local server on the default port. An empty ID is refused
// before a server is started or a file read.
void UnRegisterServerDb(const std::string& dbId, const std::string& adminPassword) {
    ovlib::CheckDbId(dbId);
    TOrvellaServerAdminControl control;
    TDbRegistrator::CreateRegistrator(control, adminPassword)->UnRegisterDb(dbId);
}

}  // namespace

void EndExport(const char* failure) {
    rtl::EndWaitingThreads();
    if (!failure) return;
    const ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(failure);
    RaiseException(ExportFailureCode, EXCEPTION_NONCONTINUABLE, 1, &argument);
}

}  // namespace admin

using admin::ActionArgs;
using admin::TDbRegistrator;
using admin::TOrvellaClientAdminControl;
using admin::TOrvellaServerAdminControl;

extern "C" void __stdcall RegisterLocalServerDbs(const char* Request, const char* Params) {
    admin::Act("Error: \"%s\" on db registration\n\rRequest: %s\n\rParams: %s", ActionArgs::RequestAndParams,
               &TDbRegistrator::RegisterLocalServerDbs, Request, Params);
}

extern "C" void __stdcall UnRegisterLocalServerDbs(const char* Request, const char* Params) {
    admin::Act("Error: \"%s\" on db unRegistration\n\rRequest: %s\n\rParams: %s", ActionArgs::RequestAndParams,
               &TDbRegistrator::UnRegisterLocalServerDbs, Request, Params);
}

extern "C" void __stdcall UnRegisterLocalServerDb(const char* DbID, const char* AdminPassword) {
    admin::Act("Error: \"%s\" on db unRegistration\n\rDbID: %s", ActionArgs::FirstOnly,
               &admin::UnRegisterServerDb, DbID, AdminPassword);
}

extern "C" void __stdcall RegisterClientDbs(const char* Request, const char* Params) {
    admin::Act("Error: \"%s\" on ClientDb Registration\n\rRequest: %s\n\rParams: %s", ActionArgs::RequestAndParams,
               &TDbRegistrator::RegisterClientDbs, Request, Params);
}

extern "C" void __stdcall UnRegisterClientDbs(const char* Request, const char* Params) {
    admin::Act("Error: \"%s\" on ClientDb UnRegistration\n\rRequest: %s\n\rParams: %s",
               ActionArgs::RequestAndParams, &TDbRegistrator::UnRegisterClientDbs, Request, Params);
}

extern "C" void __stdcall SetClientLogon(const char* DbID, const char* UserName) {
    admin::Act("Error: \"%s\" on SetClientLogon\n\rDbID: %s", ActionArgs::FirstOnly, &TDbRegistrator::SetClientLogon,
               DbID, UserName);
}

extern "C" const char* __stdcall GetLastErrorException() {
    const char* text = admin::LastErrorMessage.c_str();
    rtl::EndWaitingThreads();
    return text;
}

extern "C" BOOL __stdcall LocalServerAdminPasswordRequired() {
    return admin::Answer([] { return !TOrvellaServerAdminControl().GetAdminPassword().empty(); });
}

extern "C" BOOL __stdcall LocalServerAvailable() {
    return admin::Answer([] { return TOrvellaServerAdminControl().GetServerInstalled(); });
}

extern "C" BOOL __stdcall LocalServerIsActive() {
    return admin::Answer([] { return TOrvellaServerAdminControl().GetActive(); });
}

extern "C" BOOL __stdcall LocalClientAvailable() {
    return admin::Answer([] { return TOrvellaClientAdminControl().GetAvailable(); });
}

extern "C" BOOL __stdcall LocalClientActive() {
    return admin::Answer([] { return TOrvellaClientAdminControl().GetActive(); });
}
