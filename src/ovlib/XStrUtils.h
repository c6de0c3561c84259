#pragma once
// The XStr form: the text in which typed values are kept in XML attributes and
// element texts. "{{null}}" stands for no value; booleans are "1"/"0" (read also
// as "true"/"false"), integers decimal, binary data standard base64.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "rtl/Variant.h"

namespace ovlib {

// The text of no value (case-sensitive).
inline constexpr char XStrNull[] = "{{null}}";

// The XStr type names and their VARTYPE codes.
struct XStrTypeName {
    const char* name;
    VARTYPE type;
};
inline constexpr int XStrTypeCount = 12;
extern const XStrTypeName XStrTypeNames[XStrTypeCount];

// Null or empty -> "{{null}}"; otherwise the variant's standard text.
std::string VarToXStr(const rtl::Variant& v);
// "{{null}}" -> null; otherwise the text as an 8-bit string variant.
void XStrToVar(const std::string& text, rtl::Variant& v);
std::string XStrToStrDef(const std::string& text, const std::string& defaultValue);

std::string BoolToXStr(const rtl::Variant& v, bool words = false);
// "1"/"true" and "0"/"false" (any letter case), "{{null}}" -> null; anything else raises.
void XStrToBool(const std::string& text, rtl::Variant& v);
bool XStrToBoolDef(const std::string& text, bool defaultValue);

std::string IntToXStr(const rtl::Variant& v);
// "{{null}}" -> null; else a 32-bit integer, raising with the text and the
// conversion's own message when it is none.
void XStrToInt(const std::string& text, rtl::Variant& v);
int32_t XStrToIntDef(const std::string& text, int32_t defaultValue);

// The bytes of the first dimension of an array variant as base64.
std::string BinaryToXStr(const rtl::Variant& v);
// "{{null}}" -> null; else a byte array with bounds 0..n-1 from base64.
void XStrToBinary(const std::string& text, rtl::Variant& v);

// Standard base64 with "=" padding and no line breaks.
std::string BinToBase64(const void* data, int size);
// Encodes min(count, 3) bytes into out[0..3].
void EncodeBase64Group(const uint8_t* data, int count, char* out);
// Decodes base64, ignoring every character of code 32 or below; raises for an
// invalid or missing character and for a text of 1 to 3 characters.
std::string Base64ToBin(const std::string& text);
// Decodes one group of four characters into out; returns the bytes written (1 to 3).
int DecodeBase64Group(const char* in, uint8_t* out);
// The 6-bit value of a base64 character; raises for any other.
int Base64CharValue(char c);

}  // namespace ovlib
