// Names that a server answer, a stored file, a package or a project may
// carry and that must never become a path outside the folder they are meant
// for. Each library's hostile-name test runs every place of it that turns
// such a name into a path over this one list. No name climbs more than four
// folders, so a test whose folders lie four deep below its root sees any
// escape inside that root.
#pragma once

#include <string>
#include <vector>

#include "platform/Text.h"

namespace zx::testing {

// Refused wherever a name or a relative path is taken.
inline std::vector<std::wstring> HostileNames() {
  using namespace std::string_literals;
  return {L""s,
          L"."s,
          L".."s,
          L"../Escaped"s,
          L"/../../../../Escaped"s,
          L"a/../../../Escaped"s,
          L"\\..\\..\\..\\..\\Escaped"s,
          L"a\\..\\..\\Escaped"s,
          L"/tmp/Escaped"s,
          L"C:\\Escaped"s,
          L"Esc\0aped"s,
          L"Esc\naped"s};
}

// Refused only where one plain name is taken: elsewhere they name a sub-folder.
inline std::vector<std::wstring> SubFolderNames() { return {L"a/Escaped", L"a\\Escaped"}; }

// A name as the text of an XML attribute in single quotes: control
// characters as references (NUL makes the document one that does not parse).
inline std::string XmlAttributeText(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    if (c < 0x20) {
      out += "&#" + std::to_string(static_cast<int>(c)) + ";";
    } else if (c == L'&' || c == L'<' || c == L'\'') {
      out += c == L'&' ? "&amp;" : c == L'<' ? "&lt;" : "&apos;";
    } else {
      out += WideToUtf8(std::wstring(1, c));
    }
  }
  return out;
}

}  // namespace zx::testing
