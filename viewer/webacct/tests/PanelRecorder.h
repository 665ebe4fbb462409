// A web panel that records what the view does to it, for the headless tests.
#pragma once

#include <string>
#include <vector>

#include "webacct/EmbedWebView.h"

namespace webacct {

// Records what the view does to its panel.
struct PanelRecorder : WebPanelPort {
  struct Sent {
    std::wstring url;
    int flags;
    std::string post;
  };
  std::vector<Sent> sent;
  bool web = true, loading = false, offline = false, timer = false;
  std::vector<int> frames;
  std::wstring text;
  void Navigate(const std::wstring& url, int flags, const std::string& post) override {
    sent.push_back({url, flags, post});
  }
  void ShowWebControl(bool shown) override { web = shown; }
  void ShowLoadingPanel(bool shown) override { loading = shown; }
  void ShowOfflinePanel(bool shown) override { offline = shown; }
  void SetLoadingText(const std::wstring& t) override { text = t; }
  void SetAnimationFrame(int frame) override { frames.push_back(frame); }
  void SetAnimationTimer(bool running) override { timer = running; }
  std::vector<std::wstring> names;
  void RegisterName(const std::wstring& name, const ScriptValue&) override { names.push_back(name); }
};

}  // namespace webacct
