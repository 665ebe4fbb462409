// The checkout plug-in as its hosts call it: a library that exports
// Create_CheckOutProcess and shows the print service's checkout pages. Its
// object reports what happens through a callback. The slots are fixed: the
// plug-in and its hosts are built apart.
#pragma once

#include <cstdint>

#include "platform/Unknown.h"

// Events the hosts rely on.
inline constexpr int32_t CHECKOUT_SUBMIT_OK = 1283;  // the print service accepted the order; the reply holds the answer
inline constexpr int32_t CHECKOUT_CLOSE_UI = 1284;   // the user closed the window
inline constexpr int32_t CHECKOUT_ACCOUNT_TEXTS = 1300;  // the account texts and value can be read
inline constexpr int32_t CHECKOUT_PENDING_ORDER = 1303;  // an order exists that must be recorded as pending

// (event, value, context): the value is pointer-sized, the context is what
// the host gave SetCallback. The result goes back to the plug-in.
typedef int32_t (*CheckOutProcessCallback)(int32_t code, intptr_t value, void* context);

// Slots 0 to 2 are the library's reference-counted base (add reference,
// release, query interface, in that order). String getters take (buffer,
// length in/out): 0 when copied, 1 when the buffer is null or too small;
// the needed length with the terminator is always written back.
class ICheckOutProcess {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual int32_t QueryInterface(const GUID* iid, void** out) = 0;

  virtual int32_t Initialize() = 0;                         // 3
  virtual int32_t SetHostObject(intptr_t hostObject) = 0;   // 4
  virtual int32_t NotifyOrderSaved() = 0;                   // 5
  virtual int32_t SetUIFolder(const wchar_t* folder) = 0;   // 6
  virtual int32_t SetLanguage(const wchar_t* language) = 0;  // 7
  // The plug-in stores its latest reply (zero-terminated UTF-8 XML from
  // malloc) and its byte length through these places. It frees the reply it
  // stored before when it replaces it; the last one is the host's to free.
  virtual int32_t SetReplyBuffer(char** text, int32_t* size) = 0;  // 8
  virtual int32_t SetCallback(CheckOutProcessCallback callback, void* context) = 0;  // 9
  virtual int32_t SetHostObject2(intptr_t hostObject) = 0;  // 10
  // Opens the checkout at the address; with hasData 1 it posts `data`.
  virtual int32_t Run(const wchar_t* url, int32_t hasData, const char* data, int32_t length) = 0;  // 11
  virtual int32_t Close() = 0;     // 12
  virtual int32_t HasOrder() = 0;  // 13
  virtual int32_t GetStateText(int32_t state, wchar_t* buffer, unsigned* length) = 0;  // 14
  virtual int32_t Post(int32_t hasData, const char* data, int32_t length) = 0;         // 15
  virtual int32_t PostEx(int32_t hasData, const char* data, int32_t length) = 0;       // 16
  virtual int32_t GetAccount(wchar_t* buffer, unsigned* length) = 0;                    // 17
  virtual int32_t GetText2(wchar_t* buffer, unsigned* length) = 0;                      // 18
  virtual int32_t GetText3(wchar_t* buffer, unsigned* length) = 0;                      // 19
  virtual int32_t GetValue() = 0;                                                       // 20

 protected:
  ~ICheckOutProcess() = default;
};

// The plug-in's export: 0 with a new object (one reference) in *out.
typedef int32_t (*CreateCheckOutProcessProc)(ICheckOutProcess** out);
inline constexpr const char* kCreateCheckOutProcessName = "Create_CheckOutProcess";
