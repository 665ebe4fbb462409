// The file log's load and unload lines. Built into the shared library only:
// programs that compile the library's code in (its tests) do not write to the
// log folder as they start.
#include "platform/Clock.h"
#include "log/LogState.h"

namespace {

class CLockPZLogCtrl {
 public:
  CLockPZLogCtrl() : m_nFrequency(zx::PerfFrequency()), m_nStart(zx::PerfCounter()) {
    pz4::OpenFileLog();
    pz4::WriteFileLogLine(__FILE__, 62, "CLockPZLogCtrl.constructor", 0.0);
  }
  ~CLockPZLogCtrl() {
    const double loaded =
        m_nFrequency ? double(zx::PerfCounter() - m_nStart) * 1000.0 / double(m_nFrequency) : 0.0;
    pz4::WriteFileLogLine(__FILE__, 66, "CLockPZLogCtrl.destructor", loaded);
    pz4::CloseFileLog();
  }

 private:
  int64_t m_nFrequency;
  int64_t m_nStart;
};

CLockPZLogCtrl g_logControl;

}  // namespace
