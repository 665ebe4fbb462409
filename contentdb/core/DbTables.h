// The seventeen table objects over one open database, in the order they are
// built (each constructor creates its table when missing). The manager
// builds them inside the schema transaction and owns them with the
// database; they are destroyed before the database is closed.
#pragma once

#include "platform/sql/GXMediaService.h"
#include "schema/Schema.h"
#include "tables/TabContentRelation.h"
#include "tables/TabFaceCache.h"
#include "tables/TabMaterial.h"
#include "tables/TabMaterialBundle.h"
#include "tables/TabObjTagFilter.h"
#include "tables/TabPrjContentsRelation.h"
#include "tables/TabProdTemplRelation.h"
#include "tables/TabProject.h"
#include "tables/TabSubProdTemplRelation.h"
#include "tables/TabTag.h"
#include "tables/TabTemplImageRelation.h"
#include "tables/TabTemplate.h"
#include "tables/TabTheme.h"

struct CDbTables {
  explicit CDbTables(IGXDatabase* database) : db(database) {}
  CDbTables(const CDbTables&) = delete;
  CDbTables& operator=(const CDbTables&) = delete;

  IGXDatabase* const db;
  CTabTag tag{db};
  CTabObjTagFilter projectFilter{db, pz4db::schema::kProjectFilter};
  CTabObjTagFilter templFilter{db, pz4db::schema::kTemplFilter};
  CTabObjTagFilter contentFilter{db, pz4db::schema::kContentFilter};
  CTabMaterial material{db};
  CTabMaterialBundle materialBundle{db};
  CTabProject project{db};
  CTabTemplate templ{db};
  CTabContentRelation templContentRelation{db, pz4db::schema::kTemplContentRelation};
  CTabTemplImageRelation templImageRelation{db};
  CTabProdTemplRelation prodTemplRelation{db};
  CTabSubProdTemplRelation subProdTemplRelation{db};
  CTabTheme theme{db};
  CTabObjTagFilter themeFilter{db, pz4db::schema::kThemeFilter};
  CTabContentRelation themeContentRelation{db, pz4db::schema::kThemeContentRelation};
  CTabPrjContentsRelation prjContentsRelation{db};
  CTabFaceCache faceCache{db};
};
