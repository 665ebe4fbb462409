// webaccount-demo: the account rules from the command line.
//   webaccount-demo b64 enc|dec TEXT   the viewer's Base64 of a stored text
//   webaccount-demo zoomsnap P         the snapped zoom percent
#include <cstdio>
#include <cstdlib>
#include <string>

#include "viewer/VistelleBase64.h"
#include "webacct/WebAccountRules.h"

namespace {
int Usage() {
  std::fprintf(stderr, "usage: webaccount-demo b64 enc|dec TEXT | zoomsnap PERCENT\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "b64" && argc == 4) {
    const std::string how = argv[2];
    if (how == "enc") {
      std::printf("%s\n", Base64Encode(argv[3]).c_str());
    } else if (how == "dec") {
      std::string bytes = Base64Decode(argv[3]);
      bytes.resize(std::min(bytes.size(), bytes.find('\0')));
      std::printf("%s\n", bytes.c_str());
    } else {
      return Usage();
    }
    return 0;
  }
  if (command == "zoomsnap" && argc == 3) {
    char* end = nullptr;
    const long percent = std::strtol(argv[2], &end, 10);
    if (!end || *end || percent < 0 || percent > 100000) return Usage();
    std::printf("%.6f\n", webacct::IeZoomSnap(static_cast<int>(percent)));
    return 0;
  }
  return Usage();
}
