// The options a caller adds to a request (numbers as the system has always
// used them), and the per-connection proxy list that AddProxyOption builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace webmule {

// Option numbers the engine understands.
enum HttpOption : uint32_t {
  kOptionConnectTimeout = 2,
  kOptionSendTimeout = 5,
  kOptionReceiveTimeout = 6,
  kOptionDataSendTimeout = 7,
  kOptionDataReceiveTimeout = 8,
  kOptionUserName = 28,
  kOptionPassword = 29,
  kOptionSecurityFlags = 31,
  kOptionUserAgent = 41,
  kOptionProxyUserName = 43,
  kOptionProxyPassword = 44,
  kOptionPerConnection = 75,
};

// The per-connection option list of option 75.
enum PerConnOption : uint32_t { kPerConnFlags = 1, kPerConnProxyServer = 2 };
enum ProxyType : uint32_t { kProxyDirect = 1, kProxyNamed = 2 };

struct PerConnOptionValue {
  uint32_t option = 0;
  uint32_t number = 0;            // kPerConnFlags
  const wchar_t* text = nullptr;  // kPerConnProxyServer
};

struct PerConnOptionList {
  uint32_t size = sizeof(PerConnOptionList);
  const wchar_t* connection = nullptr;
  uint32_t optionCount = 0;
  uint32_t optionError = 0;
  PerConnOptionValue* options = nullptr;
};

// Data types of AddOption.
enum OptionDataType : int32_t { kOptionText = 1, kOptionBinary = 2, kOptionNumber = 3, kOptionNumber2 = 4 };

// What option 75 asks for, read from its list.
struct ProxyChoice {
  uint32_t type = kProxyDirect;
  std::wstring server;  // for kProxyNamed
};

// Ordered options with owned copies of their data. Copies are wiped when
// freed, since some hold credentials. Owned by one request.
class HttpOptionList {
 public:
  struct Entry {
    uint32_t option = 0;
    std::vector<unsigned char> data;  // the copy
    uint32_t length = 0;              // as kept for the option: characters for text
    // For a list built by AddProxyOption: what its copied pointers point to.
    std::unique_ptr<PerConnOptionValue[]> perConnOptions;
    std::unique_ptr<wchar_t[]> proxyName;

    Entry() = default;
    Entry(Entry&&) = default;
    Entry& operator=(Entry&&) = default;
    ~Entry();
  };

  // Copies the data by its type; nothing for another type or null data.
  void Add(uint32_t option, int32_t dataType, const void* data, uint32_t length);
  // Builds and adds option 75 for a direct connection or a named proxy.
  void AddProxyList(uint32_t type, const wchar_t* proxyName);

  const std::vector<Entry>& entries() const { return entries_; }

  // ---- Reading the copies back ----
  // The first option 75 with data: its proxy choice.
  std::optional<ProxyChoice> Proxy() const;
  // A text option's characters up to its terminator or its length.
  static std::wstring Text(const Entry& entry);
  // A 32-bit option's value (0 when the copy is shorter).
  static uint32_t Number(const Entry& entry);

 private:
  std::vector<Entry> entries_;
};

}  // namespace webmule
