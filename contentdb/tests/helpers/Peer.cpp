// A second host process for the content database's tests. It runs from the
// application folder given first and reports each finished step with one
// byte on standard output:
//   Craftory APP flip             flips tblVersion between two layouts, "w" per flip
//   Craftory APP open             "s", the first opening, "d"
//   Craftory APP tags PREFIX N    adds N tags one by one; exit 0 when all were stored
//   Craftory APP templates N      "s", then adds N templates (tags 1 and 2, one content each) in one call
#include <unistd.h>

#include <string>
#include <vector>

#include "contentdb/Pz4DB.h"
#include "platform/Text.h"
#include "util/Pz4Dll.h"

namespace {

void Report(char c) {
  if (::write(1, &c, 1) != 1) ::_exit(4);
}

IPz4TagDbTool* TagTool() {
  void* out = nullptr;
  if (QueryDBInterface(&IID_IPz4TagDbTool, &out) != S_OK || !out) ::_exit(5);
  return static_cast<IPz4TagDbTool*>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Pz4DllSetExeRootPath(zx::Utf8ToWide(argv[1]).c_str());
  const std::string command = argv[2];
  if (command == "flip") {
    for (;;) {
      DbCheckDBVersion(1, 20110122, 1);
      Report('w');
      DbCheckDBVersion(1, 20110126, 1);
      Report('w');
    }
  }
  if (command == "open") {
    Report('s');
    std::vector<tagTagRow> tags;
    IPz4TagDbTool* tool = TagTool();
    tool->QueryAllTags(&tags);
    tool->Release();
    DbUnInit();
    Report('d');
    return 0;
  }
  if (command == "tags" && argc == 5) {
    IPz4TagDbTool* tool = TagTool();
    const int n = std::stoi(argv[4]);
    int failed = 0;
    for (int i = 0; i < n; ++i) {
      std::vector<tagTagRow> rows(1);
      rows[0].TagName = zx::Utf8ToWide(std::string(argv[3]) + std::to_string(i));
      if (tool->AddTag(&rows) != 1 || rows[0].TagID == 0) ++failed;
    }
    tool->Release();
    DbUnInit();
    return failed == 0 ? 0 : 1;
  }
  if (command == "templates" && argc == 4) {
    void* out = nullptr;
    if (QueryDBInterface(&IID_IPz4TemplDbTool, &out) != S_OK || !out) ::_exit(5);
    auto* tool = static_cast<IPz4TemplDbTool*>(out);
    std::vector<tagTemplateRow> rows(static_cast<size_t>(std::stoi(argv[3])));
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i].Seq = static_cast<int32_t>(i + 1);
      rows[i].Guid = L"T-" + std::to_wstring(i + 1);
      rows[i].TagIDs = L"1:2";
      rows[i].Contents.resize(1);
      rows[i].Contents[0].ContentId = static_cast<int32_t>(i + 1);
    }
    Report('s');
    const int result = tool->AddTemplate(&rows);
    tool->Release();
    DbUnInit();
    return result == 1 ? 0 : 1;
  }
  return 2;
}
