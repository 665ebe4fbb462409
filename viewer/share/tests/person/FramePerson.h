// What the viewer's person tests do alike on its frame: find a control on
// the screen, open the share menu by pointing at its button, read the
// message box, write a picture to open.
#pragma once

#include <filesystem>
#include <regex>
#include <string>

#include "platform/Folders.h"
#include "testing/PersonDriver.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"

namespace frame_person {

using zx::testing::DumpedControl;
using zx::testing::DumpedWindow;
using zx::testing::PersonDriver;
using zx::testing::ScreenBox;

// The engine's menu window, when one is mapped.
inline bool MenuWindow(PersonDriver& person, ScreenBox* box) {
  const std::string tree = person.Tool("xwininfo", {"-root", "-children"});
  std::smatch m;
  if (!std::regex_search(tree, m, std::regex("\"menu\": \\([^)]*\\)\\s+(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)")))
    return false;
  *box = {std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]), std::stoi(m[2])};
  return true;
}

// A control's box on the screen (of the window captioned `caption`, or any); empty when not found.
inline ScreenBox OnScreen(PersonDriver& person, const std::string& name, const std::string& caption = "") {
  DumpedWindow window;
  DumpedControl c;
  if (!person.FindControl(name, &window, &c, caption)) return {};
  const ScreenBox at = person.Geometry(window.id);
  return {at.x + c.box.x, at.y + c.box.y, c.box.w, c.box.h};
}

// The message box's text while one is shown; empty otherwise.
inline std::string Message(PersonDriver& person) {
  DumpedWindow w;
  DumpedControl c;
  return person.FindControl("txt_Dialog", &w, &c) && c.shown ? w.Text("txt_Dialog") : "";
}

// Opens the share menu by pointing at its button, as a person does, coming
// from the picture below (the buttons beside it open menus of their own).
inline bool OpenShareMenu(PersonDriver& person, ScreenBox* menu) {
  ScreenBox button;
  if (!PersonDriver::WaitUntil([&] { return (button = OnScreen(person, "_btn_sharetofridends")).w > 0; }))
    return false;
  person.MoveMouse(button.x + button.w / 2, button.y + 300);
  person.MoveMouse(button.x + button.w / 2, button.y + button.h / 2);
  // Open once the engine has drawn it where the server shows it.
  return PersonDriver::WaitUntil([&] {
    if (!MenuWindow(person, menu)) return false;
    for (const DumpedWindow& w : person.Dump())
      if (w.caption == "menu" && w.box == *menu) return true;
    return false;
  });
}

// A black 640 x 480 JPEG.
inline bool WritePicture(const std::filesystem::path& file) {
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(640, 480, 24);
  if (!dib) return false;
  const bool written = CPz4ImgFunc::SavePzDib2JpgFile(dib, zx::FromPath(file).c_str()) == 1;
  dib->Release();
  return written;
}

}  // namespace frame_person
