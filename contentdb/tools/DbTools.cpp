/*
 * Makes new tool objects from interface ids, in one group of kinds to be cached and one made per
 * call, and carries the tag tool, which fetches its table on each call and returns 0 without it.
 */
#include "tools/DbTools.h"

#include "core/Pz4DbMgr.h"
#include "tables/TabTag.h"

int32_t CPz4TagDbTool::AddTag(std::vector<tagTagRow>* rows) {
  CTabTag* tags = CPz4DbMgr::Instance().GetTabTag();
  if (!tags || !rows) return 0;
  return tags->AddTags(*rows, 1);
}

int32_t CPz4TagDbTool::QueryAllTags(std::vector<tagTagRow>* rows) {
  CTabTag* tags = CPz4DbMgr::Instance().GetTabTag();
  if (!tags || !rows) return 0;
  return tags->ReadRecords(L"select * from tbltag", *rows);
}

namespace {


}  // namespace

IUnknown* CreateCachedTool(const IID& iid) {
  if (iid == IID_IPz4TemplDbTool) return new CPz4TemplDbTool;
  if (iid == IID_IPz4MaterialDbTool) return new CPz4MaterialDbTool;
  if (iid == IID_IPz4ThumbDbTool) return new CPz4ThumbDbTool;
  if (iid == IID_IPz4PrjDbTool) return new CPz4PrjDbTool;
  if (iid == IID_IPz4TagDbTool) return new CPz4TagDbTool;
  return nullptr;
}

void* CreatePerCallTool(const IID& iid) {
  // The cast comes first because void* forgets the type: the receiver must cast back to this same
  // interface.
  if (iid == IID_IDbFileThumb) return static_cast<IDbFileThumb*>(new CDbFileThumb);
  if (iid == IID_IPz4ThemeDbTool) return static_cast<IPz4ThemeDbTool*>(new CPz4ThemeDbTool);
  return nullptr;
}
