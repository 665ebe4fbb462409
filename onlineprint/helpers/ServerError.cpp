/*
 * Takes a server error's code, message and language from XML; an invalid node changes nothing and
 * returns 0.
 */
#include "onlineprint/ServerError.h"

int CServerError::Load(CXmlNode node) {
  if (!node.IsValid()) return 0;
  node.GetAttrInt(L"code", m_code);
  node.GetAttr(L"message", m_message);
  node.GetAttr(L"language", m_language);
  m_loaded = true;
  return 1;
}
