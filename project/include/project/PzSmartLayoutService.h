// The host's smart-layout service, which computes candidate layout pages for
// a photo list, and the host objects it is reached through: framework
// position 23 with 5 gives a host object; its QueryInterface with
// IID_IPzSmartLayoutHost gives an interface (released through its position 3)
// whose position 26 hands out the service (borrowed). Only the positions the
// library calls are named.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vortalpe/PubVorPE.h"
#include "project/Pz4PrjHead.h"
#include "util/Pz4Types.h"

// {698DD60C-E03A-4C01-BB14-8DD7B34DCDE7}
inline constexpr IID IID_IPzSmartLayoutHost = {
    0x698DD60C, 0xE03A, 0x4C01, {0xBB, 0x14, 0x8D, 0xD7, 0xB3, 0x4D, 0xCD, 0xE7}};

// The number framework position 23 takes for the smart-layout host object.
inline constexpr int32_t kHostObjSmartLayout = 5;

#define PZ4SMART_SLOT(prefix, n) virtual intptr_t prefix##n() = 0;

class IPzSmartLayoutService {
 public:
  PZ4SMART_SLOT(ServiceSlot, 0)
  PZ4SMART_SLOT(ServiceSlot, 1)
  PZ4SMART_SLOT(ServiceSlot, 2)
  PZ4SMART_SLOT(ServiceSlot, 3)
  // 4: candidate pages for `count` photos of `sizes` on a layout of `layout`
  // with cells whose frames add `cellFrame`; each page carries one reference
  // for the caller.
  virtual void Layout(const wchar_t* guid, int32_t count, const tagDSIZE* sizes, const tagDSIZE* layout,
                      const tagDSIZE* cellFrame, std::vector<PubVorPE::IPage*>& pages) = 0;
  PZ4SMART_SLOT(ServiceSlot, 5)
  PZ4SMART_SLOT(ServiceSlot, 6)
  PZ4SMART_SLOT(ServiceSlot, 7)
  virtual void DefaultLayouts(int32_t index, std::vector<PubVorPE::IPage*>& pages) = 0;  // 8
  PZ4SMART_SLOT(ServiceSlot, 9)
  virtual void ThemeLayouts(int32_t count, std::vector<PubVorPE::IPage*>& pages) = 0;   // 10
  PZ4SMART_SLOT(ServiceSlot, 11)
  // 12: kind 1 background layout, 2 frame layout; non-zero when `id` is one.
  virtual int32_t IsLayoutKind(const wchar_t* id, int32_t kind) = 0;
  // 13: the GUID of the algorithm that `id` stands for (borrowed text).
  virtual const wchar_t* GetLayoutGUID(const wchar_t* id) = 0;

 protected:
  ~IPzSmartLayoutService() = default;
};

// What the host object's query gives (the four-slot head first).
class IPzSmartLayoutHost : public IPz4PrjHead {
 public:
  PZ4SMART_SLOT(HostSlot, 4)
  PZ4SMART_SLOT(HostSlot, 5)
  PZ4SMART_SLOT(HostSlot, 6)
  PZ4SMART_SLOT(HostSlot, 7)
  PZ4SMART_SLOT(HostSlot, 8)
  PZ4SMART_SLOT(HostSlot, 9)
  PZ4SMART_SLOT(HostSlot, 10)
  PZ4SMART_SLOT(HostSlot, 11)
  PZ4SMART_SLOT(HostSlot, 12)
  PZ4SMART_SLOT(HostSlot, 13)
  PZ4SMART_SLOT(HostSlot, 14)
  PZ4SMART_SLOT(HostSlot, 15)
  PZ4SMART_SLOT(HostSlot, 16)
  PZ4SMART_SLOT(HostSlot, 17)
  PZ4SMART_SLOT(HostSlot, 18)
  PZ4SMART_SLOT(HostSlot, 19)
  PZ4SMART_SLOT(HostSlot, 20)
  PZ4SMART_SLOT(HostSlot, 21)
  PZ4SMART_SLOT(HostSlot, 22)
  PZ4SMART_SLOT(HostSlot, 23)
  PZ4SMART_SLOT(HostSlot, 24)
  PZ4SMART_SLOT(HostSlot, 25)
  virtual IPzSmartLayoutService* GetSmartLayoutService() = 0;  // 26: borrowed

 protected:
  ~IPzSmartLayoutHost() = default;
};

#undef PZ4SMART_SLOT
