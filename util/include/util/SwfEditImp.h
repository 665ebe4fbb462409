// Recolouring the solid shapes of an uncompressed SWF movie: the editor
// reads the whole file, walks its tags and overwrites the first colour of
// each DefineShape3 shape, from colours drawn at random or taken in order,
// and writes the result to a file. One thread at a time uses an editor; its
// messages go to the platform's dialog service and never block without a
// user interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pz4dll_export.h"
#include "util/Pz4Types.h"

class PZ4DLL_EXPORT CSwfEditImp {
 public:
  // Reads the whole file; a missing or unreadable file leaves the editor empty.
  explicit CSwfEditImp(const wchar_t* path);
  ~CSwfEditImp();
  CSwfEditImp(const CSwfEditImp&) = delete;
  CSwfEditImp& operator=(const CSwfEditImp&) = delete;

  // Writes the movie's length into bytes 4-7 and that many bytes to the file;
  // 1 when written, 0 when it cannot be created or the editor is empty.
  int OutPutSwfFile(const std::wstring& path);
  // Shape 1 gets `first`; the others colours drawn from the list. 1 after
  // the walk, 0 when the data is not an uncompressed movie.
  int ChangeSWFTagColor(std::vector<COLORREF> colours, COLORREF first);
  // The n-th shape gets colours[n]. 1 after the walk, 0 when the data is
  // refused or the list runs out (the shapes changed so far stay changed).
  int RestoreSwfWithColor(std::vector<COLORREF> colours);

 private:
  struct Reader;
  bool CheckAndReadHeader(Reader& in);
  template <typename Choose>
  int Walk(Reader& in, Choose&& choose);

  uint8_t* m_data = nullptr;
  uint32_t m_length = 0;  // bytes of the movie: never more than were read
  uint32_t m_read = 0;    // bytes read from the file
  uint8_t m_version = 0;
  int32_t m_width = 0, m_height = 0;
  uint16_t m_frameRate = 0, m_frameCount = 0;
  uint32_t m_firstTag = 0;
};
