/*
 * Reads and writes whole files in binary, starts child programs directly and builds input bytes
 * for the format tests. MakeJfif chains these: it writes a PPM, has cjpeg turn it into a JPEG,
 * reads that back and pads it when it is short. No function here reports an error of its own; a
 * file that cannot be opened simply reads as an empty string.
 */
#include "FormatsTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "platform/Folders.h"

namespace pz4fmt::testing {

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::wstring Wide(const std::filesystem::path& path) { return zx::FromPath(path); }

int RunProgram(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1; one whose program could not be started gives 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MakeJfif(const std::filesystem::path& folder, size_t minimum) {
  std::ostringstream ppm;
  ppm << "P6\n16 16\n255\n";
  for (int i = 0; i < 16 * 16; ++i) ppm << static_cast<char>(i) << static_cast<char>(255 - i) << static_cast<char>(i * 7);
  WriteBytes(folder / "src.ppm", ppm.str());
  RunProgram({"cjpeg", "-outfile", (folder / "src.jpg").string(), (folder / "src.ppm").string()});
  std::string jpeg = ReadBytes(folder / "src.jpg");
  if (jpeg.size() < minimum && jpeg.size() > 20) {
    // A comment segment behind the APP0 segment makes up the size.
    const size_t app0End = 4 + ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]));
    // The pad counts the whole segment: 390 bytes with a minimum of 400 give 14, which is marker
    // 2, length 2 and ten 'c', so the result has 404 bytes. The length field leaves out the marker
    // and holds 12.
    const size_t pad = minimum - jpeg.size() + 4;
    std::string com = "\xFF\xFE";
    com += static_cast<char>((pad - 2) >> 8);
    com += static_cast<char>((pad - 2) & 0xFF);
    com += std::string(pad - 4, 'c');
    jpeg.insert(app0End, com);
  }
  return jpeg;
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

}  // namespace pz4fmt::testing
