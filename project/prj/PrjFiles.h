// Files the project object writes beside its project: previews and the
// packed project, each written under a temporary name in the target's
// folder and renamed into place, so a reader never sees half a file.
#pragma once

#include <functional>
#include <string>

#include "project/Pz4Prj.h"

namespace pz4prj {

// Runs `write` on a fresh temporary file beside `target` and renames it over
// `target`; `durable` flushes the file and the rename to disk too (files
// that outlive the working folder). 1 done; 0 leaves `target` as it was.
int WriteBeside(const std::wstring& target, const std::function<int(const std::wstring& temporary)>& write,
                bool durable);
// `picture`, or page `page` rendered at `size` (fit flag `fit`), as JPEG.
int WritePreview(IPz4Prj& project, const std::wstring& target, IPzDib* picture, int32_t page, int32_t size,
                 int32_t fit, bool durable);
// "preview.PNG" (JPEG data) in `folder`: the picture, or the page the host
// shows (this project's active page without a host project).
int WriteSmallPreview(IPz4Prj& project, const wchar_t* folder, IPzDib* picture);

}  // namespace pz4prj
