// Paying for an order in the print service's web-billing pages through the
// checkout plug-in, and recording the confirmed order in the order history.
#pragma once

#include <cstdint>

#include "platform/BaseUnknown.h"
#include "platform/Unknown.h"

// The host's callback: (result, order id, context). Its value goes back to
// the plug-in as the result of the plug-in's event. Results: 0 an order was
// confirmed (and recorded, when that worked), -10 an incomplete answer, 2 no
// transaction id, -1 an order that could not be recorded, 1284 the user
// closed the window without an order.
typedef int32_t (*CheckOutResultCallback)(int32_t code, const wchar_t* orderId, void* context);

// Used on the host's thread. The host objects are kept with a reference
// each and handed to the plug-in unchanged.
class ICheckOut : public IBaseUnknown {
 public:
  // 1 for a null callback; else the result the plug-in's events left
  // (1 when none came).
  virtual int32_t CheckOut(CheckOutResultCallback callback, void* context, const wchar_t* submissionFile,
                           IUnknown* hostObjectA, IUnknown* hostObjectB, const wchar_t* settingsFile,
                           const wchar_t* pluginFolder) = 0;
  virtual int32_t DoRepay(CheckOutResultCallback callback, void* context, const wchar_t* invoiceNo,
                          const wchar_t* randomNo, IUnknown* hostObjectA, IUnknown* hostObjectB,
                          const wchar_t* settingsFile, const wchar_t* pluginFolder) = 0;
  // Finishes an open checkout; 1 when it recorded a pending order now.
  virtual int32_t GetOrderId(wchar_t* buffer, unsigned* length) = 0;
  // Sends the submission again with the reply's random number.
  virtual int32_t ReSubmit() = 0;

 protected:
  ~ICheckOut() = default;
};
