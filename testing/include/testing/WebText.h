// Text the simulators read from requests and write into their answers.
#pragma once

#include <string>

namespace zx::testing {

// `text` with &, <, > and " written as XML references: safe in element text
// and in double-quoted attributes.
std::string XmlEscape(const std::string& text);

// A query value or name with %XX and + decoded; a malformed escape is kept
// as it stands.
std::string PercentDecode(const std::string& text);

}  // namespace zx::testing
