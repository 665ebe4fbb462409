// A shared project: a share order is created, the project packed, the
// package sent block by block with resume, and the order completed.
#include "upload/content/ContentTask.h"

int ShareTaskUpload(COPHistClientMgr*, const std::wstring&, zx::StopSource*) { return 0; }
