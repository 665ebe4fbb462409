// One resource of an order as the upload works on it, read from the user's
// "orderstats.xml", and how the upload reads an order's state name.
#pragma once

#include <cstdint>
#include <string>

struct COrderResource {
  std::wstring orderId;
  int32_t bundleId = 0;
  int32_t resourceId = 0;
  int32_t count = 0;     // resources of the order
  int32_t index = 0;     // position among the handled ones
  int32_t reserved = 0;
  int32_t sequence = 0;
  std::wstring random;
  std::wstring type;
  std::wstring path;   // the project, then the package once packed
  std::wstring state;  // "waiting" when the file has none
  std::wstring title;
  std::string serverMd5;   // what the server holds, from the file-size answer
  uint64_t uploadedSize = 0;
  uint64_t fileSize = 0;
  int32_t serverStatus = 0;
  int32_t reorder = 0;
  int32_t flag = 0;
};

// The state number of a state name (without regard to case); a non-zero
// status code wins over the name. 0 for names without a number.
int32_t OrderStateNumber(const std::wstring& name, int32_t status = 0);
