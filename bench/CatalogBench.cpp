// A product catalogue of 10,000 products with three cover colours each
// (about 11 MB): the catalogue's Reload, and MergeUpdate of the same file
// onto the loaded catalogue, beside `xmllint --noout` of that file in the
// same run. Prints each time (best of 3) and the ratio (ours over xmllint's).
//
//   catalog_bench [products]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "catalog/ProductCatalog.h"
#include "onlineprint/Corvel.h"
#include "settings/OPRSettings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A product as the print service describes one, about 1.1 kB with its colours.
std::string Product(int id) {
  const std::string n = std::to_string(id);
  // The vid runs from 3 to 6, the ids of the vendors main writes. The original price stays 10
  // above the price: product 7 costs 17.90, before 27.90.
  std::string p = "<product id=\"" + n + "\" vid=\"" + std::to_string(3 + id % 4) + "\" name=\"Photo book " + n +
                  "\" price=\"" + std::to_string(10 + id % 80) + ".90\" OriginalPrice=\"" +
                  std::to_string(20 + id % 80) +
                  ".90\" pageid=\"" + std::to_string(id % 40) +
                  "\" pagemin=\"20\" pagemax=\"120\" ordernumber=\"1\" increment=\"2\" productiontime=\"3-5 days\" "
                  "productiontime2=\"5-7 days\" type=\"book\" OrderCount=\"" + std::to_string(id % 1000) +
                  "\" isFavorite=\"" + std::to_string(id % 2) + "\" promomsg=\"Save 10% this week\" Status=\"0\">\n"
                  "  <desc>A hard-cover photo book of " + n + " with lay-flat pages and a linen cover.</desc>\n"
                  "  <spec><size w=\"210\" h=\"297\"/><paper kind=\"silk\" weight=\"170\"/></spec>\n  <covercolors>\n";
  static const char* kColours[] = {"red", "blue", "linen"};
  for (int c = 0; c < 3; ++c) {
    // Ten ids are set aside per product, so no two colours share one: product 7 gets 71, 72 and
    // 73.
    const std::string cid = std::to_string(id * 10 + c + 1);
    p += "    <covercolor ProductId=\"" + cid + "\" id=\"" + kColours[c] + "\" price=\"" +
         std::to_string(12 + id % 70) + ".50\" OriginalPrice=\"" + std::to_string(22 + id % 70) +
         ".50\" Status=\"0\">\n      <PicList><image>/pictures/products/" + cid + "/front.jpg</image><image>/pictures/products/" +
         cid + "/back.jpg</image></PicList>\n    </covercolor>\n";
  }
  p += "  </covercolors>\n</product>\n";
  return p;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int products = argc > 1 ? std::atoi(argv[1]) : 10000;
  // The process id in the name keeps runs at the same time apart.
  const fs::path work = fs::temp_directory_path() / ("catalog_bench." + std::to_string(::getpid()));
  fs::create_directories(work / "program");
  ::setenv("ZENTRIX_ROOT", work.c_str(), 1);
  // The temporary stream closes at the end of this statement, so the settings file is complete
  // before the folder is handed over.
  std::ofstream(work / "program/ZirarOrire.set") << "[ZozezevUzozu]\n";
  COPRSettings::SetLibraryFolderForTests(work / "program");

  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n<vendors>\n";
  for (int v = 3; v < 7; ++v)
    xml += "<vendor id=\"" + std::to_string(v) + "\" name=\"Lab " + std::to_string(v) + "\" City=\"Town\"/>\n";
  xml += "</vendors>\n<setting><retailercode>S</retailercode><serverversion>2</serverversion>"
         "<resourceserver>res.example.com</resourceserver></setting>\n<catalogs>\n";
  for (int i = 0; i < products; ++i) {
    // A new category opens every 500 products, after closing the one before it: 10,000 products
    // make 20, and i = 500 opens id 2 with code c1.
    if (i % 500 == 0) {
      if (i) xml += "</catalog>\n";
      xml += "<catalog id=\"" + std::to_string(i / 500 + 1) + "\" code=\"c" + std::to_string(i / 500) +
             "\" desc=\"Category " + std::to_string(i / 500) + "\">\n";
    }
    xml += Product(i + 1);
  }
  // The loop leaves its last category open; with 0 products none was opened, so there is nothing
  // to close.
  if (products) xml += "</catalog>\n";
  xml += "</catalogs>\n</catalog>\n";
  const fs::path file = work / "catalog.xml";
  std::ofstream(file, std::ios::binary) << xml;
  std::printf("catalogue: %d products, %.1f MB\n", products, double(xml.size()) / 1e6);

  void* out = nullptr;
  CreateOPRObject(&CLSID_OPRSettings, &out);
  // The void pointer is first read as the interface and only then cast down, so that the compiler
  // can adjust the address if the base does not lie at the start of the object.
  auto* settings = static_cast<COPRSettings*>(static_cast<IOPRSettings*>(out));
  settings->Init(L"Bench", nullptr, L"gm", L"Bench", L"1", L"en", L"S");

  // Larger than any expected time, so the first round replaces it.
  double reload = 1e9, merge = 1e9;
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    // A new catalogue each round: Reload starts without the products of the round before, and
    // MergeUpdate then meets a catalogue that already holds all of the file.
    CRef<CProductCatalog> catalog(new CProductCatalog());
    catalog->SetSettings(settings);
    auto start = Clock::now();
    // After one failure the && skips the later calls, and the times taken then mean nothing; ok
    // stays false, so they are not printed.
    ok = ok && catalog->Reload(file.wstring().c_str()) == 0;
    reload = std::min(reload, Seconds(start));
    start = Clock::now();
    ok = ok && catalog->MergeUpdate(file.wstring().c_str()) == 0;
    merge = std::min(merge, Seconds(start));
  }
  double lint = 1e9;
  for (int i = 0; i < 3; ++i) {
    // This time includes starting the process, while ours are taken inside this one. The --huge
    // option lifts the parser's built-in size limits.
    const zx::bench::Run run = zx::bench::Measure({"xmllint", "--noout", "--huge", file.string()});
    ok = ok && run.ok;
    lint = std::min(lint, run.seconds);
  }
  settings->Release();
  COPRSettings::SetLibraryFolderForTests({});
  fs::remove_all(work);
  // Checked after the clean-up, so a failed run leaves no work folder behind either.
  if (!ok) {
    std::fprintf(stderr, "catalog_bench: a reading or xmllint failed\n");
    return 1;
  }
  // Lower is better here: 0.30 s against 0.20 s gives 1.50, within the goal. The goals are only
  // printed and do not change the exit status.
  std::printf("Reload: %.3f s, xmllint --noout: %.3f s, ratio %.2f (goal 2)\n", reload, lint, reload / lint);
  std::printf("MergeUpdate: %.3f s, ratio %.2f (goal 3)\n", merge, merge / lint);
  return 0;
}
