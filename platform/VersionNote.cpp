/*
 * Reads a version text out of an ELF file by parsing its section table, without loading the file
 * as a library. ReadVersionNote checks the ELF magic and picks the 32-bit or 64-bit header types;
 * FindNote then looks for a note section of the right name and walks its records. The output text
 * is written only on success.
 */
#include "platform/VersionNote.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/Text.h"

namespace zx {
namespace {

constexpr char kSection[] = ".note.zentrix.version";
constexpr uint32_t kNoteType = 1;
// Far more than a version text needs; a larger section is not ours.
constexpr uint64_t kMaxSection = 4096;

bool ReadAt(std::ifstream& in, uint64_t offset, void* out, size_t size) {
  // A short read leaves the stream failed, and seeking would then fail too, so the flags are
  // cleared first.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
  return in.gcount() == static_cast<std::streamsize>(size);
}

template <typename Ehdr, typename Shdr>
bool FindNote(std::ifstream& in, std::string& out) {
  Ehdr header;
  if (!ReadAt(in, 0, &header, sizeof header)) return false;
  // The table is read in one block as an array of Shdr, so the entry size must match exactly, and
  // the name table's index must lie inside it.
  if (header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum) return false;
  std::vector<Shdr> sections(header.e_shnum);
  if (!ReadAt(in, header.e_shoff, sections.data(), sections.size() * sizeof(Shdr))) return false;
  const Shdr& names = sections[header.e_shstrndx];
  for (const Shdr& s : sections) {
    // The name is compared with its terminator, so that many bytes must remain in the name table;
    // a longer name that merely begins the same does not match.
    if (s.sh_type != SHT_NOTE || s.sh_size > kMaxSection || s.sh_name >= names.sh_size ||
        names.sh_size - s.sh_name < sizeof kSection)
      continue;
    char name[sizeof kSection];
    if (!ReadAt(in, uint64_t(names.sh_offset) + s.sh_name, name, sizeof name) ||
        std::memcmp(name, kSection, sizeof kSection) != 0)
      continue;
    std::string bytes(s.sh_size, '\0');
    if (!ReadAt(in, s.sh_offset, bytes.data(), bytes.size())) return false;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (end - p >= 12) {
      uint32_t nameSize, descSize, type;
      std::memcpy(&nameSize, p, 4);
      std::memcpy(&descSize, p + 4, 4);
      std::memcpy(&type, p + 8, 4);
      p += 12;
      // Name and description are each padded to four bytes: a size of 5 takes up 8, a size of 8
      // stays 8.
      const uint64_t nameSpan = (uint64_t(nameSize) + 3) & ~uint64_t(3);
      const uint64_t descSpan = (uint64_t(descSize) + 3) & ~uint64_t(3);
      if (nameSpan > uint64_t(end - p) || descSpan > uint64_t(end - p) - nameSpan) return false;
      if (type == kNoteType && nameSize == 8 && std::memcmp(p, "Zentrix", 8) == 0) {
        std::string text(p + nameSpan, descSize);
        // Cuts the text at its first zero byte, so a description of 8 bytes holding "1.2.3" and
        // three zeros yields five characters.
        text.resize(std::strlen(text.c_str()));
        out = text;
        return true;
      }
      p += nameSpan + descSpan;
    }
  }
  return false;
}

}  // namespace

bool ReadVersionNote(const std::filesystem::path& file, std::wstring& text) {
  std::ifstream in(file, std::ios::binary);
  unsigned char ident[EI_NIDENT];
  if (!in || !ReadAt(in, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
  std::string found;
  const bool ok = ident[EI_CLASS] == ELFCLASS64   ? FindNote<Elf64_Ehdr, Elf64_Shdr>(in, found)
                  : ident[EI_CLASS] == ELFCLASS32 ? FindNote<Elf32_Ehdr, Elf32_Shdr>(in, found)
                                                  : false;
  if (!ok) return false;
  text = Utf8ToWide(found);
  return true;
}

}  // namespace zx
