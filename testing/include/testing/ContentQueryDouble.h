// The host's query object (IContentQuery) as one stand-in for every library
// that fills or reads it: keeps what was set, answers the readers from it and
// records the filling calls at their positions. Header only, beside
// FrameworkDouble.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "contentdb/Pz4DB.h"
#include "testing/FrameworkDouble.h"

namespace zx::testing {

class ContentQueryDouble final : public IContentQuery, public HostCallLog {
 public:
  // Conditions in the order added; each one's code is its TagID.
  std::vector<tagTagItem> conditions;
  std::vector<tagTagItem> tags;
  std::map<int32_t, int32_t> ints;
  std::map<int32_t, std::vector<int32_t>> lists;
  std::map<int32_t, std::wstring> strings;
  int32_t refs = 1;

  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  uint32_t Release() override { return static_cast<uint32_t>(--refs); }
  int32_t AddCondition(const tagTagItem* condition) override {
    Record(3, {condition != nullptr ? condition->TagID : -1});
    if (condition != nullptr) conditions.push_back(*condition);
    return 1;
  }
  // Recorded only: the conditions stay for the test to look at.
  int32_t RemoveCondition(int32_t code) override {
    Record(4, {code});
    return 0;
  }
  int32_t GetCondition(int32_t code, tagTagItem* item) override {
    for (const tagTagItem& condition : conditions) {
      if (condition.TagID != code) continue;
      if (item != nullptr) *item = condition;
      return 1;
    }
    return 0;
  }
  int32_t GetTagFilters(std::vector<tagTagItem>* out) override {
    if (out != nullptr) out->insert(out->end(), tags.begin(), tags.end());
    return static_cast<int32_t>(tags.size());
  }
  int32_t Reserved7() override { return 0; }
  int32_t SetInt(int32_t key, int32_t value) override {
    Record(8, {key, value});
    ints[key] = value;
    return 1;
  }
  int32_t GetIntList(int32_t key, std::vector<int32_t>* out) override {
    const std::vector<int32_t>& values = lists[key];
    if (out != nullptr) out->insert(out->end(), values.begin(), values.end());
    return static_cast<int32_t>(values.size());
  }
  int32_t GetInt(int32_t key) override {
    const auto it = ints.find(key);
    return it != ints.end() ? it->second : 0;
  }
  int32_t SetString(int32_t key, const wchar_t* value) override {
    Record(11, {key}, {Text(value)});
    strings[key] = value != nullptr ? value : L"";
    return 1;
  }
  const wchar_t* GetString(int32_t key) override {
    const auto it = strings.find(key);
    return it != strings.end() ? it->second.c_str() : nullptr;
  }
};

}  // namespace zx::testing
