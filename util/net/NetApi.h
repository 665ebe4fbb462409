// The network half of the library: the web XML post over libcurl and the
// request runner's HTTP client calls. Both pull in libcurl and its TLS,
// Kerberos and LDAP libraries, so they live in a module of their own, loaded
// on first need.
#pragma once

#include <cstdint>
#include <string>

#include "httpclient/Webmule.h"

struct Pz4HttpCalls {
  decltype(&CreatRequest) createRequest;
  decltype(&SetContent) setContent;
  decltype(&ProcessRequest) processRequest;
  decltype(&GetMemContentPtr) getMemContentPtr;
  decltype(&StopProcess) stopProcess;
  decltype(&CloseHandle) closeHandle;
  decltype(&SetCustomContent) setCustomContent;
};

struct Pz4NetApi {
  int (*postWebXml)(const std::wstring& xml, const std::wstring& server, const std::wstring& objectPath, int port,
                    int secure, uint32_t timeoutMs, std::wstring& reply);
  Pz4HttpCalls http;
};

extern "C" {
typedef const Pz4NetApi* (*Pz4NetEntryProc)();
}

namespace pz4 {

// The module's functions, loaded by the first caller and kept for the
// process; null when the module is missing or broken.
const Pz4NetApi* Net();

}  // namespace pz4
