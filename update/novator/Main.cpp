// Entry of the update program Novator.
#include <string>
#include <vector>

#include "NovatorApp.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/vortal/ProgramDialogs.h"

int main(int argc, char** argv) {
  // The options are read from the whole command line as the caller wrote it.
  std::vector<std::wstring> args;
  for (int i = 0; i < argc; ++i) args.push_back(zx::Utf8ToWide(argv[i]));
  // The libraries' and plug-ins' messages reach the person as windows.
  zx::vortal::InstallProgramDialogs();
  const int code = RunNovator(zx::BuildCommandLine(args));
  zx::vortal::RemoveProgramDialogs();
  return code;
}
