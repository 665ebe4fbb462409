// The module's side: its table over the web XML post and the HTTP client.
#include "net/NetApi.h"
#include "pz4net_export.h"
#include "web/WinInetPostClient.h"

namespace {

const Pz4NetApi kApi{PostWebXml,
                     {CreatRequest, SetContent, ProcessRequest, GetMemContentPtr, StopProcess, CloseHandle,
                      SetCustomContent}};

}  // namespace

extern "C" PZ4NET_EXPORT const Pz4NetApi* Pz4NetEntry() { return &kApi; }
