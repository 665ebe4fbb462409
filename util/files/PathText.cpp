/*
 * Works on paths purely as text, without asking the disk. Split cuts a path into components for
 * canonicalising, prefix tests and relative paths, so doubled slashes do not disturb a comparison.
 * JoinPath and RelativePath lean on Canonicalize, which resolves "." and ".." from the text alone.
 * Wildcards stand apart: MatchesPattern cuts its list at ';' and tries the pieces in turn with
 * MatchOne.
 */
#include "files/PathText.h"

#include <vector>

#include "platform/Text.h"

namespace pz4 {
namespace {

// The parts are views into `path`, so the text behind it must outlive them. Empty components are
// skipped: "/a//b/" gives "a" and "b", and callers check for a leading '/' themselves.
std::vector<std::wstring_view> Split(std::wstring_view path) {
  std::vector<std::wstring_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find(L'/', i);
    if (j == std::wstring_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

bool SameComponent(std::wstring_view a, std::wstring_view b, bool ignoreCase) {
  return ignoreCase ? zx::EqualsNoCase(a, b) : a == b;
}

// One pattern (up to ';' or the end) against the whole name, greedy with
// backtracking to the last '*': linear in practice, never exponential.
bool MatchOne(std::wstring_view name, std::wstring_view mask) {
  size_t n = 0, m = 0, starM = std::wstring_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == L'*') {
      starM = m++;
      starN = n;
    } else if (m < mask.size() && (mask[m] == L'?' || zx::FoldCase(mask[m]) == zx::FoldCase(name[n]))) {
      ++m;
      ++n;
    } else if (starM != std::wstring_view::npos) {
      // The last '*' takes one more character and matching resumes right after it. With "*ab"
      // against "aab" the 'b' fails at the second 'a', so the star swallows the first 'a' and "ab"
      // then fits.
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == L'*') ++m;
  return m == mask.size();
}

}  // namespace

std::wstring Canonicalize(std::wstring_view path) {
  const bool absolute = !path.empty() && path[0] == L'/';
  const bool trailing = path.size() > 1 && path.back() == L'/';
  std::vector<std::wstring_view> out;
  for (std::wstring_view part : Split(path)) {
    if (part == L".") continue;
    // A ".." removes the component before it unless that is itself a kept "..": the relative
    // "a/../../b" becomes "../b".
    if (part == L"..") {
      if (!out.empty() && out.back() != L"..") {
        out.pop_back();
        continue;
      }
      if (absolute) continue;  // nothing above the root
    }
    out.push_back(part);
  }
  std::wstring result = absolute ? L"/" : L"";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) result += L'/';
    result += out[i];
  }
  // With `out` empty the result is "/" or nothing, and a '/' added to nothing would turn a
  // relative path into the root.
  if (trailing && !out.empty()) result += L'/';
  return result;
}

std::wstring JoinPath(std::wstring_view folder, std::wstring_view name) {
  while (!name.empty() && name[0] == L'/') name.remove_prefix(1);
  if (name.empty()) return std::wstring(folder);
  std::wstring joined(folder);
  if (!joined.empty() && joined.back() != L'/') joined += L'/';
  joined += name;
  return Canonicalize(joined);
}

size_t FileNamePos(std::wstring_view path) {
  const size_t slash = path.rfind(L'/');
  return slash == std::wstring_view::npos ? 0 : slash + 1;
}

size_t ExtensionPos(std::wstring_view path) {
  const size_t name = FileNamePos(path);
  const size_t dot = path.rfind(L'.');
  // A dot before the file name belongs to a folder: in "/a.b/c" the name starts at 5 and the dot
  // lies at 2, so the size is returned.
  return dot == std::wstring_view::npos || dot < name ? path.size() : dot;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && zx::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsPathPrefixNoCase(std::wstring_view prefix, std::wstring_view path) {
  if (prefix.empty()) return false;
  if ((prefix[0] == L'/') != (!path.empty() && path[0] == L'/')) return false;
  const auto a = Split(prefix), b = Split(path);
  if (a.size() > b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!zx::EqualsNoCase(a[i], b[i])) return false;
  return true;
}

std::wstring RelativePath(std::wstring_view from, bool fromIsFolder, std::wstring_view to, bool toIsFolder,
                          bool ignoreCase) {
  const bool fromAbs = !from.empty() && from[0] == L'/';
  const bool toAbs = !to.empty() && to[0] == L'/';
  if (fromAbs != toAbs) return {};
  std::wstring fromNorm = Canonicalize(from), toNorm = Canonicalize(to);
  auto fromParts = Split(fromNorm);
  auto toParts = Split(toNorm);
  // The last name of a target that is not a folder stays out of the comparison but is still
  // appended from `toParts`. From folder "/a/b" to file "/a/c/x.png" one component is shared,
  // giving "../c/x.png".
  auto toFolderParts = toParts;
  if (!fromIsFolder && !fromParts.empty()) fromParts.pop_back();
  if (!toIsFolder && !toFolderParts.empty()) toFolderParts.pop_back();
  size_t common = 0;
  while (common < fromParts.size() && common < toFolderParts.size() &&
         SameComponent(fromParts[common], toFolderParts[common], ignoreCase))
    ++common;
  if (common == 0 && !fromAbs) return {};  // relative texts with nothing in common

  std::wstring result;
  if (common == fromParts.size()) {
    result = L".";
  } else {
    for (size_t i = common; i < fromParts.size(); ++i) {
      if (!result.empty()) result += L'/';
      result += L"..";
    }
  }
  for (size_t i = common; i < toParts.size(); ++i) {
    result += L'/';
    result += toParts[i];
  }
  return result;
}

bool MatchesPattern(std::wstring_view name, std::wstring_view patterns) {
  // MatchOne would insist on a real dot, so a name such as "README" needs this case.
  if (patterns == L"*.*") return true;
  size_t i = 0;
  while (i < patterns.size()) {
    while (i < patterns.size() && patterns[i] == L' ') ++i;
    size_t end = patterns.find(L';', i);
    if (end == std::wstring_view::npos) end = patterns.size();
    if (MatchOne(name, patterns.substr(i, end - i))) return true;
    i = end + 1;
  }
  return false;
}

}  // namespace pz4
