// The viewer's command line: the first page ("/p NAME"), the pictures to
// open ("-AssetFilePath A|B") and the edit flag ("-edit 1|true"). Owned by
// the main frame; UI thread.
#pragma once

#include <string>
#include <vector>

class CVistelleCmdLine {
 public:
  // The process's own arguments, one token per element, as it received them.
  CVistelleCmdLine();
  // A command line as one text, split by the quote rules of Parse.
  explicit CVistelleCmdLine(std::wstring commandLine);
  // Tokens given as they are (the program's path first).
  explicit CVistelleCmdLine(std::vector<std::wstring> tokens);

  // 2 when a "/p" option with a value was read, else 1.
  int Parse();
  std::wstring GetPageName() const { return pageName_; }
  // Replaces *files with the pictures; their count, 0 for null.
  int GetAssetFiles(std::vector<std::wstring>* files) const;
  int IsEdit() const { return edit_; }

  // The tokens of a command line text: quotes of either kind group, the
  // other kind inside is ordinary, a closing quote only closes after a
  // non-empty token, white space separates outside quotes.
  static std::vector<std::wstring> Tokenize(const std::wstring& text);

 private:
  bool fromText_ = false;
  std::wstring text_;
  std::vector<std::wstring> tokens_;
  int edit_ = 0;
  std::wstring pageName_;
  std::vector<std::wstring> assetFiles_;
};
