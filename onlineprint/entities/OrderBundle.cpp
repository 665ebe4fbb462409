/*
 * Holds one resource with its ids and package texts, and moves it between memory and XML.
 * SetResource is the gate: until it has succeeded once, the resource getters and UpdateResource
 * return 1. WriteSubmitXml emits the full bundle with custom view and flag, WriteCartXml a shorter
 * form, and ReadXml takes in either. Most methods here return 0 for success, whereas HasSamePath
 * and WriteSubmitXml return 1 for yes.
 */
#include "entities/OrderBundle.h"

#include "entities/EntityXml.h"
#include "onlineprint/StringHelpers.h"
#include "platform/Text.h"

// Both texts are checked before a member changes, so a refused call keeps the earlier resource
// whole. The type is stored as given, which is why the writers must cope with numbers that have no
// text. The fourth argument is ignored.
int32_t COrderBundle::SetResource(int32_t type, const wchar_t* title, const wchar_t* path, int32_t, int32_t flag) {
  // Stored in the cart file: what its XML cannot hold is refused.
  if (!title || !path || !XmlIsText(title) || !XmlIsText(path)) return 1;
  m_resourceType = type;
  m_resourceFlag = flag;
  m_resourceTitle = title;
  m_resourcePath = path;
  m_hasResource = true;
  return 0;
}

int32_t COrderBundle::GetResourceType(int32_t* type) {
  if (!m_hasResource || !type) return 1;
  *type = m_resourceType;
  return 0;
}

// Without a resource this returns 1 before *length is touched, so a caller must not take a size
// from that answer.
int32_t COrderBundle::GetResourceTitle(wchar_t* buffer, unsigned* length) {
  return m_hasResource ? CopyStringOut(m_resourceTitle.c_str(), buffer, length) : 1;
}

int32_t COrderBundle::GetResourcePath(wchar_t* buffer, unsigned* length) {
  return m_hasResource ? CopyStringOut(m_resourcePath.c_str(), buffer, length) : 1;
}

// Unlike SetResource it accepts a null text, which clears the stored one, and it leaves the flag
// alone. It cannot give a resource to a bundle that has none.
int32_t COrderBundle::UpdateResource(int32_t type, const wchar_t* title, const wchar_t* path) {
  if (!m_hasResource || (title && !XmlIsText(title)) || (path && !XmlIsText(path))) return 1;
  m_resourceType = type;
  m_resourceTitle = title ? title : L"";
  m_resourcePath = path ? path : L"";
  return 0;
}

int32_t COrderBundle::SetCustomView(const wchar_t* text) {
  m_customView = text ? text : L"";
  return 0;
}

int32_t COrderBundle::GetCustomView(wchar_t* buffer, unsigned* length) {
  return CopyStringOut(m_customView.c_str(), buffer, length);
}

int32_t COrderBundle::GetPackageId(wchar_t* buffer, unsigned* length) {
  return CopyStringOut(m_packageId.c_str(), buffer, length);
}

int32_t COrderBundle::GetPackageComp(wchar_t* buffer, unsigned* length) {
  return CopyStringOut(m_packageComp.c_str(), buffer, length);
}

int COrderBundle::SetPackageId(const wchar_t* text) {
  m_packageId = text ? text : L"";
  return 0;
}

int COrderBundle::SetPackageComp(const wchar_t* text) {
  m_packageComp = text ? text : L"";
  return 0;
}

int COrderBundle::HasSamePath(IOrderBundle* other) {
  if (!other) return 0;
  wchar_t path[260] = {};
  unsigned length = 260;
  // When the getter fails, for instance because the path needs more than 260 characters with its
  // terminator, the other path counts as empty and then equals only an empty path here.
  if (other->GetResourcePath(path, &length) != 0) path[0] = L'\0';
  return zx::EqualsNoCase(path, m_resourcePath) ? 1 : 0;
}

int COrderBundle::WriteSubmitXml(CXmlNode parent, uint32_t n) {
  CXmlNode bundle = parent.AddChild(L"bundle");
  if (!bundle.IsValid()) return 0;
  bundle.SetAttrInt(L"id", n);
  bundle.SetAttrInt(L"customid", static_cast<uint32_t>(m_customId));
  bundle.SetAttrInt(L"orderbundleid", static_cast<uint32_t>(m_orderBundleId));
  bundle.SetAttr(L"reorder", std::to_wstring(m_reorder).c_str());
  WriteXmlText(bundle.AddChild(L"customview"), m_customView);
  const wchar_t* typeText = ResourceTypeText(m_resourceType);
  // The bundle element with its ids and custom view is already in the tree at this point, so this
  // 0 leaves a bundle without a resource child behind.
  if (!typeText) return 0;
  CXmlNode resource = bundle.AddChild(L"resource");
  resource.SetAttr(L"id", L"1");
  resource.SetAttr(L"title", m_resourceTitle.c_str());
  resource.SetAttr(L"type", typeText);
  resource.SetAttr(L"path", m_resourcePath.c_str());
  resource.SetAttr(L"flag", std::to_wstring(m_resourceFlag).c_str());
  return 1;
}

void COrderBundle::WriteCartXml(CXmlNode element, uint32_t n) {
  element.SetAttrInt(L"customid", static_cast<uint32_t>(m_customId));
  element.SetAttrInt(L"orderbundleid", static_cast<uint32_t>(m_orderBundleId));
  element.SetAttrInt(L"id", n);
  if (!m_hasResource) return;
  CXmlNode resource = element.AddChild(L"resource");
  // A title or path that does not fit is written as an empty attribute, not as a shortened one
  // that would name something else.
  resource.SetAttr(L"title", FittedText(m_resourceTitle).c_str());
  const wchar_t* typeText = ResourceTypeText(m_resourceType);
  // A type without a text is written empty, which ReadXml turns into 5, no resource.
  resource.SetAttr(L"type", typeText ? typeText : L"");
  resource.SetAttr(L"path", FittedText(m_resourcePath).c_str());
}

void COrderBundle::ReadXml(CXmlNode element) {
  int32_t v = 0;
  element.GetAttrInt(L"id", v);
  SetId(v);
  // Reset before each read, so that an attribute which leaves v untouched gives 0 and not the id
  // read before it.
  v = 0;
  element.GetAttrInt(L"customid", v);
  SetCustomId(v);
  v = 0;
  element.GetAttrInt(L"orderbundleid", v);
  SetOrderBundleId(v);
  // An order bundle id of 0 leaves the reorder flag as it was; it does not clear it.
  if (v != 0) SetReorder(1);
  CXmlNode child;
  if (element.FindChild(L"customview", child))
    ReadFirstElementXml(child, [this](const wchar_t* t) { SetCustomView(t); });
  for (CXmlNode c = element.FirstChild(); c.IsValid(); c = c.NextSibling()) {
    if (!c.IsName(L"resource")) continue;
    std::wstring type, title, path;
    // WriteCartXml writes no flag, so 0 stands for it after a round trip through a cart file.
    int32_t flag = 0;
    c.GetAttr(L"type", type);
    c.GetAttr(L"title", title);
    c.GetAttr(L"path", path);
    c.GetAttrInt(L"flag", flag);
    // With several resource children each one replaces the last, so the final one that SetResource
    // accepts stays.
    SetResource(ResourceTypeFromText(type), title.c_str(), path.c_str(), 0, flag);
  }
}
