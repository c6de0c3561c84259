#include "admin/DbConnParams.h"

#include "ovlib/OvSysUtils.h"

namespace admin {

const char* const ConnParamNames[8] = {"ENGINE", "LOCALFOLDER", "RASTERSFOLDER", "CONNECTIONSTRING",
                                       "SERVER", "DATABASE",    "FOLDER",        "ALIAS"};

namespace {

// White space of the text form: every byte up to the blank, taken unsigned, so
// Cyrillic letters are ordinary characters.
bool IsConnBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

size_t SkipBlanks(const std::string& text, size_t i) {
    while (i < text.size() && IsConnBlank(text[i])) ++i;
    return i;
}

bool SameText(const std::string& a, const std::string& b) { return ovlib::CompareText(a, b) == 0; }

}  // namespace

int32_t TConnParams::GetCount() { return static_cast<int32_t>(Params.size()); }

int32_t TConnParams::IndexOf(const std::string& name) const {
    for (size_t i = 0; i < Params.size(); ++i)
        if (SameText(Params[i].Name, name)) return static_cast<int32_t>(i);
    return -1;
}

std::string TConnParams::GetValue(const std::string& name) {
    const int32_t i = IndexOf(name);
    return i < 0 ? std::string() : Params[static_cast<size_t>(i)].Value;
}

void TConnParams::SetValue(const std::string& name, const std::string& value) {
    const int32_t i = IndexOf(name);
    if (i < 0) {
        if (!value.empty()) Params.push_back({name, value});
    } else if (value.empty()) {
        Params.erase(Params.begin() + i);
    } else {
        Params[static_cast<size_t>(i)].Value = value;
    }
}

std::string TConnParams::GetAsString() {
    std::string text;
    for (const TConnParam& p : Params) {
        if (!text.empty()) text += ' ';
        text += p.Name;
        text += '=';
        text += QuoteConnValue(p.Value);
    }
    return text;
}

void TConnParams::SetAsString(const std::string& text) {
    Params.clear();
    int32_t pos = 1;
    std::string name, value;
    while (ParseConnParam(text, pos, name, value)) SetValue(name, value);
}

bool TConnParams::Exists(const std::string& name) { return IndexOf(name) >= 0; }

bool TConnParams::SameAs(IConnParams* other) {
    if (other->GetCount() != GetCount()) return false;
    for (const TConnParam& p : Params)
        if (!other->Exists(p.Name) || !SameText(other->GetValue(p.Name), p.Value)) return false;
    return true;
}

rtl::ComPtr<IConnParams> CreateConnParams(std::initializer_list<std::string> pairs) {
    rtl::ComPtr<IConnParams> params(new TConnParams);
    for (auto p = pairs.begin(); pairs.end() - p >= 2; p += 2) params->SetValue(p[0], p[1]);
    return params;
}

std::string MakeDbString(IConnParams* params) { return "<DB " + params->GetAsString() + ">"; }

std::string QuoteConnValue(const std::string& value) {
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

bool ParseConnParam(const std::string& text, int32_t& pos, std::string& name, std::string& value) {
    name.clear();
    value.clear();
    const size_t end = text.size();
    size_t i = SkipBlanks(text, pos > 1 ? static_cast<size_t>(pos) - 1 : 0);
    const size_t eq = i < end ? text.find('=', i) : std::string::npos;
    if (eq == std::string::npos) {
        pos = static_cast<int32_t>(end) + 1;
        return false;
    }
    name.assign(text, i, eq - i);
    i = SkipBlanks(text, eq + 1);
    if (i < end && text[i] == '"') {
        // A doubled quote is one quote of the value; any other quote closes it,
        // and the end of the text closes it too.
        for (++i; i < end; ++i) {
            if (text[i] != '"') {
                value += text[i];
            } else if (i + 1 < end && text[i + 1] == '"') {
                value += '"';
                ++i;
            } else {
                ++i;
                break;
            }
        }
    } else {
        const size_t from = i;
        while (i < end && !IsConnBlank(text[i])) ++i;
        value.assign(text, from, i - from);
    }
    pos = static_cast<int32_t>(i) + 1;
    return true;
}

}  // namespace admin
