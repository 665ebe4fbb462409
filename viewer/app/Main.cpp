// Vistelle: the picture viewer. The application object (with the frame,
// the plug-ins and the page choice) is made first, then the libraries and
// the engine; the frame runs inside the engine's loop.
#include "app/VistelleApp.h"
#include "blog/PzBlogFrame.h"

namespace {
// An address inside the program: the module the utility library is
// initialised with, so that paths beside the program resolve.
const char g_programAnchor = 0;
}  // namespace

int main() {
  SetVistelleBlogFactory(&CreatePzBlogFrame);
  CVistelleApp& app = TheVistelleApp();
  if (app.Init(&g_programAnchor)) app.Run();
  app.Exit();
  return 0;
}
