// One running upload manager per user: a named mutex held while the program
// runs, and a hidden message window that later starts hand their command
// line to.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/MessageLoop.h"
#include "platform/NamedMutex.h"

inline constexpr const wchar_t* kSingleInstanceMutex = L"SINGLEINST_MUTEX_2010_0825";
inline constexpr const wchar_t* kSingleInstanceClass = L"STATIC";
inline constexpr const wchar_t* kSingleInstanceCaption = L"SINGLEINST_MSGWND_2008_0401";

class CSingleInstance {
 public:
  // False refuses the command line: its start does not count it forwarded.
  using Callback = std::function<bool(const std::wstring& commandLine)>;
  enum class Result { First, Forwarded, NotForwarded };

  CSingleInstance() = default;
  ~CSingleInstance();
  CSingleInstance(const CSingleInstance&) = delete;
  CSingleInstance& operator=(const CSingleInstance&) = delete;

  // Takes the mutex and makes the message window, or forwards the command
  // line to the instance that holds it.
  Result Check(const std::wstring& commandLine, Callback callback);
  // Takes over after an earlier instance was ended: waits for its mutex.
  bool TakeOver(Callback callback);
  // True when a first instance's message window took the text and did not
  // refuse it.
  static bool Forward(const std::wstring& commandLine);
  void Release();

  // The window procedure's handling of a forwarded command line (public for tests).
  static bool ReadCommandLine(const zx::CopyDataStruct* data, std::wstring* text);

 private:
  bool MakeWindow(Callback callback);

  std::unique_ptr<zx::NamedMutex> m_mutex;
  zx::Hwnd m_window = nullptr;
  Callback m_callback;
};

// Ends earlier instances of this program of this user that show no tray
// window; 1 when at least one was ended.
int KillOldUpload();
