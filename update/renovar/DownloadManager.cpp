#include "DownloadManager.h"

#include "UpdateObjects.h"

namespace renovar {
namespace {
std::mutex g_managerLock;
CDownloadManager* g_manager = nullptr;
}  // namespace

CDownloadManager* CDownloadManager::Get() {
  std::lock_guard lock(g_managerLock);
  if (!g_manager) g_manager = new CDownloadManager;
  ++g_manager->m_count;
  return g_manager;
}

void CDownloadManager::AddRef() {
  std::lock_guard lock(g_managerLock);
  ++m_count;
}

void CDownloadManager::Release() {
  std::lock_guard lock(g_managerLock);
  if (--m_count > 0) return;
  if (g_manager == this) g_manager = nullptr;
  delete this;
}

CDownloadManager::CDownloadManager() {
  m_manager = HttpDUManagerInit(L"ZenNovator", nullptr);
  HttpConfig();
}

CDownloadManager::~CDownloadManager() { HttpDUManagerUninit(m_manager); }

// Package downloads are not offered yet: a start fails as a download that
// could not begin, and nothing is fetched.
int CDownloadManager::StartDownload(CUpdateTask* task) {
  if (!task) return 0;
  std::lock_guard lock(m_lock);
  task->stopping = 0;
  task->downloaded = 0;
  task->SetState(kTaskDownloadFailed);
  return 0;
}

int CDownloadManager::StopDownload(CUpdateTask* task) {
  if (!task) return 0;
  std::lock_guard lock(m_lock);
  task->stopping = 1;
  return 0;
}

int CDownloadManager::RemoveDownload(CUpdateTask* task, int) {
  if (!task) return 0;
  std::lock_guard lock(m_lock);
  task->stopping = 1;
  return 0;
}

}  // namespace renovar
