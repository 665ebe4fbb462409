// The envelope every print-service request shares: a "request" document
// with one operation element, posted as formatted UTF-8; and the reading of
// an answer, whose root is the operation's answer element or "error".
#pragma once

#include <cstdint>
#include <string>

#include "onlineprint/ServerError.h"
#include "platform/xml/XmlHelper.h"
#include "util/ServerContactAgent.h"

class COPRSettings;

// A request under construction; owns its document.
class CRequestBuilder {
 public:
  // "request" with the operation element; a versioned operation carries
  // version="2.0" then language = the settings' language.
  CRequestBuilder(const COPRSettings& settings, const wchar_t* operation, bool versioned = true);
  ~CRequestBuilder();
  CRequestBuilder(const CRequestBuilder&) = delete;
  CRequestBuilder& operator=(const CRequestBuilder&) = delete;

  bool IsValid() const { return m_operation.IsValid(); }
  CXmlNode Root() const { return m_root; }
  CXmlNode Operation() const { return m_operation; }
  // Deep copies of the client information's children, in order, under `parent`.
  bool AddClientInfo(CXmlNode parent);
  // The formatted UTF-8 document; false when it cannot be serialised.
  bool Serialize(std::string& out) const;

 private:
  const COPRSettings& m_settings;
  xmlDoc* m_doc = nullptr;
  CXmlNode m_root;
  CXmlNode m_operation;
};

// How an exchange ended.
enum class EAnswer {
  NoAnswer,    // the HTTP exchange failed (no answer, 5xx, cut, refused)
  Unreadable,  // an answer that does not parse
  Error,       // an "error" answer; its code and message are in the error
  Answer,      // the operation's answer; its root is in the document
};

// Parses answer bytes: the document, and the error when the root is "error".
EAnswer ReadAnswer(const char* bytes, size_t size, CXmlDoc& doc, CServerError& error);

// Posts the request to `host` + `path` on `agent` and waits for the answer.
struct CExchange {
  EAnswer outcome = EAnswer::NoAnswer;
  CXmlDoc doc;
  CServerError error;
};
// `progress` (may be null) gets the runner's reports with `progressUser`.
void PostAndRead(CServerContactAgent& agent, const std::string& body, const wchar_t* host, const wchar_t* path,
                 CExchange& out, ContactProgressProc progress = nullptr, void* progressUser = nullptr);
// The same to entry n of the settings' address table.
void PostAndRead(CServerContactAgent& agent, const COPRSettings& settings, unsigned entry, const std::string& body,
                 CExchange& out);
