#pragma once
// The connection parameters of one spatial database: an ordered list of names
// and values, written as one line of name="value" pairs and read back from such
// a line, and the location string "<DB " + that line + ">" by which the data
// server knows the database (it checks and registers it; off-line it is the text
// of a "startup" entry of the server's configuration).
//
// No entry has an empty value, and no two names are equal ignoring case by the
// user's locale (the first spelling stays); a name may be empty.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "rtl/Interfaces.h"

namespace admin {

struct TConnParam {
    std::string Name;
    std::string Value;
};
using TConnParamList = std::vector<TConnParam>;

// Declared without a GUID: a list is made by CreateConnParams and handed on,
// never obtained by a query.
struct IConnParams : IUnknown {
    virtual int32_t GetCount() = 0;
    // The value of the entry named name; "" when there is none.
    virtual std::string GetValue(const std::string& name) = 0;
    // Found: a value replaces the old one in place, an empty value removes the
    // entry. Not found: a value is appended, an empty one does nothing.
    virtual void SetValue(const std::string& name, const std::string& value) = 0;
    // name="value" entries in list order, one blank between them.
    virtual std::string GetAsString() = 0;
    // Empties the list and reads text entry by entry (ParseConnParam).
    virtual void SetAsString(const std::string& text) = 0;
    virtual bool Exists(const std::string& name) = 0;
    // The same names (in any order) with values equal ignoring case.
    virtual bool SameAs(IConnParams* other) = 0;
};

class TConnParams : public rtl::Implements<IConnParams> {
public:
    int32_t GetCount() override;
    std::string GetValue(const std::string& name) override;
    void SetValue(const std::string& name, const std::string& value) override;
    std::string GetAsString() override;
    void SetAsString(const std::string& text) override;
    bool Exists(const std::string& name) override;
    bool SameAs(IConnParams* other) override;

    // The first entry whose name equals name ignoring case; -1 when none.
    int32_t IndexOf(const std::string& name) const;

    // The entries in the order in which they were first set.
    TConnParamList Params;
};

// A new list filled with SetValue from names and values given alternately; an
// unpaired last name is ignored.
rtl::ComPtr<IConnParams> CreateConnParams(std::initializer_list<std::string> pairs = {});
// "<DB " + the list's text + ">".
std::string MakeDbString(IConnParams* params);
// The value between double quotes, each double quote inside doubled.
std::string QuoteConnValue(const std::string& value);
// Reads one entry from the 1-based position pos: the name is everything up to
// the next "=" (after leading white space, bytes 0 to 32), the value a quoted
// text or a run up to the next white space. False, with pos after the end, when
// no "=" follows; otherwise pos is left on the first byte not read.
bool ParseConnParam(const std::string& text, int32_t& pos, std::string& name, std::string& value);

// The parameter names the server's engines know; nothing checks names against them.
extern const char* const ConnParamNames[8];

}  // namespace admin
