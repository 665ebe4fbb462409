/*
 * Reads the viewer's options from the process's own arguments, a ready token list or one
 * command-line text. The constructors only take in the input; Parse interprets it and
 * GetAssetFiles hands out the pictures it kept, so Parse must run first. Only the text form goes
 * through Tokenize.
 */
#include "app/VistelleCmdLine.h"

#include <cwctype>
#include <fstream>
#include <iterator>

#include "platform/Text.h"
#include "util/PZ4StrTool.h"

namespace {

// The process's argv as the kernel keeps it: NUL-separated elements.
std::vector<std::wstring> ProcessArguments() {
  // If this cannot be read, bytes stays empty, there are no tokens, and Parse gives 1.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::wstring> tokens;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    // An empty argument is kept as an empty token, so options and their values stay paired.
    tokens.push_back(zx::Utf8ToWide(std::string_view(bytes).substr(start, end - start)));
    start = end + 1;
  }
  return tokens;
}

bool IsPicture(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  const size_t dot = path.rfind(L'.');
  // A dot before the last slash belongs to a folder: in "a.b/photo" the dot is at 1 and the slash
  // at 3, so there is no extension.
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return false;
  const std::wstring ext = path.substr(dot);
  for (const wchar_t* known : {L".BMP", L".TIF", L".TIFF", L".JPG", L".JPEG", L".PNG"})
    if (CPZ4StrTool::EqualI(ext, known)) return true;
  return false;
}

}  // namespace

CVistelleCmdLine::CVistelleCmdLine() : tokens_(ProcessArguments()) {}

CVistelleCmdLine::CVistelleCmdLine(std::wstring commandLine) : fromText_(true), text_(std::move(commandLine)) {}

CVistelleCmdLine::CVistelleCmdLine(std::vector<std::wstring> tokens) : tokens_(std::move(tokens)) {}

// A quote may open inside a word, and the closing one ends the token: ab"c d" gives the one token
// abc d. The other kind of quote is an ordinary character in between.
std::vector<std::wstring> CVistelleCmdLine::Tokenize(const std::wstring& text) {
  std::vector<std::wstring> tokens;
  std::wstring token;
  bool inQuote = false;
  wchar_t quote = 0;
  for (wchar_t ch : text) {
    if (ch == L'"' || ch == L'\'') {
      if (!inQuote) {
        inQuote = true;
        quote = ch;
      } else if (ch != quote) {
        token += ch;
      } else if (!token.empty()) {
        tokens.push_back(std::move(token));
        token.clear();
        inQuote = false;
      }
      continue;
    }
    if (inQuote) {
      token += ch;
    } else if (std::iswspace(static_cast<wint_t>(ch))) {
      if (!token.empty()) tokens.push_back(std::move(token));
      token.clear();
    } else {
      token += ch;
    }
  }
  // Also takes in text whose closing quote is absent: the rest of the line becomes the last token.
  if (!token.empty()) tokens.push_back(std::move(token));
  return tokens;
}

int CVistelleCmdLine::Parse() {
  assetFiles_.clear();
  const std::vector<std::wstring> tokens = fromText_ ? Tokenize(text_) : tokens_;
  if (tokens.empty()) return 1;
  int result = 1;
  // Token 0 is skipped as the program's own name.
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::wstring& option = tokens[i];
    const bool known = CPZ4StrTool::EqualI(option, L"/p") || CPZ4StrTool::EqualI(option, L"-AssetFilePath") ||
                       CPZ4StrTool::EqualI(option, L"-edit");
    if (!known) continue;
    if (i + 1 >= tokens.size()) break;
    // The next token is the value whatever it looks like: in "/p -edit 1" the page name becomes
    // "-edit", and the "1" is passed over as unknown.
    const std::wstring& value = tokens[++i];
    if (CPZ4StrTool::EqualI(option, L"/p")) {
      pageName_ = value;
      result = 2;
    } else if (CPZ4StrTool::EqualI(option, L"-AssetFilePath")) {
      std::vector<std::wstring> pieces;
      CPZ4StrTool::SplitString(value, L"|", pieces);
      // Repeated options add to the same list, which is cleared only at the start of Parse; pieces
      // without a picture extension are dropped silently.
      for (const std::wstring& piece : pieces)
        if (IsPicture(piece)) assetFiles_.push_back(piece);
    } else {
      edit_ = value == L"1" || CPZ4StrTool::EqualI(value, L"true") ? 1 : 0;
    }
  }
  return result;
}

int CVistelleCmdLine::GetAssetFiles(std::vector<std::wstring>* files) const {
  if (!files) return 0;
  *files = assetFiles_;
  return static_cast<int>(files->size());
}
