// The host's page listeners: objects that the host document lists (document
// position 26) and that the library tells about pages and their objects.
#pragma once

#include <cstdint>

class IPz4PrjPage;
class IPzPrjObjBase;

#define PZ4LISTENER_SLOT(n) virtual intptr_t ListenerSlot##n() = 0;

// Implemented by the host; the library only calls it, on the caller's thread.
class IPz4PageListener {
 public:
  PZ4LISTENER_SLOT(0)
  PZ4LISTENER_SLOT(1)
  PZ4LISTENER_SLOT(2)
  PZ4LISTENER_SLOT(3)
  PZ4LISTENER_SLOT(4)
  PZ4LISTENER_SLOT(5)
  PZ4LISTENER_SLOT(6)
  PZ4LISTENER_SLOT(7)
  PZ4LISTENER_SLOT(8)
  PZ4LISTENER_SLOT(9)
  PZ4LISTENER_SLOT(10)
  PZ4LISTENER_SLOT(11)
  PZ4LISTENER_SLOT(12)
  // 13: the page is about to be rendered at the zoom for merging.
  virtual void OnPrePageMerge(IPz4PrjPage* page, double zoom, int32_t flag) = 0;
  PZ4LISTENER_SLOT(14)
  PZ4LISTENER_SLOT(15)
  PZ4LISTENER_SLOT(16)
  PZ4LISTENER_SLOT(17)
  PZ4LISTENER_SLOT(18)
  PZ4LISTENER_SLOT(19)
  PZ4LISTENER_SLOT(20)
  PZ4LISTENER_SLOT(21)
  PZ4LISTENER_SLOT(22)
  PZ4LISTENER_SLOT(23)
  PZ4LISTENER_SLOT(24)
  PZ4LISTENER_SLOT(25)
  // 26: an object of the page was changed.
  virtual void OnPageObjChanged(IPz4PrjPage* page, IPzPrjObjBase* object) = 0;

 protected:
  ~IPz4PageListener() = default;
};

#undef PZ4LISTENER_SLOT
