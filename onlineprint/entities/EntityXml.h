// Customisation texts of the entities are one serialised XML element each.
#pragma once

#include <functional>
#include <string>

#include "platform/xml/XmlHelper.h"

// ---- Resource types ----
// "jpg", "pcjpg", "pdf", "zipjpg", "error"; null for any other number.
const wchar_t* ResourceTypeText(int type);
// Case-insensitive; 5 (no resource) for any other text, "error" included.
int ResourceTypeFromText(const std::wstring& text);

// The first element child of `element`, serialised without indentation or
// declaration, handed to `set`. Nothing when there is none. 0 only when the
// serialisation fails.
int ReadFirstElementXml(CXmlNode element, const std::function<void(const wchar_t*)>& set);
// Parses `text` and appends a copy of its root under `element`; an empty or
// malformed text adds nothing.
void WriteXmlText(CXmlNode element, const std::wstring& text);

// A string the getter convention reads into a buffer of `width` characters:
// empty when it does not fit.
std::wstring FittedText(const std::wstring& text, size_t width = 260);
