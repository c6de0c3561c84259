#include "ovlib/XStrUtils.h"

#include <cstring>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace ovlib {

const XStrTypeName XStrTypeNames[XStrTypeCount] = {
    {"boolean", VT_BOOL}, {"uint8", VT_UI1}, {"int16", VT_I2},     {"int32", VT_I4},
    {"single", VT_R4},    {"double", VT_R8}, {"currency", VT_CY},  {"datetime", VT_DATE},
    {"char", VT_BSTR},    {"string", VT_BSTR}, {"text", VT_BSTR}, {"binary", VT_ARRAY | VT_UI1},
};

namespace {

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsNoValue(const rtl::Variant& v) { return v.IsNull() || v.IsEmpty(); }

// Equal to the lower-case ASCII word b in any letter case. The locale's
// comparison would also let through texts with characters it ignores, such as
// a soft hyphen inside "true".
bool SameWord(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != b[i]) return false;
    }
    return true;
}

}  // namespace

std::string VarToXStr(const rtl::Variant& v) { return IsNoValue(v) ? XStrNull : v.ToString(); }

void XStrToVar(const std::string& text, rtl::Variant& v) {
    v = text == XStrNull ? rtl::Variant::Null() : rtl::Variant(text);
}

std::string XStrToStrDef(const std::string& text, const std::string& defaultValue) {
    return text == XStrNull ? defaultValue : text;
}

std::string BoolToXStr(const rtl::Variant& v, bool words) {
    if (IsNoValue(v)) return XStrNull;
    if (v.ToBool()) return words ? "true" : "1";
    return words ? "false" : "0";
}

void XStrToBool(const std::string& text, rtl::Variant& v) {
    if (text == XStrNull)
        v = rtl::Variant::Null();
    else if (text == "1" || SameWord(text, "true"))
        v = rtl::Variant(true);
    else if (text == "0" || SameWord(text, "false"))
        v = rtl::Variant(false);
    else
        throw rtl::Exception(
            rtl::Format("Невозможно сконвертировать XStr-строку \"%s\" в логическое значение.", text));
}

bool XStrToBoolDef(const std::string& text, bool defaultValue) {
    rtl::Variant v;
    XStrToBool(text, v);
    return v.IsNull() ? defaultValue : v.ToBool();
}

std::string IntToXStr(const rtl::Variant& v) { return IsNoValue(v) ? XStrNull : rtl::IntToStr(v.ToInt32()); }

void XStrToInt(const std::string& text, rtl::Variant& v) {
    if (text == XStrNull) {
        v = rtl::Variant::Null();
        return;
    }
    int32_t value;
    try {
        value = rtl::StrToInt(text);
    } catch (const rtl::Exception& e) {
        throw rtl::Exception(rtl::Format(
            "Невозможно сконвертировать XStr-строку \"%s\" в целое значение.\r\nОшибка: %s", text, e.Message()));
    }
    v = rtl::Variant(value);
}

int32_t XStrToIntDef(const std::string& text, int32_t defaultValue) {
    rtl::Variant v;
    XStrToInt(text, v);
    return v.IsNull() ? defaultValue : v.ToInt32();
}

std::string BinaryToXStr(const rtl::Variant& v) {
    if (IsNoValue(v)) return XStrNull;
    const rtl::ArrayBound bound = v.Bounds(1);  // raises for a variant that is no array
    const int64_t count = static_cast<int64_t>(bound.high) - bound.low + 1;
    const uint8_t* data = v.RawData();
    // Arrays of strings or variants hold no bytes of their own to encode.
    if (count > 0 && !data)
        throw rtl::EVariantError(rtl::Format("Could not convert variant of type (%s) into type (%s)",
                                             rtl::VarTypeAsText(v.Type()),
                                             rtl::VarTypeAsText(VT_ARRAY | VT_UI1)));
    return BinToBase64(data, static_cast<int>(count));
}

void XStrToBinary(const std::string& text, rtl::Variant& v) {
    if (text == XStrNull) {
        v = rtl::Variant::Null();
        return;
    }
    const std::string bytes = Base64ToBin(text);
    v = rtl::Variant::ByteArray(bytes.data(), bytes.size());
}

void EncodeBase64Group(const uint8_t* data, int count, char* out) {
    out[0] = out[1] = out[2] = out[3] = '=';
    if (count <= 0) return;
    const uint8_t b0 = data[0];
    const uint8_t b1 = count > 1 ? data[1] : 0;
    const uint8_t b2 = count > 2 ? data[2] : 0;
    out[0] = base64Alphabet[b0 >> 2];
    out[1] = base64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    if (count > 1) out[2] = base64Alphabet[((b1 & 15) << 2) | (b2 >> 6)];
    if (count > 2) out[3] = base64Alphabet[b2 & 63];
}

std::string BinToBase64(const void* data, int size) {
    if (size <= 0) return std::string();
    std::string text(static_cast<size_t>((size + 2) / 3) * 4, '=');
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (int i = 0, o = 0; i < size; i += 3, o += 4) EncodeBase64Group(bytes + i, size - i, &text[o]);
    return text;
}

int Base64CharValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    throw rtl::Exception("Can't convert base64 char to bin");
}

int DecodeBase64Group(const char* in, uint8_t* out) {
    const int v0 = Base64CharValue(in[0]);
    const int v1 = Base64CharValue(in[1]);
    if (in[2] == '=') {
        out[0] = static_cast<uint8_t>((v0 << 2) | (v1 >> 4));
        return 1;
    }
    const int v2 = Base64CharValue(in[2]);
    if (in[3] == '=') {
        out[0] = static_cast<uint8_t>((v0 << 2) | (v1 >> 4));
        out[1] = static_cast<uint8_t>((v1 << 4) | (v2 >> 2));
        return 2;
    }
    const int v3 = Base64CharValue(in[3]);
    const uint32_t bits = (v0 << 18) | (v1 << 12) | (v2 << 6) | v3;
    out[0] = static_cast<uint8_t>(bits >> 16);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits);
    return 3;
}

std::string Base64ToBin(const std::string& text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) > 32) s += c;
    if (s.empty()) return std::string();
    const size_t length = s.size();
    if (length < 4) throw rtl::Exception("Can't convert base64 string to binary");
    size_t n = (length + 3) / 4 * 3;
    if (s[length - 2] == '=')
        n -= 2;
    else if (s[length - 1] == '=')
        n -= 1;
    // Bytes that no group writes (after padding inside the text) keep this value.
    std::string result(n, static_cast<char>(42));
    s.resize((length + 3) / 4 * 4, '\0');  // missing characters of a short last group are invalid
    for (size_t group = 0, slot = 0; slot < n; ++group, slot += 3) {
        uint8_t bytes[3];
        int count = DecodeBase64Group(&s[group * 4], bytes);
        for (int i = 0; i < count && slot + i < n; ++i) result[slot + i] = static_cast<char>(bytes[i]);
    }
    return result;
}

}  // namespace ovlib
