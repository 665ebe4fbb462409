/*
 * Stores request options as byte copies and turns those bytes back into text, numbers or a proxy
 * choice. Add copies flat data by type, while AddProxyList builds a record with pointers into
 * memory that the same entry owns. Proxy follows those pointers, so the entry has to be alive
 * while it reads.
 */
#include "HttpOptionList.h"

#include <string.h>

#include <cstring>
#include <cwchar>

namespace webmule {

// A moved-from entry has empty data and a null proxyName, so both wipes skip it and only the final
// holder clears the bytes.
HttpOptionList::Entry::~Entry() {
  if (!data.empty()) ::explicit_bzero(data.data(), data.size());
  if (proxyName) ::explicit_bzero(proxyName.get(), (std::wcslen(proxyName.get()) + 1) * sizeof(wchar_t));
}

void HttpOptionList::Add(uint32_t option, int32_t dataType, const void* data, uint32_t length) {
  if (!data) return;
  Entry e;
  e.option = option;
  const auto* bytes = static_cast<const unsigned char*>(data);
  switch (dataType) {
    case kOptionText:
      // Length counts characters here: 5 characters copy 5 * sizeof(wchar_t) bytes, while e.length
      // stays 5.
      e.data.assign(bytes, bytes + size_t(length) * sizeof(wchar_t));
      e.length = length;
      break;
    case kOptionBinary:
      e.data.assign(bytes, bytes + length);
      e.length = length;
      break;
    case kOptionNumber:
    case kOptionNumber2:
      // The given length is ignored; the caller's data must hold at least 4 bytes.
      e.data.assign(bytes, bytes + sizeof(uint32_t));
      e.length = sizeof(uint32_t);
      break;
    default: return;
  }
  entries_.push_back(std::move(e));
}

void HttpOptionList::AddProxyList(uint32_t type, const wchar_t* proxyName) {
  Entry e;
  e.option = kOptionPerConnection;
  e.perConnOptions = std::make_unique<PerConnOptionValue[]>(2);
  e.perConnOptions[0].option = kPerConnFlags;
  e.perConnOptions[0].number = type;
  e.perConnOptions[1].option = kPerConnProxyServer;
  if (type == kProxyNamed && proxyName) {
    size_t n = std::wcslen(proxyName);
    e.proxyName = std::make_unique<wchar_t[]>(n + 1);
    std::wmemcpy(e.proxyName.get(), proxyName, n + 1);
    e.perConnOptions[1].text = e.proxyName.get();
  }
  PerConnOptionList list;
  list.optionCount = 2;
  list.options = e.perConnOptions.get();
  const auto* bytes = reinterpret_cast<const unsigned char*>(&list);
  // The copied bytes hold the address of the perConnOptions array. Moving the entry into the
  // vector moves only the owning pointers, not the heap blocks, so that address stays valid.
  e.data.assign(bytes, bytes + sizeof(list));
  e.length = sizeof(list);
  entries_.push_back(std::move(e));
}

std::optional<ProxyChoice> HttpOptionList::Proxy() const {
  for (const Entry& e : entries_) {
    if (e.option != kOptionPerConnection || e.data.empty() || e.length == 0) continue;
    // A record too short to read ends the search; later entries are not tried.
    if (e.data.size() < sizeof(PerConnOptionList)) return std::nullopt;
    PerConnOptionList list;
    std::memcpy(&list, e.data.data(), sizeof(list));
    ProxyChoice choice;
    for (uint32_t i = 0; list.options && i < list.optionCount; ++i) {
      const PerConnOptionValue& o = list.options[i];
      if (o.option == kPerConnFlags) choice.type = o.number;
      if (o.option == kPerConnProxyServer && o.text) choice.server = o.text;
    }
    return choice;
  }
  return std::nullopt;
}

std::wstring HttpOptionList::Text(const Entry& entry) {
  // Rounds down, so trailing bytes that make no whole character are dropped.
  size_t chars = entry.data.size() / sizeof(wchar_t);
  std::wstring text(chars, L'\0');
  if (chars) std::memcpy(text.data(), entry.data.data(), chars * sizeof(wchar_t));
  size_t nul = text.find(L'\0');
  if (nul != std::wstring::npos) text.resize(nul);
  return text;
}

uint32_t HttpOptionList::Number(const Entry& entry) {
  uint32_t value = 0;
  if (entry.data.size() >= sizeof(value)) std::memcpy(&value, entry.data.data(), sizeof(value));
  return value;
}

}  // namespace webmule
