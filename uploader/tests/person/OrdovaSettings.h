// The settings a person's installation would carry to reach this machine's
// print service: its hosts (the content site's too), the plain port, the
// cancel's host, and the test's package builder in place of the real one,
// unless asked.
#pragma once

#include <string>

#include "testing/Fixtures.h"
#include "testing/PersonDriver.h"

namespace upload_test {

inline void WriteOrdovaSettings(zx::testing::PersonDriver& person, const std::string& cancelSite = "127.0.0.1",
                                bool realBuilder = false) {
  const std::filesystem::path installed = zx::testing::InstalledProgramFolder();
  std::string own = zx::testing::ReadBytes(installed / "Ordaxis" / "ZirarOrire.set");
  const std::string builder = "package=libBundlo.so";
  if (const size_t at = own.find(builder); at != std::string::npos && !realBuilder)
    own.replace(at, builder.size(), std::string("package=") + ORDOVA_TEST_PACKER);
  own += "\nuploadsite=127.0.0.1\ncompletesite=127.0.0.1\nfilesizesite=127.0.0.1\norderstatussite=127.0.0.1\n"
         "canuploadsite=127.0.0.1\nCBSite=127.0.0.1\n";
  person.ProgramFile("Ordaxis/ZirarOrire.set", own);
  std::string service = zx::testing::ReadBytes(installed / "ZirarOrire.set");
  if (const size_t at = service.find("port=443"); at != std::string::npos) service.replace(at, 8, "port=80");
  person.ProgramFile("ZirarOrire.set", service + "cancelordersite=" + cancelSite + "\n");
}

}  // namespace upload_test
