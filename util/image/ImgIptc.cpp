// IPTC fields of picture files through the optional IPTC component: open,
// read or write, save when writing, and the close's result.
#include <vector>

#include "platform/iptc/Iptc.h"
#include "util/Pz4ImgFunc.h"
#include "image/ImgInternal.h"

namespace {

// Also the answer when the lists passed to the calls below differ in length.
constexpr long kFail = static_cast<long>(E_FAIL);

// Opens the file, runs the step on the handle, saves when writing, closes.
template <typename Step>
long WithFile(const wchar_t* path, int mode, Step step) {
  zx::iptc::IIptcObject* iptc = imgfunc::IptcObject();
  if (!iptc || !path) return kFail;
  void* handle = iptc->Open(path, mode);
  if (!handle) return kFail;
  step(iptc, handle);
  // Saving needs the open handle, so it has to come before Close.
  if (mode == zx::iptc::kWrite) iptc->Save(handle);
  return static_cast<long>(iptc->Close(handle));
}

}  // namespace

long CPz4ImgFunc::GetIPTCProperty(const wchar_t* path, int id, wchar_t* buffer, long& length) {
  return WithFile(path, zx::iptc::kRead,
                  [&](zx::iptc::IIptcObject* iptc, void* h) { iptc->GetField(h, id, buffer, length); });
}

long CPz4ImgFunc::SetIPTCProperty(const wchar_t* path, int id, wchar_t* value) {
  return WithFile(path, zx::iptc::kWrite, [&](zx::iptc::IIptcObject* iptc, void* h) { iptc->SetField(h, id, value); });
}

// Reads several fields with a single open and close. lengths[i] belongs to buffers[i] and is
// overwritten after the read.
long CPz4ImgFunc::GetIPTCProperty(const wchar_t* path, std::vector<int>& ids, std::vector<wchar_t*>& buffers,
                                  std::vector<int>& lengths) {
  // Compared before the file is opened, since the loop indexes all three lists by the size of ids.
  if (ids.size() != buffers.size() || ids.size() != lengths.size()) return kFail;
  return WithFile(path, zx::iptc::kRead, [&](zx::iptc::IIptcObject* iptc, void* h) {
    for (size_t i = 0; i < ids.size(); ++i) {
      // The component works with a long while the list holds ints, so the length goes through a
      // local and is copied back.
      long length = lengths[i];
      iptc->GetField(h, ids[i], buffers[i], length);
      lengths[i] = static_cast<int>(length);
    }
  });
}

// All values are set first and saved once at the end. Empty lists still open, save and close the
// file.
long CPz4ImgFunc::SetIPTCProperty(const wchar_t* path, std::vector<int>& ids, std::vector<wchar_t*>& values) {
  if (ids.size() != values.size()) return kFail;
  return WithFile(path, zx::iptc::kWrite, [&](zx::iptc::IIptcObject* iptc, void* h) {
    for (size_t i = 0; i < ids.size(); ++i) iptc->SetField(h, ids[i], values[i]);
  });
}

// Works like GetIPTCProperty, but the field is picked by name instead of number.
long CPz4ImgFunc::GetCRFIPTCProperty(const wchar_t* path, char* name, wchar_t* buffer, long& length) {
  return WithFile(path, zx::iptc::kRead,
                  [&](zx::iptc::IIptcObject* iptc, void* h) { iptc->GetNamedField(h, name, buffer, length); });
}

long CPz4ImgFunc::SetCRFIPTCProperty(const wchar_t* path, char* name, wchar_t* value) {
  return WithFile(path, zx::iptc::kWrite,
                  [&](zx::iptc::IIptcObject* iptc, void* h) { iptc->SetNamedField(h, name, value); });
}

// The list form by name, with the same pairing of buffers and lengths as the list form by number.
long CPz4ImgFunc::GetCRFIPTCProperty(const wchar_t* path, std::vector<char*>& names, std::vector<wchar_t*>& buffers,
                                     std::vector<int>& lengths) {
  if (names.size() != buffers.size() || names.size() != lengths.size()) return kFail;
  return WithFile(path, zx::iptc::kRead, [&](zx::iptc::IIptcObject* iptc, void* h) {
    for (size_t i = 0; i < names.size(); ++i) {
      long length = lengths[i];
      iptc->GetNamedField(h, names[i], buffers[i], length);
      lengths[i] = static_cast<int>(length);
    }
  });
}

// A list of unequal length is refused before the open, so the file is not rewritten with only some
// of the fields.
long CPz4ImgFunc::SetCRFIPTCProperty(const wchar_t* path, std::vector<char*>& names, std::vector<wchar_t*>& values) {
  if (names.size() != values.size()) return kFail;
  return WithFile(path, zx::iptc::kWrite, [&](zx::iptc::IIptcObject* iptc, void* h) {
    for (size_t i = 0; i < names.size(); ++i) iptc->SetNamedField(h, names[i], values[i]);
  });
}
