// The pieces the folder manager builds on: where a path lies below a root,
// the product's data and install folders, and unpacking a carrier's zip into
// a folder so that the folder appears only when whole.
#pragma once

#include <string>

namespace zprj {

bool Exists(const std::wstring& path);
bool IsFolder(const std::wstring& path);

// The path of `path` below `root` in the path's own letters and with '/',
// when it lies inside: compared without regard to case and with '\' taken
// as '/' (only to compare). Empty when it lies elsewhere, is the root itself,
// or holds a part that is not a plain name (platform/PathCheck.h: "..",
// control characters). "." components and doubled separators go.
std::wstring PathBelow(const std::wstring& root, const std::wstring& path);

// "<roaming data>/Zentrix/Craftory", created; when it cannot be written,
// "<temporary folder>/zenPazo" (created).
std::wstring ProductDataFolder();
// The "AppPath" of the first product key in the machine hive from which both
// "AppName" and "AppPath" can be read; empty when none.
std::wstring ProductInstallFolder();

// Unpacks the zip that the carrier at `carrier` holds into `folder`. The zip
// is extracted to a temporary file and unpacked into a new hidden folder
// beside `folder`, which is renamed into place only when every entry came
// out inside it; a kill leaves no half folder under the final name. When
// `folder` exists already it is kept (another caller got there first) unless
// `replace` is set, in which case the new one takes its place. True when
// `folder` holds a whole unpacking afterwards.
bool UnpackCarrierToFolder(const std::wstring& carrier, const std::wstring& folder, bool replace);

// Extracts the carrier's zip into a new temporary file and unpacks it into
// the existing folder `folder`. False (the temporary file gone in any case)
// when the carrier holds no zip or an entry failed or would leave `folder`.
bool UnpackCarrierInto(const std::wstring& carrier, const std::wstring& folder);

}  // namespace zprj
