/*
 * Function-local statics: each object is built on first use and shared by every caller.
 */
#include "upload/UploadContext.h"

#include "util/ServerContactAgent.h"

CServerContactAgent& OrderAgent() {
  static CServerContactAgent agent;
  return agent;
}

LoadedEntries& Entries() {
  static LoadedEntries entries;
  return entries;
}

Reporting& Report() {
  static Reporting report;
  return report;
}
