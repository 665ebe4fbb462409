// The micro-blog client library: logs a user in to the micro-blog service,
// reads their profile, posts a text with a picture and follows an account.
// The service's address is the machine hive's SOFTWARE\Zentrix\Postwire
// value "ServiceURL"; without one (or with one that is neither https nor
// http on a loopback address) nothing is sent anywhere.
//
// Text in and out is 8-bit UTF-8. Every call answers the HTTP status of the
// exchange, or 0 when none took place (not configured, no connection,
// aborted). Replies are copied into the caller's buffer, cut to fit and
// always terminated. The session token lives in memory only and is never
// logged.
//
// One object per user session. Calls on one object are made one at a time;
// Abort may come from any thread.
#pragma once

#include <memory>

#include "postwire_export.h"

class POSTWIRE_EXPORT CPostwire {
 public:
  CPostwire();
  ~CPostwire();
  CPostwire(const CPostwire&) = delete;
  CPostwire& operator=(const CPostwire&) = delete;

  // POST /login with the account and password; 200 keeps the session token.
  int LoginIn(const char* account, const char* password, char* reply, int size);
  // POST /logout; the token is forgotten whatever the answer.
  int LoginOut();
  // GET /user?uid=...: an XML document with the user's screen_name.
  int GetUserInfo(const char* userId, char* reply, int size);
  // POST /post: multipart form with "text" and the picture file as "pic".
  int SendTxtAndPic(const char* text, const char* picturePath, char* reply, int size);
  // POST /follow with the id of the account to follow.
  int AttchUserWithUID(const char* userId, char* reply, int size);

  // Ends the exchange that runs now and fails every later one until
  // ResetAbort: a caller that takes down its window while a worker posts
  // needs the worker's next step to fail fast, whenever it comes.
  void Abort();
  void ResetAbort();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The registry key that holds the service's settings.
inline constexpr wchar_t kPostwireKey[] = L"SOFTWARE\\Zentrix\\Postwire";

extern "C" {
// Fills *client with a new object (the caller deletes it); 0 on a null pointer.
POSTWIRE_EXPORT int fnPostwire(CPostwire** client);
}
