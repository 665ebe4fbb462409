/*
 * Builds request documents with libxml2, posts their bytes through a runner and sorts what comes
 * back into an EAnswer. A caller constructs a CRequestBuilder, fills the operation element,
 * serialises it and hands the string to PostAndRead. The runner reports to OnResult, which reaches
 * the caller's CExchange through the user pointer and lets ReadAnswer fill it.
 */
#include "request/RequestEnvelope.h"

#include <libxml/tree.h>

#include "settings/OPRSettings.h"
#include "util/ServerContactAgent.h"

CRequestBuilder::CRequestBuilder(const COPRSettings& settings, const wchar_t* operation, bool versioned)
    : m_settings(settings) {
  m_doc = XmlNewDoc();
  m_root = CXmlNode(XmlNewRoot(m_doc, L"request"));
  // Returning here leaves m_operation invalid, which is how IsValid and Serialize learn that
  // construction failed.
  if (!m_root.IsValid()) return;
  m_operation = m_root.AddChild(operation);
  if (versioned && m_operation.IsValid()) {
    m_operation.SetAttr(L"version", L"2.0");
    m_operation.SetAttr(L"language", settings.m_language.c_str());
  }
}

CRequestBuilder::~CRequestBuilder() { XmlFreeDoc(m_doc); }

bool CRequestBuilder::AddClientInfo(CXmlNode parent) {
  CXmlNode info = m_settings.GetClientInfo();
  if (!info.IsValid() || !parent.IsValid()) return false;
  for (xmlNode* c = info.Get()->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    // A node belongs to one document, so the copy is made for m_doc. Until xmlAddChild succeeds
    // nothing owns it, hence the free on failure; children added earlier stay under the parent.
    xmlNode* copy = xmlDocCopyNode(c, m_doc, 1);
    if (!copy || !xmlAddChild(parent.Get(), copy)) {
      if (copy) xmlFreeNode(copy);
      return false;
    }
  }
  return true;
}

bool CRequestBuilder::Serialize(std::string& out) const {
  if (!IsValid()) return false;
  char* bytes = nullptr;
  int length = 0;
  if (!XmlDumpDoc(m_doc, &bytes, &length, nullptr)) return false;
  out.assign(bytes, static_cast<size_t>(length));
  XmlFreeMem(bytes);
  return true;
}

EAnswer ReadAnswer(const char* bytes, size_t size, CXmlDoc& doc, CServerError& error) {
  // The size is tested before the cast, which would turn 4294967296 into 0.
  if (!bytes || size == 0 || size > UINT32_MAX || !doc.LoadMemory(bytes, static_cast<uint32_t>(size)))
    return EAnswer::Unreadable;
  CXmlNode root = doc.GetRoot();
  if (!root.IsValid()) return EAnswer::Unreadable;
  // Any other root name counts as Answer; it is not compared with the operation sent.
  if (root.IsName(L"error")) {
    error.Load(root);
    return EAnswer::Error;
  }
  return EAnswer::Answer;
}

namespace {

void OnResult(int32_t result, char* data, uint32_t size, void* user) {
  auto* exchange = static_cast<CExchange*>(user);
  if (result != 0) {
    exchange->outcome = EAnswer::NoAnswer;
    return;
  }
  exchange->outcome = ReadAnswer(data, size, exchange->doc, exchange->error);
}

}  // namespace

void PostAndRead(CServerContactAgent& agent, const std::string& body, const wchar_t* host, const wchar_t* path,
                 CExchange& out, ContactProgressProc progress, void* progressUser) {
  // Set first, because a refused body returns without OnResult running and a reused exchange would
  // keep its old outcome.
  out.outcome = EAnswer::NoAnswer;
  if (body.empty() || body.size() > UINT32_MAX) return;
  // The runner copies the body.
  std::string copy = body;
  agent.StartServerContact(copy.data(), static_cast<uint32_t>(copy.size()), nullptr, progress, progressUser, &OnResult,
                           &out, host, path, nullptr, 0, nullptr, ZENHttpClient::eHttpCallPost);
}

void PostAndRead(CServerContactAgent& agent, const COPRSettings& settings, unsigned entry, const std::string& body,
                 CExchange& out) {
  // Both temporary strings live until the call returns, so the pointers stay valid throughout it.
  PostAndRead(agent, body, settings.GetSite(entry).c_str(), settings.GetUrl(entry).c_str(), out);
}
