// The one place where a name from outside (a server answer, a stored file, a
// package, a project, an archive entry) is allowed to become a local path.
// Every such name goes through IsPlainName when it must be one file or folder
// name, or through JoinBelow when it may name a file in sub-folders of a
// root; nothing else joins outside names onto our folders.
//
// The rules, for both:
// - '\' counts as '/' (as PathFromStored reads stored paths);
// - refused: NUL and the other control characters U+0001-U+001F and U+007F
//   (never part of a name we are sent, and a line break in a file name
//   breaks the line-based lists that hold names);
// - refused: "..", and anything absolute: a leading '/' and a leading drive
//   form "X:" (what a Windows writer means by an absolute path). Other ':'
//   are ordinary characters here.
// The functions are pure text checks except JoinBelow's look at the disk;
// all may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zx {

// One file or folder name: not empty, not "." or "..", no '/', '\', control
// character or leading drive form.
bool IsPlainName(std::wstring_view name);

// A relative path whose every part is a plain name; empty parts and "."
// parts ("a//b", "./a") are allowed and dropped, but at least one part must
// remain.
bool IsRelativeBelow(std::wstring_view stored);

// `root` + '/' + `stored` with '/' separators and the empty and "." parts
// dropped, when `stored` passes IsRelativeBelow and no part of the result
// that exists on disk is a symbolic link leading out of `root` (or a link
// that leads nowhere). `root` is our own folder, taken as it is; it need not
// exist yet. nullopt when refused or when `root` is empty.
// The disk is looked at once, now: callers writing into a folder others can
// write to still open what they create without following links.
std::optional<std::wstring> JoinBelow(std::wstring_view root, std::wstring_view stored);

}  // namespace zx
