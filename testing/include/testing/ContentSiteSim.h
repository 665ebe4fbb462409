// The product web site's content routes on a print-service simulator:
// registrations of themes, templates, shared photos and wallpapers by their
// task files, the file posts (each "FileMd5" checked against the body), and
// the share orders (create, size, blocks, completion) with held files.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "testing/PrintServiceSim.h"

namespace zx::testing {

// One content request: its path, decoded query values in order and body.
struct ContentPost {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::string body;
  std::string Value(const std::string& key) const;  // empty when absent
};

struct ContentSiteAnswers {
  int registrationCode = 0;  // themes and templates
  // Registrations, counted from 1, up to which registrationCode is the
  // answer and 0 after (0: every one).
  int registrationCodeUpTo = 0;
  int fileCode = 0;          // accepted file posts
  int photoCode = 0, photoId = 12;
  std::string wallpaperReply{"<Result><CODE> 0</CODE></Result>"};  // both wallpaper posts
  int shareCreateCode = 1;
  std::string shareOrderId{"S100"};
  int shareCompleteCode = 1;
  // File posts (themes, templates, photos), counted from 1, answered Code -1.
  std::set<int> failFiles{};
  // File posts, counted from 1, answered only after `fileDelay`.
  std::set<int> slowFiles{};
  std::chrono::milliseconds fileDelay{0};
  // File posts wait for ReleaseFiles() (a minute at most) before they are
  // answered: the client's file is still on its disk meanwhile.
  bool holdFiles = false;
  // Share blocks, counted from 1: refused (404, nothing stored), or delayed.
  std::set<int> failBlocks{};
  std::chrono::milliseconds blockDelay{0};
};

class ContentSiteSim {
 public:
  static constexpr const char* kThemeXml = "/tovo4/ClientAddThemeDataNew.aspx";
  static constexpr const char* kPaper = "/tovo4/ClientThemeFileUpload.aspx";
  static constexpr const char* kTemplateXml = "/tovo4/ClinetAddTplData_Smart.aspx";
  static constexpr const char* kTemplateFile = "/tovo4/ClientTemplateFileUpload.aspx";
  static constexpr const char* kPhotoXml = "/tovo4/ClientAddSharePhotoData.aspx";
  static constexpr const char* kPhotoFile = "/tovo4/ClientSharePhotoUpload.aspx";
  static constexpr const char* kWallpaperXml = "/ClientAddWallPaperData.aspx";
  static constexpr const char* kWallpaperFile = "/ClientWallPaperFileUpload.aspx";
  static constexpr const char* kShareCreate = "/ZenOnlinePrint/WapShare.aspx";
  static constexpr const char* kShareBlock = "/zenonlineprint/WapFileUploader.aspx";
  static constexpr const char* kShareSize = "/zenonlineprint/WapFilesize.aspx";
  static constexpr const char* kShareComplete = "/zenonlineprint/WAPCompleteOrder.aspx";

  explicit ContentSiteSim(PrintServiceSim& sim);
  ~ContentSiteSim();

  void SetAnswers(ContentSiteAnswers answers);
  std::vector<ContentPost> Posts() const;
  // Paths of the posts in order; a file post whose digest did not match is
  // logged with " md5-mismatch" after its path.
  std::vector<std::string> Paths() const;
  // The package held for a share order (by its file name).
  std::string Held(const std::string& fileName) const;
  void SetHeld(const std::string& fileName, std::string bytes);
  int Completions() const;
  // File posts and share blocks received so far, answered or not.
  int FilesSeen() const;
  int BlocksSeen() const;
  // Lets the held file posts (and any later ones) be answered.
  void ReleaseFiles();

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace zx::testing
